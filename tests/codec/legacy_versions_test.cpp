// Versions without sample files (3.93 to 3.96): files written by the test writer from the
// format's description decode to their PCM with our decoder, and ffmpeg, an independent
// decoder, gives the same PCM from the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/file_io.h"
#include "codec/memory_io.h"
#include "tests/codec/decode_helpers.h"
#include "tests/codec/legacy_writer.h"
#include "tests/codec/peer_ffmpeg.h"

namespace {

// A few detuned tones, noise and a decaying click train, in the WAV layout of the format;
// the last `silentTail` blocks are digital silence and `mono` copies the first channel.
std::vector<uint8_t> Music(int blocks, int channels, int bits, int silentTail, bool equalChannels) {
    std::vector<uint8_t> pcm;
    uint32_t seed = 2463534242u;
    const double full = std::ldexp(1.0, bits - 1) - 1;
    for (int i = 0; i < blocks; ++i) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        const double t = i / 44100.0;
        const double noise = (int32_t(seed) / 2147483648.0) * 0.05;
        const double click = ((i % 11025) < 200) ? std::exp(-(i % 11025) / 40.0) * 0.3 : 0;
        for (int c = 0; c < channels; ++c) {
            const int cc = equalChannels ? 0 : c;
            double v = 0.25 * std::sin(2 * M_PI * (220.0 + 1.5 * cc) * t) +
                       0.15 * std::sin(2 * M_PI * 1330.0 * t + cc) + noise + click;
            if (i >= blocks - silentTail) v = 0;
            int32_t s = int32_t(std::lround(v * full));
            if (bits == 8) {
                pcm.push_back(uint8_t(s + 128));
            } else {
                for (int byte = 0; byte < bits / 8; ++byte) pcm.push_back(uint8_t(uint32_t(s) >> (8 * byte)));
            }
        }
    }
    return pcm;
}

struct LegacyCase {
    int version, level, channels, bits;
    bool equalChannels;
};

std::string Name(const LegacyCase& c) {
    return "v" + std::to_string(c.version) + "_c" + std::to_string(c.level) + "_" +
           std::to_string(c.channels) + "ch_" + std::to_string(c.bits) + "bit" +
           (c.equalChannels ? "_equal" : "");
}

class LegacyVersions : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyVersions, WrittenFileDecodesAndMatchesFfmpeg) {
    const LegacyCase c = GetParam();
    // Two frames, the second partly silent: 3.93/3.94 frames hold 73728 blocks, later ones
    // 294912.
    const int bpf = c.version >= 3950 ? 294912 : 73728;
    const int blocks = bpf + 9000;
    const std::vector<uint8_t> pcm = Music(blocks, c.channels, c.bits, 4000, c.equalChannels);
    codec_test::LegacyFormat format;
    format.version = c.version, format.level = c.level, format.channels = c.channels, format.bits = c.bits;
    const std::vector<uint8_t> file = codec_test::WriteLegacyFile(format, pcm);

    CMemoryIO io(file);
    APE_FILE_INFO info;
    CAPEHeader header(&io);
    ASSERT_EQ(header.Analyze(&info), 0);
    EXPECT_EQ(info.nVersion, c.version);
    EXPECT_EQ(info.nBlocksPerFrame, bpf);
    EXPECT_EQ(info.nTotalFrames, 2);
    EXPECT_EQ(info.nTotalBlocks, blocks);

    const codec_test::Decoded ours = codec_test::DecodeBytes(file);
    ASSERT_EQ(ours.error, 0);
    EXPECT_EQ(ours.dataErrors, 0);
    ASSERT_TRUE(ours.pcm == pcm) << "our decoder does not reproduce the input";

    if (!codec_test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string path = ::testing::TempDir() + "/legacy-" + Name(c) + ".ape";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
    std::fclose(out);
    std::vector<uint8_t> theirs;
    const bool ok = codec_test::FfmpegDecode(path, c.bits, &theirs);
    std::remove(path.c_str());
    ASSERT_TRUE(ok);
    EXPECT_EQ(theirs.size(), ours.pcm.size());
    EXPECT_TRUE(theirs == ours.pcm) << "ffmpeg decodes the same bytes differently";
}

INSTANTIATE_TEST_SUITE_P(
    Writer, LegacyVersions,
    ::testing::Values(LegacyCase{3930, 1000, 2, 16, false}, LegacyCase{3930, 2000, 2, 16, false},
                      LegacyCase{3930, 3000, 2, 16, false}, LegacyCase{3930, 4000, 2, 16, false},
                      LegacyCase{3940, 2000, 1, 16, false}, LegacyCase{3940, 2000, 2, 8, false},
                      LegacyCase{3940, 4000, 2, 24, false}, LegacyCase{3940, 2000, 2, 16, true},
                      LegacyCase{3950, 1000, 2, 16, false}, LegacyCase{3950, 2000, 2, 16, false},
                      LegacyCase{3950, 3000, 1, 16, false}, LegacyCase{3950, 4000, 2, 16, false},
                      LegacyCase{3950, 2000, 2, 24, false}, LegacyCase{3960, 3000, 2, 16, true}),
    [](const ::testing::TestParamInfo<LegacyCase>& info) { return Name(info.param); });

}  // namespace
