// UTF-8 / UTF-16 conversion and task-memory names for the host kit.
#include "host/host_string.h"

#include <cstring>

#ifndef _WIN32
#include "platform/utf16.h"
#endif

namespace hostkit {

// Converts names between UTF-8 and the host's wide strings, and copies them into task memory for
// callers that free them by COM rules. On Windows each conversion runs twice, first to measure and
// then to fill.
WideString ToWide(const std::string& utf8) {
#ifdef _WIN32
    if (utf8.empty()) return WideString();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    WideString w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
#else
    return Utf8ToUtf16(utf8);
#endif
}

std::string ToUtf8(const WCHAR* wide) {
    if (!wide) return std::string();
#ifdef _WIN32
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the count include the terminator: "ab" gives 3 and is trimmed to 2
    // below. A count of 1 is an empty string and 0 a failed conversion.
    if (n <= 1) return std::string();
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &s[0], n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n - 1));
    return s;
#else
    return Utf16ToUtf8(wide);
#endif
}

WCHAR* TaskCopy(const WideString& text) {
    // One extra unit carries the terminator, so "abc" takes 4 units, or 8 bytes.
    const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
    WCHAR* copy = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
    if (copy) std::memcpy(copy, text.c_str(), bytes);
    return copy;
}

}  // namespace hostkit
