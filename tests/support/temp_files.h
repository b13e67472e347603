// Temporary folders and small files for tests, on both builds.
#pragma once

#include <string>

namespace testsupport {

// A fresh folder under the system's temporary directory, removed with its files at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const;

private:
    std::string path_;
};

bool WriteText(const std::string& path, const std::string& text);
bool SetReadOnly(const std::string& path, bool readOnly);
bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);
// UTF-8 to UTF-16 (the host's string type on both builds, as char16_t units).
std::u16string Wide(const std::string& utf8);

}  // namespace testsupport
