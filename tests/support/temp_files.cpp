// Temporary folders and small files for tests.
#include "tests/support/temp_files.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>

namespace testsupport {
namespace fs = std::filesystem;

// Makes scratch folders and does small file and text jobs for tests. The constructor records a
// folder in path_ only once it has created it, File builds names inside that folder, and the
// destructor deletes the tree. The free functions take full paths and keep no state.
TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = base / ("apetest-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::error_code ec;
        // create_directory returns false when the folder already exists, so a folder left by
        // another run is never adopted. After 100 failed tries path_ stays empty, which the
        // destructor checks for.
        if (fs::create_directory(p, ec)) {
            path_ = p.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // Owner rights go back on first, because entries made read-only can stop remove_all on some
    // systems.
    for (auto& entry : fs::recursive_directory_iterator(path_, ec))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return (fs::path(path_) / name).string(); }

bool WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so the file is closed even after a short write, and a failed final flush
    // counts as failure.
    return std::fclose(f) == 0 && ok;
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    std::error_code ec;
    const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // Setting removes all three write bits but clearing restores only the owner's: 0666 becomes
    // 0444, then 0644.
    fs::permissions(path, readOnly ? write : fs::perms::owner_write,
                    readOnly ? fs::perm_options::remove : fs::perm_options::add, ec);
    return !ec;
}

bool RemoveFile(const std::string& path) {
    std::error_code ec;
    return fs::remove(path, ec);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::u16string Wide(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        // The mask keeps the lead byte's payload: E2 82 AC has length 3, starts with 0x2 and ends
        // as 0x20AC.
        if (len > 1) cp = c & (0x7F >> len);
        for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            // Values beyond 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, giving 0xD83D
            // and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace testsupport
