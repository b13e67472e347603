// CFileIO: CIO semantics over stdio (see file_io.h).
#include "codec_io/file_io.h"

#include <cstdint>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>

#include "platform/utf16.h"
#endif

namespace {
#ifdef _WIN32
// Passing -1 as the length makes the API count the terminating null too, so "ab" gives n = 3 and
// the final resize cuts the string back to 2. A failed conversion gives n = 0, which leaves one
// null character and so returns an empty string.
std::wstring Widen(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
    w.resize(wcslen(w.c_str()));
    return w;
}
std::string Narrow(const WCHAR* wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &s[0], n, nullptr, nullptr);
    s.resize(strlen(s.c_str()));
    return s;
}
FILE* OpenFile(const std::string& utf8, const char* mode) {
    return _wfopen(Widen(utf8).c_str(), Widen(mode).c_str());
}
// The 64-bit calls are needed because long has 32 bits on Windows, so plain ftell could not report
// positions past 2 GiB.
int64_t Tell(FILE* file) {
    return _ftelli64(file);
}
int SeekTo(FILE* file, int64_t position) {
    return _fseeki64(file, position, SEEK_SET);
}
int Truncate(FILE* file, int64_t size) {
    return _chsize_s(_fileno(file), size);
}
#else
std::string Narrow(const WCHAR* wide) {
    return Utf16ToUtf8(wide);
}
FILE* OpenFile(const std::string& utf8, const char* mode) {
    return std::fopen(utf8.c_str(), mode);
}
// off_t is 64 bits in every build (_FILE_OFFSET_BITS=64).
int64_t Tell(FILE* file) {
    return ftello(file);
}
int SeekTo(FILE* file, int64_t position) {
    return fseeko(file, static_cast<off_t>(position), SEEK_SET);
}
int Truncate(FILE* file, int64_t size) {
    return ftruncate(fileno(file), static_cast<off_t>(size));
}
#endif
}  // namespace

CFileIO::~CFileIO() {
    Close();
}

// Any file still open is closed first, so a failed open leaves the object with no file rather than
// the earlier one. The path is recorded only on success.
int CFileIO::OpenMode(const std::string& utf8, const char* mode) {
    Close();
    file_ = OpenFile(utf8, mode);
    if (file_ == nullptr) return ERROR_INVALID_INPUT_FILE;
    path_ = utf8;
    return 0;
}

int CFileIO::Open(const WCHAR* name, bool readOnly) {
    if (name == nullptr) return ERROR_BAD_PARAMETER;
    return OpenUtf8(Narrow(name), readOnly);
}

// "r+b" needs an existing file and keeps its contents. The flag is kept as well, so that Write and
// SetEOF can refuse before touching the stream.
int CFileIO::OpenUtf8(const std::string& path, bool readOnly) {
    readOnly_ = readOnly;
    return OpenMode(path, readOnly ? "rb" : "r+b");
}

int CFileIO::Create(const WCHAR* name) {
    if (name == nullptr) return ERROR_BAD_PARAMETER;
    return CreateUtf8(Narrow(name));
}

// "w+b" empties an existing file and also allows what was written to be read back.
int CFileIO::CreateUtf8(const std::string& path) {
    readOnly_ = false;
    return OpenMode(path, "w+b");
}

// Harmless when nothing is open. path_ is kept on purpose: Delete closes the file first and still
// needs its name.
int CFileIO::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    return 0;
}

// Reaching the end of the file is no error: asking for 100 bytes with 30 left returns 0 and
// reports 30, so callers must look at bytesRead to notice it.
int CFileIO::Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (file_ == nullptr) return ERROR_IO_READ;
    if (bytes == 0) return 0;
    if (buffer == nullptr) return ERROR_BAD_PARAMETER;
    size_t n = std::fread(buffer, 1, bytes, file_);
    if (bytesRead) *bytesRead = static_cast<unsigned int>(n);
    // Only ferror tells a failed read from the end of the file. The flag is cleared so that a
    // later short read is not blamed on this failure; the bytes that did arrive are already
    // reported.
    if (n < bytes && std::ferror(file_)) {
        std::clearerr(file_);
        return ERROR_IO_READ;
    }
    return 0;
}

