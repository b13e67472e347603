// The Windows build as Windows users run it (under Wine here): wildcards in the arguments
// expanded by the program, as cmd.exe leaves them to it, non-ASCII names among them.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <string>

#include "tests/apehost/tool_runner.h"
#include "tests/apehost/wav_fixtures.h"
#include "tests/support/temp_files.h"

namespace apehosttest {
namespace {

const char kName[] = "caf\xC3\xA9-\xE4\xB9\x90";  // "café-乐"

class WindowsTool : public ::testing::Test {
protected:
    void SetUp() override {
        const WavLayout layout{Sample::S16, 2, 44100, false};
        for (const std::string& n : {std::string("a"), std::string("b"), std::string(kName)})
            ASSERT_TRUE(WriteBytes(F(n + ".wav"), MakeWav(layout, MakeSamples(layout, 2000))));
    }
    std::string F(const std::string& name) const { return dir_.File(name); }
    testsupport::TempDir dir_;
};

TEST_F(WindowsTool, WildcardsAreExpandedAsWindowsProgramsDo) {
    ToolResult r = RunTool({"encode", "-q", dir_.path() + "\\*.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& n : {std::string("a"), std::string("b"), std::string(kName)})
        EXPECT_TRUE(Exists(F(n + ".ape"))) << n;
    EXPECT_NE(r.out.find("3 files: 3 done"), std::string::npos) << r.out;
    // A pattern that matches nothing stays a name.
    r = RunTool({"info", dir_.path() + "\\zz*.ape"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("zz*.ape: no such file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace apehosttest
#endif  // _WIN32
