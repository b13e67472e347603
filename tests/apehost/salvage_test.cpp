// `decode --keep-going` on a damaged file: every block written, the damaged frame as silence in
// its place and the good frames exact, the frame named on standard error, exit status 1;
// without the option the decode stops and leaves no output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/apehost/tool_runner.h"
#include "tests/apehost/wav_fixtures.h"
#include "tests/support/temp_files.h"

namespace apehosttest {
namespace {

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(ToolSalvage, KeepGoingWritesEveryBlockWithSilenceForTheDamagedFrame) {
    testsupport::TempDir dir;
    // Three frames of 73728 blocks at the normal level, the last one short; 8-bit, whose
    // silence is 0x80, not 0.
    for (const WavLayout& layout :
         {WavLayout{Sample::S16, 2, 44100, false}, WavLayout{Sample::U8, 1, 8000, false}}) {
        SCOPED_TRACE(BitsOf(layout.sample));
        std::remove(dir.File("out.wav").c_str());
        const uint32_t blocks = 150000;
        const std::vector<uint8_t> samples = MakeSamples(layout, blocks);
        const size_t align = layout.channels * BitsOf(layout.sample) / 8;
        ASSERT_TRUE(WriteBytes(dir.File("in.wav"), MakeWav(layout, samples)));
        ToolResult r = RunTool({"encode", "-f", "--level", "normal", dir.File("in.wav"), dir.File("x.ape")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<uint8_t> ape;
        ASSERT_TRUE(ReadBytes(dir.File("x.ape"), &ape));
        // The seek table follows the 52-byte descriptor and the 24-byte header: damage the middle
        // of frame 1.
        const size_t frame1 = Get32(ape, 80), frame2 = Get32(ape, 84);
        ASSERT_LT(frame1 + 64, frame2);
        for (size_t i = (frame1 + frame2) / 2; i < (frame1 + frame2) / 2 + 64; ++i) ape[i] ^= 0x55;
        ASSERT_TRUE(WriteBytes(dir.File("damaged.ape"), ape));

        r = RunTool({"decode", "-f", dir.File("damaged.ape"), dir.File("out.wav")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("decoding stopped after 73728 of 150000 blocks: the file is damaged"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(Exists(dir.File("out.wav")));

        r = RunTool({"decode", "--keep-going", "-f", dir.File("damaged.ape"), dir.File("out.wav")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(dir.File("damaged.ape") + ": frame 1 of 3 (blocks 73728 to 147455): "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("1 damaged frame of 3 written as silence; " + dir.File("out.wav") +
                             " holds all 150000 blocks"),
                  std::string::npos)
            << r.err;
        std::vector<uint8_t> wav;
        ASSERT_TRUE(ReadBytes(dir.File("out.wav"), &wav));
        ASSERT_EQ(wav.size(), 44 + samples.size() + (samples.size() & 1));
        const uint8_t* pcm = wav.data() + 44;
        const size_t a = 73728 * align, b = 147456 * align;
        EXPECT_EQ(std::memcmp(pcm, samples.data(), a), 0) << "frame 0 differs";
        EXPECT_EQ(std::memcmp(pcm + b, samples.data() + b, samples.size() - b), 0) << "frame 2 differs";
        const uint8_t silence = layout.sample == Sample::U8 ? 0x80 : 0;
        EXPECT_EQ(std::vector<uint8_t>(pcm + a, pcm + b), std::vector<uint8_t>(b - a, silence)) << "frame 1";

        // A file without damage: the same as without the option.
        r = RunTool({"decode", "--keep-going", "-f", dir.File("x.ape"), dir.File("good.wav")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<uint8_t> good, source;
        ASSERT_TRUE(ReadBytes(dir.File("good.wav"), &good));
        ASSERT_TRUE(ReadBytes(dir.File("in.wav"), &source));
        EXPECT_TRUE(good == source);
    }
}

}  // namespace
}  // namespace apehosttest
