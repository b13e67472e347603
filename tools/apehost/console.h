// Text to standard output and standard error. Every string inside the tool is UTF-8; a Windows
// console shows text in its own characters, so there it is written as UTF-16 (WriteConsoleW),
// whatever the console's code page. Anything else (a file, a pipe, every stream on other
// systems) gets the UTF-8 bytes as they are.
#pragma once

#include <cstddef>
#include <cstdio>

namespace apehost {

// Writes `bytes` bytes of UTF-8 to `stream` (stdout or stderr); false on a write error.
bool WriteText(FILE* stream, const char* text, size_t bytes);
// printf to standard output through WriteText (its failure is found by FlushStdout).
void PrintText(const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 1, 2)))  // the C++ run-time's C99 printf of mingw-w64
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace apehost
