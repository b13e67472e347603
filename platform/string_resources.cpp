// LoadStringW over the tables that modules register: the entry in the locale's language,
// else the English one, else none (0, as for a missing resource).
#include "platform/string_resources.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
// Modules add their string tables to one process-wide list, guarded by one mutex, and LoadStringW
// searches that list by module, id and language. The tables are kept as pointers, not copies, so a
// table has to outlive its registration. A lookup takes the language from the environment each
// time, then falls back to English before giving up.
struct Registration {
    HMODULE module;
    const PlatformStringResource* table;
    size_t count;
};
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}
// A function-local static is built on first use, so a module may register from its own static
// initializers whatever the initialization order.
std::vector<Registration>& Registry() {
    static std::vector<Registration> registry;
    return registry;
}
const WCHAR* Find(const Registration& r, UINT id, WORD language) {
    for (size_t i = 0; i < r.count; ++i)
        if (r.table[i].id == id && r.table[i].language == language) return r.table[i].text;
    return nullptr;
}
}  // namespace

void PlatformRegisterStrings(HMODULE module, const PlatformStringResource* table, size_t count) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry().push_back({module, table, count});
}

void PlatformUnregisterStrings(HMODULE module) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& reg = Registry();
    for (auto it = reg.begin(); it != reg.end();) it = it->module == module ? reg.erase(it) : it + 1;
}

WORD PlatformUiLanguage() {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset. The first non-empty one decides alone: LC_ALL=en_US
        // with LANG=zh_CN gives English.
        if (!value || !value[0]) continue;
        if ((std::strncmp(value, "zh_CN", 5) == 0 || std::strncmp(value, "zh_SG", 5) == 0 ||
             std::strncmp(value, "zh-CN", 5) == 0 || std::strncmp(value, "zh-Hans", 7) == 0))
            return LANG_ID_CHINESE_PRC;
        return LANG_ID_ENGLISH_US;
    }
    return LANG_ID_ENGLISH_US;
}

INT LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, INT bufferMax) {
    if (!buffer) return 0;
    const WCHAR* text = nullptr;
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        for (const Registration& r : Registry()) {
            if (r.module != instance) continue;
            text = Find(r, id, PlatformUiLanguage());
            if (!text) text = Find(r, id, LANG_ID_ENGLISH_US);
            // The first registration of a module is the one consulted; a second table under the
            // same handle is not searched.
            break;
        }
    }
    if (!text) {
        if (bufferMax > 0) buffer[0] = 0;
        return 0;
    }
    INT n = 0;
    while (text[n]) ++n;
    if (bufferMax == 0) {  // as on Windows: hand out a read-only pointer to the text itself
        *reinterpret_cast<const WCHAR**>(buffer) = text;
        return n;
    }
    // One unit is kept for the terminator: a 10-unit text with bufferMax 5 yields 4 units plus the
    // null, and 4 is returned.
    if (n > bufferMax - 1) n = bufferMax - 1;
    for (INT i = 0; i < n; ++i) buffer[i] = text[i];
    buffer[n] = 0;
    return n;
}
