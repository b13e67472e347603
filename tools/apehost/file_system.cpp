// File-system operations on UTF-8 names: POSIX calls natively, the wide Win32 functions on
// Windows.
#include "tools/apehost/file_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>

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
// Gives the rest of the tool one set of file operations, built twice: on Win32 calls here and on
// POSIX calls in the second half. Names arrive as UTF-8 and are widened just before each Windows
// call. Many of the operations note the system's error code in one shared variable when they fail,
// and LastErrorText turns it into words. Success does not clear that variable, so read it right
// after the failure and before another call fails.
std::wstring Wide(const std::string& utf8) {
    const hostkit::WideString w = hostkit::ToWide(utf8);
    return std::wstring(w.begin(), w.end());
}
DWORD g_lastError = 0;
// Passes its argument through, so it can wrap a return value. It must run before any other system
// call can change the thread's last error.
bool Remember(bool ok) {
    if (!ok) g_lastError = GetLastError();
    return ok;
}
}  // namespace

bool FileExists(const std::string& path) {
    // Folders have attributes too, so they count as existing.
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

FILE* OpenFile(const std::string& path, const char* mode) {
    const std::wstring wmode(mode, mode + std::strlen(mode));
    FILE* f = _wfopen(Wide(path).c_str(), wmode.c_str());
    if (!f) g_lastError = GetLastError();
    return f;
}

bool CreateNewFile(const std::string& path) {
    // CREATE_NEW makes the test and the creation one step: if the name is taken the call fails,
    // and no existing file is emptied.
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
    // Without the flag the move fails when the target exists, which is what keeps that file.
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    return Remember(MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), flags) != 0);
}

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    auto info = [](const std::string& p, BY_HANDLE_FILE_INFORMATION* out) {
        // Access 0 is enough to ask for file information, full sharing avoids clashes with other
        // users of the file, and backup semantics lets folders be opened too.
        HANDLE h = CreateFileW(Wide(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const bool ok = GetFileInformationByHandle(h, out) != 0;
        CloseHandle(h);
        return ok;
    };
    // A name that cannot be opened is the same as nothing, even as itself.
    if (!info(a, &ia) || !info(b, &ib)) return false;
    // Volume and index together identify the file, so two hard links to it compare equal.
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

std::string SystemErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system takes the address of the pointer and allocates the text
    // itself, hence the cast and the LocalFree below.
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = text ? hostkit::ToUtf8(text) : std::string();
    if (text) LocalFree(text);
    // System messages end in a full stop and a line break, which would look wrong inside a longer
    // message.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    // A code the system has no text for still gives something to print, such as "error 12345".
    if (s.empty()) s = "error " + std::to_string(code);
    return s;
}

std::string LastErrorText() {
    return SystemErrorText(g_lastError);
}

bool CopyPermissions(const std::string&, const std::string&) {
    // Nothing is copied here; true lets callers carry on as after a success.
    return true;
}

bool IsTerminal(int fd) {
    return _isatty(fd) != 0;
}

namespace {
// The device names Windows reserves in every folder, with or without an extension.
bool IsReservedDeviceName(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
    size_t start = path.find_last_of("/\\:");
    start = start == std::string::npos ? 0 : start + 1;
    // Without a dot the count is huge and substr stops at the end. "logs\nul.txt" gives "nul",
    // which matches once in capitals.
    std::string stem = path.substr(start, path.find('.', start) - start);
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& ch : stem) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    for (const char* name : {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"})
        if (stem == name) return true;
    // "COM1" to "COM9" match, while "COM10" fails on its length.
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}
}  // namespace

PathKind KindOf(const std::string& path) {
    // Checked by name before the file system is asked, so "nul.txt" is Special and not Missing.
    if (IsReservedDeviceName(path)) return PathKind::Special;
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::Regular;
}

bool NamesADescriptor(const std::string&) {
    return false;
}

// Links on Windows are left to the system: the rename replaces the link itself.
std::string FollowLinks(const std::string& path) {
    return path;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    // "C:song.ape" has no slash but still names a drive, so its folder is "C:".
    if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string CreateTemporaryFile(const std::string& stem) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    // When the buffer is too small the call returns the size it needs, so a value above MAX_PATH
    // means the folder was not filled in.
    if (n == 0 || n > MAX_PATH) {
        Remember(false);
        return std::string();
    }
    std::string base = hostkit::ToUtf8(reinterpret_cast<const WCHAR*>(folder));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = base + stem + "-" + std::to_string(_getpid()) + "-" +
                                 std::to_string(GetTickCount()) + "-" + std::to_string(attempt);
        if (CreateNewFile(name)) return name;
        // Only a taken name is worth another attempt; any other error would come back each time.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return std::string();
}

bool StdoutSeekable() {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    // Both the invalid handle and null are ruled out, since a process may have no standard output
    // at all.
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_DISK;
}

void SetStdoutBinary() {
    // In text mode the C library would write each newline byte as two bytes and spoil binary
    // output.
    _setmode(_fileno(stdout), _O_BINARY);
}

void SetStdinBinary() {
    // In text mode the C library would drop carriage returns before newlines and take byte 0x1A as
    // the end.
    _setmode(_fileno(stdin), _O_BINARY);
}

bool IsRegularStream(FILE* f) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
}

int64_t FileTell(FILE* f) {
    // A long has 32 bits on Windows, so plain ftell could not report positions from 2 GiB up.
    return _ftelli64(f);
}

int64_t FileSizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Remember(false) returns false, so the result is -1, with the error noted on the way.
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
        return Remember(false) ? 0 : -1;
    // The high half is widened before the shift: high 1 and low 0 give 4294967296.
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool FileSeekTo(FILE* f, int64_t position) {
    return _fseeki64(f, position, SEEK_SET) == 0;
}

#else  // POSIX

namespace {
int g_lastErrno = 0;
// Call it straight after the failing function, before anything else can change errno.
bool Remember(bool ok) {
    if (!ok) g_lastErrno = errno;
    return ok;
}
}  // namespace

bool FileExists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

FILE* OpenFile(const std::string& path, const char* mode) {
    FILE* f = std::fopen(path.c_str(), mode);
    if (!f) g_lastErrno = errno;
    return f;
}

bool CreateNewFile(const std::string& path) {
    // O_EXCL makes the call fail if the name is taken, even by a dangling link. The umask may take
    // bits away from 0644.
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
    // A taken target is the final answer; other errors go on to the fallback.
    if (errno == EEXIST) return Remember(false);
    // File systems without hard links: check, then rename.
    if (FileExists(to)) {
        // The successful lstat leaves no fitting errno, so it is set by hand for LastErrorText to
        // report.
        errno = EEXIST;
        return Remember(false);
    }
    return Remember(rename(from.c_str(), to.c_str()) == 0);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // stat follows links, so a symbolic link and its target compare equal.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string LastErrorText() {
    return std::strerror(g_lastErrno);
}

std::string SystemErrorText(unsigned long code) {
    return std::strerror(static_cast<int>(code));
}

bool CopyPermissions(const std::string& from, const std::string& to) {
    struct stat st;
    // The mask keeps the permission bits along with set-user-ID, set-group-ID and sticky, and
    // drops the file type.
    return Remember(stat(from.c_str(), &st) == 0 && chmod(to.c_str(), st.st_mode & 07777) == 0);
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

bool IsTerminal(int fd) {
    return isatty(fd) != 0;
}

PathKind KindOf(const std::string& path) {
    struct stat st;
    // Every failure of stat ends here, including a dangling link or a folder that may not be
    // searched.
    if (stat(path.c_str(), &st) != 0) return PathKind::Missing;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    return S_ISREG(st.st_mode) ? PathKind::Regular : PathKind::Special;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // "/song.ape" gives "/", where cutting at the slash would leave an empty name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {
// The next name a symbolic link leads to; empty when `name` is no link.
std::string NextHop(const std::string& name) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string();
    // Some links, such as those in /proc, report size 0, so 255 is assumed. The extra byte shows
    // truncation: a completely filled buffer may hold a cut-off target and is refused below.
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(name.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::string();
    const std::string link(buffer.data(), static_cast<size_t>(n));
    // A relative target counts from the link's own folder: "/music/a" pointing to "b" leads to
    // "/music/b".
    return link[0] == '/' ? link : FolderOf(name) + "/" + link;
}
}  // namespace

bool NamesADescriptor(const std::string& path) {
    std::string name = path;
    for (int hop = 0; hop < 40 && !name.empty(); ++hop) {
        // Tested before each hop, because following a descriptor's link would lead on to the file
        // or pipe behind it. The hop limit ends circular links.
        if (name.rfind("/dev/fd/", 0) == 0 ||
            (name.rfind("/proc/", 0) == 0 && name.find("/fd/") != std::string::npos))
            return true;
        name = NextHop(name);
    }
    return false;
}

std::string FollowLinks(const std::string& path) {
    std::string name = path;
    // As many links as the system itself follows before it gives up.
    for (int hop = 0; hop < 40; ++hop) {
        const std::string next = NextHop(name);
        // Also reached when a link's target does not exist, so the name of the missing target is
        // returned.
        if (next.empty()) return name;
        name = next;
    }
    return name;
}

std::string CreateTemporaryFile(const std::string& stem) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back(0);
    // mkstemp writes the chosen letters over the Xs, so it needs a writable, terminated copy. It
    // also creates the file, which stays on the disk under the returned name.
    const int fd = mkstemp(buffer.data());
    if (fd < 0) {
        Remember(false);
        return std::string();
    }
    close(fd);
    return buffer.data();
}

bool StdoutSeekable() {
    struct stat st;
    return fstat(1, &st) == 0 && S_ISREG(st.st_mode);
}

// POSIX streams make no difference between text and binary, so there is nothing to switch.
void SetStdoutBinary() {}
void SetStdinBinary() {}

bool IsRegularStream(FILE* f) {
    struct stat st;
    // Pipes and terminals fail the test, as does a stream whose descriptor cannot be examined.
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t FileTell(FILE* f) {
    return ftello(f);
}

int64_t FileSizeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        Remember(false);
        // An empty file gives 0, so failure needs a value of its own.
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

bool FileSeekTo(FILE* f, int64_t position) {
    return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
}

#endif

}  // namespace apehost
