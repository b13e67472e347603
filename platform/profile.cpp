// GetPrivateProfileIntW: reads one integer from an initialization file.
//
// Sections and keys compare without regard to ASCII case, as on Windows. The value is
// optional white space, an optional sign and decimal digits; anything after the digits is
// ignored. A missing file, section or key gives the default.
#include <cctype>
#include <fstream>
#include <string>

#include "platform/utf16.h"
#include "platform/win32.h"

namespace {
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}
bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
}  // namespace

UINT GetPrivateProfileIntW(LPCWSTR appName, LPCWSTR keyName, INT defaultValue, LPCWSTR fileName) {
    if (!appName || !keyName || !fileName || !fileName[0]) return static_cast<UINT>(defaultValue);
    std::ifstream in(Utf16ToUtf8(fileName));
    if (!in) return static_cast<UINT>(defaultValue);
    const std::string section = Utf16ToUtf8(appName), key = Utf16ToUtf8(keyName);
    std::string line;
    bool inSection = false, first = true;
    while (std::getline(in, line)) {
        if (first && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first = false;
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            const size_t close = t.find(']');
            inSection = close != std::string::npos && SameNoCase(Trim(t.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos || !SameNoCase(Trim(t.substr(0, eq)), key)) continue;
        const std::string value = Trim(t.substr(eq + 1));
        size_t i = 0;
        bool negative = false;
        if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
        uint32_t number = 0;
        while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])))
            number = number * 10u + static_cast<uint32_t>(value[i++] - '0');
        return negative ? 0u - number : number;
    }
    return static_cast<UINT>(defaultValue);
}
