// `apehost encode` keeps the source's own format (the default): for every width and kind and
// more than two channels `info` shows the stored format, `verify` accepts the file, and decode
// gives back exactly the input (64-bit float as 32-bit float). With --sixteen-bit the same
// input is stored as 16-bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/apehost/tool_runner.h"
#include "tests/apehost/wav_fixtures.h"
#include "tests/support/temp_files.h"

namespace apehosttest {
namespace {

// 64-bit float samples as the 32-bit floats they are stored as.
std::vector<uint8_t> Narrowed(const std::vector<uint8_t>& doubles) {
    std::vector<uint8_t> out(doubles.size() / 2);
    for (size_t i = 0; i < doubles.size() / 8; ++i) {
        double d;
        std::memcpy(&d, &doubles[8 * i], 8);
        float f;
        if (std::fabs(d) > double(std::numeric_limits<float>::max()) && !std::isnan(d))
            f = d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        else
            f = static_cast<float>(d);
        std::memcpy(&out[4 * i], &f, 4);
    }
    return out;
}

struct Case {
    const char* name;
    WavLayout layout;
    const char* level;
    const char* format;  // the info line
};

class KeepFormatTool : public ::testing::TestWithParam<Case> {
protected:
    testsupport::TempDir dir_;
};

TEST_P(KeepFormatTool, TheSourceFormatIsStoredAndDecodedExactly) {
    const Case& c = GetParam();
    const std::vector<uint8_t> samples = MakeSamples(c.layout, 30000);
    const std::string wav = dir_.File("in.wav"), ape = dir_.File("x.ape"), raw = dir_.File("x.pcm");
    ASSERT_TRUE(WriteBytes(wav, MakeWav(c.layout, samples)));
    ToolResult r = RunTool({"encode", "--level", c.level, wav, ape});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunTool({"info", ape});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("format        ") + c.format), std::string::npos) << r.out;
    r = RunTool({"verify", ape});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = RunTool({"decode", "--raw", ape, raw});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(ReadBytes(raw, &pcm));
    const std::vector<uint8_t> expected = c.layout.sample == Sample::F64 ? Narrowed(samples) : samples;
    EXPECT_EQ(pcm.size(), expected.size());
    EXPECT_TRUE(pcm == expected) << c.name << ": decoded PCM differs from the input";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, KeepFormatTool,
    ::testing::Values(
        Case{"u8", {Sample::U8, 2, 22050, false}, "normal", "22050 Hz, 8 bits, 2 channels"},
        Case{"s24", {Sample::S24, 2, 96000, false}, "insane", "96000 Hz, 24 bits, 2 channels"},
        Case{"s32", {Sample::S32, 1, 44100, false}, "extra", "44100 Hz, 32 bits, 1 channel"},
        Case{"f32", {Sample::F32, 2, 44100, false}, "high", "44100 Hz, 32 bits float, 2 channels"},
        Case{"f64", {Sample::F64, 2, 48000, false}, "fast", "48000 Hz, 32 bits float, 2 channels"},
        Case{"s24_6ch", {Sample::S24, 6, 48000, true}, "normal", "48000 Hz, 24 bits, 6 channels"},
        Case{"f32_8ch", {Sample::F32, 8, 44100, true}, "normal", "44100 Hz, 32 bits float, 8 channels"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// --sixteen-bit: 16 bits, and more than two channels refused with a hint at the default;
// --keep-format, the default, is still taken, but not beside it.
TEST(KeepFormatToolOff, SixteenBitMakesTheFileSixteenBit) {
    testsupport::TempDir dir;
    const WavLayout s24{Sample::S24, 2, 48000, false};
    ASSERT_TRUE(WriteBytes(dir.File("in.wav"), MakeWav(s24, MakeSamples(s24, 5000))));
    ToolResult r = RunTool({"encode", "--sixteen-bit", dir.File("in.wav"), dir.File("x.ape")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunTool({"info", dir.File("x.ape")});
    EXPECT_NE(r.out.find("format        48000 Hz, 16 bits, 2 channels"), std::string::npos) << r.out;
    r = RunTool({"encode", "--keep-format", "--sixteen-bit", dir.File("in.wav"), dir.File("y.ape")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(Exists(dir.File("y.ape")));

    const WavLayout six{Sample::S16, 6, 48000, true};
    ASSERT_TRUE(WriteBytes(dir.File("six.wav"), MakeWav(six, MakeSamples(six, 500))));
    r = RunTool({"encode", "--sixteen-bit", dir.File("six.wav"), dir.File("six.ape")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("up to 32 without --sixteen-bit"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir.File("six.ape")));
}

}  // namespace
}  // namespace apehosttest
