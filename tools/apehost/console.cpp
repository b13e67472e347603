// Console output: UTF-16 to a Windows console, bytes elsewhere.
#include "tools/apehost/console.h"

#include <cstdarg>
#include <string>
#include <vector>

#ifdef _WIN32
#include "host/host_string.h"
#include "platform/win32.h"
#endif

namespace apehost {

// Sends text to a stream, as UTF-16 when the stream's handle answers GetConsoleMode, which only a
// console does, and otherwise as plain bytes. PrintText formats the whole text in memory first and
// passes it on in one piece, so both ways in share this choice.
bool WriteText(FILE* stream, const char* text, size_t bytes) {
#ifdef _WIN32
    HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);  // what went before through the C library stays before
        const hostkit::WideString wide = hostkit::ToWide(std::string(text, bytes));
        for (size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            const DWORD want = static_cast<DWORD>(wide.size() - done < 16384 ? wide.size() - done : 16384);
            // A call may take fewer units than offered, so the loop goes on from what was written.
            // Zero written counts as an error, or the loop would never end.
            if (!WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(wide.data()) + done, want, &written,
                               nullptr) ||
                written == 0)
                return false;
            done += written;
        }
        return true;
    }
#endif
    return std::fwrite(text, 1, bytes, stream) == bytes;
}

void PrintText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // This first pass only measures, and it uses up args, so the second pass needs the copy.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        std::vector<char> text(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        WriteText(stdout, text.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

}  // namespace apehost
