// The few file-system operations the tool needs, on UTF-8 names in both builds (wide file
// functions underneath on Windows, so that every file name works).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace apehost {

bool FileExists(const std::string& path);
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
// Whether a standard stream (1 = stdout, 2 = stderr) is a terminal, and whether stdout is a
// file that can seek.
bool IsTerminal(int fd);
bool StdoutSeekable();
// Switches stdout to binary mode (Windows translates line ends otherwise).
void SetStdoutBinary();

}  // namespace apehost
