// The few file-system operations the tool needs, on UTF-8 names in both builds (wide file
// functions underneath on Windows, so that every file name works).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace apehost {

bool FileExists(const std::string& path);
// The size of a file in bytes; -1 when it cannot be read.
int64_t FileSizeOf(const std::string& path);
// fopen with a UTF-8 name; null with errno-style text in LastErrorText() on failure.
FILE* OpenFile(const std::string& path, const char* mode);
// Creates `path`, failing when it exists already; true on success.
bool CreateNewFile(const std::string& path);
bool RemoveFile(const std::string& path);
// Moves `from` to `to`. Without `replace` it fails when `to` exists.
bool RenameFile(const std::string& from, const std::string& to, bool replace);
// True when both names reach the same existing file.
bool SameFile(const std::string& a, const std::string& b);
// 64-bit positions in open files, also past 2 GiB on the 32-bit build.
int64_t FileTell(FILE* f);
bool FileSeekTo(FILE* f, int64_t position);
// The text of the last failed system call, for messages.
std::string LastErrorText();
// The system's text for a C run-time error number (errno): "No space left on device".
std::string ErrnoText(int error);
// The system's text for a code of the system's own calls (errno; GetLastError() on Windows),
// as hostkit::FileStreamError reports them.
std::string SystemErrorText(unsigned long code);

// What a name refers to, symbolic links followed.
enum class PathKind {
    Missing,  // nothing there (the folder it names may be missing too)
    Regular,  // a regular file
    Folder,
    Special,  // a device, FIFO or socket (NUL, CON and the like on Windows): written in place
};
PathKind KindOf(const std::string& path);
// The file a name finally refers to: symbolic links resolved (a dangling link gives the name
// it points to), other names unchanged.
std::string FollowLinks(const std::string& path);
// Whether a name leads to one of this process's open descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N): such a name is written in place, whatever the descriptor refers to.
bool NamesADescriptor(const std::string& path);
// The folder part of a name ("." for a bare name).
std::string FolderOf(const std::string& path);
// A file in the system's temporary folder, created empty and unique; empty on failure.
std::string CreateTemporaryFile(const std::string& stem);
// Whether a standard stream (1 = stdout, 2 = stderr) is a terminal, and whether stdout is a
// file that can seek.
bool IsTerminal(int fd);
bool StdoutSeekable();
// Switches stdout / stdin to binary mode (Windows translates line ends otherwise).
void SetStdoutBinary();
void SetStdinBinary();
// Gives `to` the permission bits of `from` (POSIX; nothing to do on Windows, where a new file
// beside the old one has the folder's). True on success.
bool CopyPermissions(const std::string& from, const std::string& to);
// Whether an open stream is a regular file (which can seek and has a size).
bool IsRegularStream(FILE* f);

}  // namespace apehost
