// Loading the add-in library: LoadLibraryW on Windows, dlopen elsewhere.
#include "host/addin_loader.h"

#ifdef _WIN32
#include <vector>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace {
#ifdef _WIN32
// Opens a shared library, looks up its entry function and keeps both until the library is unloaded
// or replaced. Load goes through Unload first and Export afterwards, so the handle and the entry
// pointer are set and cleared together. The path helpers are independent of that state and build
// the default location from the running executable's own path.
std::wstring Widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    // The first call only measures. With an explicit length the count excludes a terminator, so
    // the string gets exactly the converted size.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}
std::string Narrow(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}
#endif
}  // namespace

bool AddInLibrary::Load(const std::string& path) {
    // The previous library goes first, so a failed Load leaves nothing loaded.
    Unload();
#ifdef _WIN32
    HMODULE m = LoadLibraryW(Widen(path).c_str());
    if (!m) {
        error_ = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    module_ = m;
#else
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols from resolving those of libraries loaded afterwards.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
        const char* why = dlerror();
        error_ = "cannot load " + path + ": " + (why ? why : "unknown error");
        return false;
    }
#endif
    entry_ = reinterpret_cast<GetSoundAddInFn>(Export("kvoGetSoundAddIn"));
    if (!entry_) {
        // Unload leaves error_ alone, so the message survives the clean-up.
        error_ = path + " does not export kvoGetSoundAddIn";
        Unload();
        return false;
    }
    return true;
}

// Does nothing when no library is loaded, so Load and the destructor can call it unconditionally.
// Pointers obtained from the library must no longer be used after it.
void AddInLibrary::Unload() {
    if (!module_) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(module_));
#else
    dlclose(module_);
#endif
    module_ = nullptr;
    entry_ = nullptr;
}

void* AddInLibrary::Export(const char* name) const {
    if (!module_) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module_), name));
#else
    return dlsym(module_, name);
#endif
}

std::string AddInLibrary::ExecutableDirectory() {
#ifdef _WIN32
    std::vector<wchar_t> buf(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    std::wstring p(buf.data(), n);
    const size_t cut = p.find_last_of(L"\\/");
    return Narrow(cut == std::wstring::npos ? std::wstring(L".") : p.substr(0, cut));
#else
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink writes no terminator, so the length comes from its result. "/opt/app/host" is then
    // cut to "/opt/app".
    std::string p(buf, static_cast<size_t>(n));
    const size_t cut = p.rfind('/');
    return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
#endif
}

std::string AddInLibrary::DefaultPath() {
#ifdef _WIN32
    return ExecutableDirectory() + "\\ape_addin.dll";
#else
    return ExecutableDirectory() + "/libape_addin.so";
#endif
}
