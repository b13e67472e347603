// File-system operations on UTF-8 names: POSIX calls natively, the wide Win32 functions on
// Windows.
#include "tools/apehost/file_system.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "host/host_string.h"
#include "platform/win32.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace apehost {

#ifdef _WIN32
namespace {
std::wstring Wide(const std::string& utf8) {
    const hostkit::WideString w = hostkit::ToWide(utf8);
    return std::wstring(w.begin(), w.end());
}
DWORD g_lastError = 0;
bool Remember(bool ok) {
    if (!ok) g_lastError = GetLastError();
    return ok;
}
}  // namespace

bool FileExists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

FILE* OpenFile(const std::string& path, const char* mode) {
    const std::wstring wmode(mode, mode + std::strlen(mode));
    FILE* f = _wfopen(Wide(path).c_str(), wmode.c_str());
    if (!f) g_lastError = GetLastError();
    return f;
}

bool CreateNewFile(const std::string& path) {
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return Remember(false);
    CloseHandle(h);
    return true;
}

bool RemoveFile(const std::string& path) {
    return Remember(DeleteFileW(Wide(path).c_str()) != 0);
}

bool RenameFile(const std::string& from, const std::string& to, bool replace) {
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    return Remember(MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), flags) != 0);
}

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    auto info = [](const std::string& p, BY_HANDLE_FILE_INFORMATION* out) {
        HANDLE h = CreateFileW(Wide(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const bool ok = GetFileInformationByHandle(h, out) != 0;
        CloseHandle(h);
        return ok;
    };
    if (!info(a, &ia) || !info(b, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

std::string LastErrorText() {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        g_lastError, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = text ? hostkit::ToUtf8(text) : std::string();
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    if (s.empty()) s = "error " + std::to_string(g_lastError);
    return s;
}

bool IsTerminal(int fd) {
    return _isatty(fd) != 0;
}

bool StdoutSeekable() {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_DISK;
}

void SetStdoutBinary() {
    _setmode(_fileno(stdout), _O_BINARY);
}

int64_t FileTell(FILE* f) {
    return _ftelli64(f);
}

bool FileSeekTo(FILE* f, int64_t position) {
    return _fseeki64(f, position, SEEK_SET) == 0;
}

#else  // POSIX

namespace {
int g_lastErrno = 0;
bool Remember(bool ok) {
    if (!ok) g_lastErrno = errno;
    return ok;
}
}  // namespace

bool FileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

FILE* OpenFile(const std::string& path, const char* mode) {
    FILE* f = std::fopen(path.c_str(), mode);
    if (!f) g_lastErrno = errno;
    return f;
}

bool CreateNewFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Remember(false);
    close(fd);
    return true;
}

bool RemoveFile(const std::string& path) {
    return Remember(unlink(path.c_str()) == 0);
}

bool RenameFile(const std::string& from, const std::string& to, bool replace) {
    if (replace) return Remember(rename(from.c_str(), to.c_str()) == 0);
    // A hard link fails when the target exists, so a file that appeared meanwhile is kept.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return Remember(false);
    // File systems without hard links: check, then rename.
    if (FileExists(to)) {
        errno = EEXIST;
        return Remember(false);
    }
    return Remember(rename(from.c_str(), to.c_str()) == 0);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string LastErrorText() {
    return std::strerror(g_lastErrno);
}

bool IsTerminal(int fd) {
    return isatty(fd) != 0;
}

bool StdoutSeekable() {
    struct stat st;
    return fstat(1, &st) == 0 && S_ISREG(st.st_mode);
}

void SetStdoutBinary() {}

int64_t FileTell(FILE* f) {
    return ftello(f);
}

bool FileSeekTo(FILE* f, int64_t position) {
    return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
}

#endif

}  // namespace apehost
