// The tool on files longer than 2^31 bytes of PCM (and past 4 GiB of it), written small: the
// silence of a long file takes a few bytes a frame, and its last two frames are noise, so
// what --start near the end gives back is known to the bit. info (text and JSON counts in
// 64 bits), verify (every frame's CRC and the MD5 over the whole file), decode --start to a
// WAV file and raw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/apehost/tool_runner.h"
#include "tests/apehost/wav_fixtures.h"
#include "tests/long_files/long_file.h"
#include "tests/support/temp_files.h"

namespace apehosttest {
namespace {

using longfile::FrameTemplate;
using longfile::LongFile;
using longfile::Shape;

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

LongFile Build(const Shape& shape, int64_t blocks) {
    constexpr int kFrameBlocks = 73728;
    const int finalBlocks = int(blocks - (blocks - 1) / kFrameBlocks * kFrameBlocks);
    std::vector<uint8_t> header;
    FrameTemplate fill = longfile::MakeFrame(
        shape, std::vector<uint8_t>(size_t(kFrameBlocks) * shape.BlockAlign(), 0), false, &header);
    FrameTemplate tail = longfile::MakeFrame(shape, longfile::Noise(shape, kFrameBlocks, 2), false, nullptr);
    FrameTemplate final = longfile::MakeFrame(shape, longfile::Noise(shape, finalBlocks, 3), true, nullptr);
    return LongFile(shape, blocks, std::move(fill), std::move(tail), std::move(final), std::move(header));
}

TEST(ToolLongFiles, InfoVerifyAndDecodeNearTheEnd) {
    struct Case {
        const char* name;
        Shape shape;
        int64_t blocks;
    } cases[] = {
        {"16-bit stereo, 2^31 + 4 bytes of PCM", {44100, 16, 2}, (int64_t(1) << 29) + 1},
        {"24-bit 5.1, 2^32 + 14 bytes of PCM", {48000, 24, 6}, 238609295},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        LongFile f = Build(c.shape, c.blocks);
        const std::string ape = dir.File("long.ape");
        ASSERT_TRUE(f.WriteWithMd5(ape));
        const int64_t align = c.shape.BlockAlign();
        const int64_t pcmBytes = c.blocks * align;

        ToolResult r = RunTool({"info", "--json", ape});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["total_samples"].get<int64_t>(), c.blocks);
        EXPECT_EQ(j["pcm_bytes"].get<int64_t>(), pcmBytes);
        EXPECT_EQ(j["file_bytes"].get<int64_t>(), int64_t(f.Size()));
        EXPECT_EQ(j["duration_ms"].get<int64_t>(), (c.blocks * 2000 + c.shape.rate) / (2 * c.shape.rate));
        r = RunTool({"info", ape});
        EXPECT_NE(r.out.find("samples       " + std::to_string(c.blocks) + " per channel"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(std::to_string(pcmBytes) + " bytes of PCM"), std::string::npos) << r.out;

        r = RunTool({"verify", ape});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("OK (" + std::to_string(c.blocks) + " blocks"), std::string::npos) << r.out;

        // 1.5 frames before the end: the start of the noise and the whole last frame come back.
        const int64_t startMs = (c.blocks - 110000) * 1000 / c.shape.rate;
        const int64_t first = (startMs * c.shape.rate + 500) / 1000;
        const std::vector<uint8_t> expected = f.Pcm(first, int(c.blocks - first));
        r = RunTool({"decode", "--raw", "--start", std::to_string(startMs), ape, dir.File("tail.pcm")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<uint8_t> raw;
        ASSERT_TRUE(ReadBytes(dir.File("tail.pcm"), &raw));
        EXPECT_TRUE(raw == expected) << raw.size() << " bytes, " << expected.size() << " expected";
        r = RunTool({"decode", "--start", std::to_string(startMs), ape, dir.File("tail.wav")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<uint8_t> wav;
        ASSERT_TRUE(ReadBytes(dir.File("tail.wav"), &wav));
        ASSERT_GE(wav.size(), expected.size() + 44);
        const size_t header = wav.size() - expected.size();
        EXPECT_EQ(Get32(wav, header - 4), uint32_t(expected.size())) << "the data chunk's size";
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wav.begin() + ptrdiff_t(header)));
    }
}

// 2^31 blocks: every command refuses the file and says why.
TEST(ToolLongFiles, TwoToTheThirtyFirstBlocksAreRefusedWithTheReason) {
    testsupport::TempDir dir;
    LongFile f = Build({44100, 16, 2}, int64_t(1) << 31);
    const std::string ape = dir.File("long.ape");
    ASSERT_TRUE(f.WriteWithMd5(ape));
    for (const char* command : {"info", "decode"}) {
        std::vector<std::string> args = {command, ape};
        if (std::string(command) == "decode") args.push_back(dir.File("out.wav"));
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_NE(r.err.find("SND_E_DEC_FORMAT (0x8BDA0006) (no usable format: 2^31 blocks or more"),
                  std::string::npos)
            << r.err;
    }
    const ToolResult r = RunTool({"verify", ape});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("FAILED: 2^31 blocks or more"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR_UNSUPPORTED_FILE_LENGTH (1016)"), std::string::npos) << r.out;
}

#ifndef _WIN32
// The seek table sized to the audio: the file is the reference encoder's size (jmac writes the
// same bytes for stereo) but for the WAV header either stores; a one-block file is a few
// hundred bytes.
TEST(ToolLongFiles, FilesAreSizedToTheirAudio) {
    if (std::system("command -v jmac >/dev/null 2>&1") != 0) GTEST_SKIP() << "jmac not installed";
    testsupport::TempDir dir;
    const WavLayout layout;  // 16-bit stereo, 44.1 kHz
    ASSERT_TRUE(WriteBytes(dir.File("in.wav"), MakeWav(layout, MakeSamples(layout, 20 * 44100))));
    ToolResult r = RunTool({"encode", dir.File("in.wav"), dir.File("ours.ape"), "--level", "normal"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(std::system(("jmac c2 '" + dir.File("in.wav") + "' '" + dir.File("ref.ape") +
                           "' >/dev/null 2>&1 </dev/null")
                              .c_str()),
              0);
    std::vector<uint8_t> ours, ref;
    ASSERT_TRUE(ReadBytes(dir.File("ours.ape"), &ours));
    ASSERT_TRUE(ReadBytes(dir.File("ref.ape"), &ref));
    // The descriptor's stored WAV header length (jmac stores the source's 44 bytes).
    EXPECT_EQ(ours.size() - Get32(ours, 20), ref.size() - Get32(ref, 20));
    EXPECT_TRUE(ours == ref) << "the same stored header, the same bytes";
    EXPECT_EQ(Get32(ours, 16), Get32(ref, 16)) << "seek tables of the same length";
    for (const bool keep : {false, true}) {
        ASSERT_TRUE(WriteBytes(dir.File("one.wav"), MakeWav(layout, MakeSamples(layout, 1))));
        std::vector<std::string> args = {"encode", dir.File("one.wav"), dir.File("one.ape"), "--force"};
        if (keep) args.push_back("--keep-format");
        r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<uint8_t> one;
        ASSERT_TRUE(ReadBytes(dir.File("one.ape"), &one));
        EXPECT_LT(one.size(), 300u);
    }
}
#endif

}  // namespace
}  // namespace apehosttest
