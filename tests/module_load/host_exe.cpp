// Host case: no core library is loaded, but the executable exports CreateStdContent itself.
#include <gtest/gtest.h>

#include "addin/base/module_state.h"

#ifdef _WIN32
#define HOST_EXPORT __declspec(dllexport)
#else
#define HOST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" HOST_EXPORT HRESULT WINAPI CreateStdContent(IStream*, DWORD, ISoundContent** content, ULONGLONG*) {
    if (content) *content = nullptr;
    return S_FALSE;
}

TEST(ModuleLoad, FallsBackToTheExecutablesExport) {
    EXPECT_EQ(reinterpret_cast<void*>(FindCreateStdContent()), reinterpret_cast<void*>(&CreateStdContent));
}
