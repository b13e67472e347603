// The load and unload steps of the add-in module and its binding to the host.
#include "addin/base/module_state.h"

#include "addin/base/task_memory.h"

#ifndef _WIN32
#include "platform/module_path.h"
#endif

namespace {
#ifdef _WIN32
constexpr WCHAR kSeparator = L'\\';
const WCHAR kCoreLibrary[] = L"\\tonebase.dll";
#else
constexpr WCHAR kSeparator = kPathSeparator;
const WCHAR kCoreLibrary[] = u"/" HOST_CORE_LIBRARY_NAME;
#endif

void CopyBounded(WCHAR* out, size_t at, const WCHAR* text, size_t capacity) {
    size_t i = 0;
    while (text[i] && at + i + 1 < capacity) {
        out[at + i] = text[i];
        ++i;
    }
    out[at + i] = 0;
}
}  // namespace

ModuleState& Module() {
    static ModuleState state;
    return state;
}

CreateStdContentFn FindCreateStdContent() {
    WCHAR path[MAX_PATH + 32] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n >= MAX_PATH) n = MAX_PATH - 1;
    path[n] = 0;
    // Keep what stands before the last separator (everything when there is none).
    size_t keep = n;
    for (size_t i = n; i > 0; --i) {
        if (path[i - 1] == kSeparator) {
            keep = i - 1;
            break;
        }
    }
    CopyBounded(path, keep, kCoreLibrary, sizeof path / sizeof path[0]);

    HMODULE host = GetModuleHandleW(path);
    if (!host) host = GetModuleHandleW(nullptr);
    if (!host) return nullptr;
    return reinterpret_cast<CreateStdContentFn>(
        reinterpret_cast<void*>(GetProcAddress(host, "CreateStdContent")));
}

bool BuildSettingsPath(const WCHAR* modulePath, WCHAR out[MAX_PATH]) {
    out[0] = 0;
    const size_t length = TaskStringLength(modulePath);
    size_t dot = length;
    for (size_t i = length; i > 0; --i) {
        if (modulePath[i - 1] == WIDE('.')) {
            dot = i - 1;
            break;
        }
    }
    if (dot + 4 >= MAX_PATH) return false;  // ".ini" and the terminator must fit
    for (size_t i = 0; i < dot; ++i) out[i] = modulePath[i];
    CopyBounded(out, dot, WIDE(".ini"), MAX_PATH);
    return true;
}

void LoadSettings(HMODULE instance) {
    ModuleState& m = Module();
    WCHAR modulePath[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(instance, modulePath, MAX_PATH);
    m.settingsFile[0] = 0;
    // A failed or truncated module name leaves no settings file: the default level stays.
    if (n > 0 && n < MAX_PATH) BuildSettingsPath(modulePath, m.settingsFile);
    if (m.settingsFile[0] == 0) return;
    m.savedLevel = GetPrivateProfileIntW(WIDE("Compress"), WIDE("Level"), static_cast<INT>(m.savedLevel),
                                         m.settingsFile);
    // Only read here: the worker threads themselves start when a reader or encoder first
    // needs them, never during the load notification.
    m.savedThreads = GetPrivateProfileIntW(WIDE("Compress"), WIDE("Threads"),
                                           static_cast<INT>(m.savedThreads), m.settingsFile);
    m.keepFormat = GetPrivateProfileIntW(WIDE("Compress"), WIDE("KeepFormat"), m.keepFormat ? 1 : 0,
                                         m.settingsFile) != 0;
}

void OnModuleLoad(HMODULE instance) {
    // No toolkit module object is kept: nothing in the add-in would use it.
    DisableThreadLibraryCalls(instance);
    ModuleState& m = Module();
    m.instance = instance;
    m.createStdContent = FindCreateStdContent();
    LoadSettings(instance);
}

void OnModuleUnload() {}
