// A minimal host core library for the module-load hosts: it exports CreateStdContent and
// makes no content object.
#include "addin/interfaces/sound_interfaces.h"

#ifdef _WIN32
#define CORE_EXPORT __declspec(dllexport)
#else
#define CORE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" CORE_EXPORT HRESULT WINAPI CreateStdContent(IStream*, DWORD, ISoundContent** content, ULONGLONG*) {
    if (content) *content = nullptr;
    return E_NOTIMPL;
}
