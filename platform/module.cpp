// Module handles, module file names and export lookup over the dynamic loader.
//
// A module handle is the loader's handle. Like its Windows counterpart, GetModuleHandleW only
// finds a module that is already loaded and takes no reference on it.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/module_path.h"
#include "platform/utf16.h"
#include "platform/win32.h"

namespace {
DWORD CopyOut(const std::string& utf8, LPWSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    const std::u16string w = Utf8ToUtf16(utf8);
    const DWORD n = static_cast<DWORD>(w.size() < size ? w.size() : size - 1);
    for (DWORD i = 0; i < n; ++i) out[i] = w[i];
    out[n] = 0;
    return n;
}

std::string ExecutablePath() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}
}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD size) {
    std::string path;
    if (module == nullptr) {
        path = ExecutablePath();
    } else {
        struct link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return 0;
        path = (map->l_name && map->l_name[0]) ? map->l_name : ExecutablePath();
    }
    if (path.empty()) return 0;
    return CopyOut(path, filename, size);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    void* handle;
    if (moduleName == nullptr) {
        handle = dlopen(nullptr, RTLD_LAZY);
    } else {
        handle = dlopen(Utf16ToUtf8(moduleName).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    }
    // The module stays loaded by whoever loaded it; drop the count that dlopen added.
    if (handle && moduleName != nullptr) dlclose(handle);
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (!module || !procName) return nullptr;
    return reinterpret_cast<FARPROC>(dlsym(module, procName));
}

BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }  // the loader sends no such notices

HMODULE PlatformModuleFromAddress(const void* address) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname) return nullptr;
    void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return static_cast<HMODULE>(handle);
}