// A missing or read-only file is refused even for zero bytes, while a null buffer matters only
// when there is something to write. A short write reports its count along with the error.
int CFileIO::Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (file_ == nullptr || readOnly_) return ERROR_IO_WRITE;
    if (bytes == 0) return 0;
    if (buffer == nullptr) return ERROR_BAD_PARAMETER;
    size_t n = std::fwrite(buffer, 1, bytes, file_);
    if (bytesWritten) *bytesWritten = static_cast<unsigned int>(n);
    return n == bytes ? 0 : ERROR_IO_WRITE;
}

// The move is made first and judged by where it lands, as the target may depend on the current
// position or the size. A landing point past the limit is undone by returning to the position
// saved beforehand.
int CFileIO::Seek(int distance, unsigned int moveMode) {
    const int64_t before = GetPosition64();
    const int rc = Seek64(distance, moveMode);
    // The 32-bit interface cannot name a position past 2^31 - 1.
    if (rc == 0 && GetPosition64() > 0x7FFFFFFF) {
        if (before >= 0) SeekTo(file_, before);
        return ERROR_IO_READ;
    }
    return rc;
}

int CFileIO::Seek64(int64_t distance, unsigned int moveMode) {
    if (file_ == nullptr) return ERROR_IO_READ;
    int64_t base;
    if (moveMode == CIO_SEEK_BEGIN) {
        base = 0;
    } else if (moveMode == CIO_SEEK_CURRENT) {
        base = Tell(file_);
    } else if (moveMode == CIO_SEEK_END) {
        base = GetSize64();
    } else {
        return ERROR_BAD_PARAMETER;
    }
    if (base < 0) return ERROR_IO_READ;
    // base is not negative here, so the subtraction cannot overflow, and a negative distance
    // cannot overflow the sum below.
    if (distance > INT64_MAX - base) return ERROR_IO_READ;
    const int64_t target = base + distance;
    if (target < 0) return ERROR_IO_READ;
    return SeekTo(file_, target) == 0 ? 0 : ERROR_IO_READ;
}

int CFileIO::Delete() {
    // Closed first because Windows normally refuses to remove a file that the C runtime holds
    // open.
    Close();
    if (path_.empty()) return ERROR_UNDEFINED;
#ifdef _WIN32
    int rc = _wremove(Widen(path_).c_str());
#else
    int rc = std::remove(path_.c_str());
#endif
    return rc == 0 ? 0 : ERROR_UNDEFINED;
}

int CFileIO::SetEOF() {
    if (file_ == nullptr || readOnly_) return ERROR_IO_WRITE;
    // Truncate works on the descriptor beneath the stdio buffer, so pending bytes must reach the
    // file before its length is cut.
    std::fflush(file_);
    const int64_t pos = Tell(file_);
    if (pos < 0) return ERROR_IO_WRITE;
    return Truncate(file_, pos) == 0 ? 0 : ERROR_IO_WRITE;
}

int CFileIO::GetPosition() {
    const int64_t pos = GetPosition64();
    return (pos < 0 || pos > 0x7FFFFFFF) ? -1 : static_cast<int>(pos);
}

// GetSize64 reports failures as 0, so a result of 0 can mean an empty file, no file, an error or a
// size past 2^31 - 1.
int CFileIO::GetSize() {
    const int64_t size = GetSize64();
    return size > 0x7FFFFFFF ? 0 : static_cast<int>(size);
}

int64_t CFileIO::GetPosition64() {
    if (file_ == nullptr) return -1;
    const int64_t pos = Tell(file_);
    return pos < 0 ? -1 : pos;
}

// Measures by seeking to the end and back, so it moves the shared stream position for a moment.
int64_t CFileIO::GetSize64() {
    if (file_ == nullptr) return 0;
    const int64_t pos = Tell(file_);
    if (pos < 0 || std::fseek(file_, 0, SEEK_END) != 0) return 0;
    const int64_t size = Tell(file_);
    SeekTo(file_, pos);
    return size < 0 ? 0 : size;
}

int CFileIO::GetName(WCHAR* buffer) {
    if (buffer == nullptr) return ERROR_BAD_PARAMETER;
    // The caller's buffer size is unknown; names are reported only when they are ASCII-short.
    size_t i = 0;
    // At most 259 units and a terminator are written, so the caller's buffer needs room for 260.
    // The cast through unsigned char keeps bytes above 127 from being sign-extended.
    for (; i < path_.size() && i < 259; ++i)
        buffer[i] = static_cast<WCHAR>(static_cast<unsigned char>(path_[i]));
    buffer[i] = 0;
    return 0;
}
