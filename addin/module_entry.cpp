// The add-in library's entry: the load and unload notifications and the three exports.
//
// Only this file is specific to the shared library; everything it calls lives in addin_core
// so that tests can link it directly. On Windows the exports keep their plain names through
// ape_addin.def; elsewhere they are the only symbols with default visibility.
#include "addin/base/module_state.h"
#include "addin/entry.h"
#include "codec/ape_sdk.h"

#ifdef _WIN32
#define ADDIN_EXPORT
#else
#include "platform/module_path.h"
#define ADDIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" ADDIN_EXPORT HRESULT WINAPI kvoGetSoundAddIn(ISoundAddIn** addIn) { return CreateSoundAddIn(addIn); }

// The codec's wave helpers are exported as they are; keep them in the link.
__attribute__((used)) static void* const kCodecExports[] = {reinterpret_cast<void*>(&FillWaveFormatEx),
                                                              reinterpret_cast<void*>(&FillWaveHeader)};

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) OnModuleLoad(instance);
    else if (reason == DLL_PROCESS_DETACH) OnModuleUnload();
    return TRUE;  // thread notifications are switched off; any that arrive are ignored
}
#else
namespace {
__attribute__((constructor)) void ModuleAttach() {
    OnModuleLoad(PlatformModuleFromAddress(reinterpret_cast<const void*>(&ModuleAttach)));
}
__attribute__((destructor)) void ModuleDetach() { OnModuleUnload(); }
}  // namespace
#endif
