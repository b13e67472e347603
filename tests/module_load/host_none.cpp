// Host case: neither a core library nor the executable exports CreateStdContent. Also the
// settings file next to a module: absent, then holding a level.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "addin/base/module_state.h"
#include "platform/win32.h"
#include "tests/module_load/host_common.h"
#include "tests/support/temp_files.h"

#ifndef _WIN32
#include "platform/utf16.h"
#endif

namespace {

std::string Narrow(const WCHAR* w) {
    std::string s;
    for (; *w; ++w) s.push_back(static_cast<char>(*w));  // test paths are ASCII
    return s;
}

TEST(ModuleLoad, FindsNothingAndTheAddInStillLoads) {
    EXPECT_EQ(FindCreateStdContent(), nullptr);
    AddInLibrary addin;
#ifdef _WIN32
    ASSERT_TRUE(addin.Load(std::string(ADDIN_BIN_DIR) + "/ape_addin.dll")) << addin.Error();
#else
    ASSERT_TRUE(addin.Load(std::string(ADDIN_BIN_DIR) + "/libape_addin.so")) << addin.Error();
#endif
    EXPECT_NE(addin.entry(), nullptr);
}

// The executable's own module stands in for the add-in module: its settings file is the
// executable's path with the extension rule applied.
TEST(Settings, NoFileGives2000AndAFileWithLevel4000Gives4000) {
    HMODULE self = GetModuleHandleW(nullptr);
    ModuleState& m = Module();
    m.savedLevel = kDefaultSavedLevel;
    LoadSettings(self);
    ASSERT_NE(m.settingsFile[0], 0);
    const std::string ini = Narrow(m.settingsFile);
    ASSERT_EQ(ini.substr(ini.size() - 4), ".ini");
    testsupport::RemoveFile(ini);
    m.savedLevel = kDefaultSavedLevel;
    LoadSettings(self);
    EXPECT_EQ(m.savedLevel, 2000u);

    ASSERT_TRUE(testsupport::WriteText(ini, "[Compress]\r\nLevel=4000\r\n"));
    m.savedLevel = kDefaultSavedLevel;
    LoadSettings(self);
    EXPECT_EQ(m.savedLevel, 4000u);
    testsupport::RemoveFile(ini);
}

}  // namespace
