// Host case: the core library is loaded next to the executable and exports CreateStdContent.
#include <gtest/gtest.h>

#include "addin/base/module_state.h"
#include "tests/module_load/host_common.h"

TEST(ModuleLoad, UsesTheLoadedCoreLibrarysExport) {
    void* handle = nullptr;
    void* expected = LoadAndFind(NextToExecutable(kCoreLibraryFile), "CreateStdContent", &handle);
    ASSERT_NE(handle, nullptr) << "the core library next to the host must load";
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(FindCreateStdContent()), expected);
}
