// Versions without sample files (everything before 3.97): files written by the test writer
// from the format's description decode to their PCM with our decoder, and an independent
// decoder gives the same PCM from the same bytes: ffmpeg from 3.80 on, jmac for the older
// files and for the rules where ffmpeg goes its own way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec_io/file_io.h"
#include "codec_io/memory_io.h"
#include "tests/codec/decode_helpers.h"
#include "tests/codec/legacy_jmac.h"
#include "tests/codec/legacy_writer.h"
#include "tests/codec/peer_ffmpeg.h"
#include "tests/support/temp_files.h"

namespace {

// A few detuned tones, noise and a decaying click train, in the WAV layout of the format;
// the first `silentHead` and the last `silentTail` blocks are digital silence and
// `equalChannels` copies the first channel.
std::vector<uint8_t> Music(int blocks, int channels, int bits, int silentHead, int silentTail,
                           bool equalChannels) {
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
            if (i < silentHead || i >= blocks - silentTail) v = 0;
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

// Extras of a case.
enum : int {
    kEqual = 1,        // both channels equal (the identical-channels frame type from 3.83 on)
    kSum = 2,          // the sum checksum instead of CRC (before 3.90)
    kBare = 4,         // no peak level or seek-element count in the header
    kSilentFrame = 8,  // with 9216-block frames: the last frame wholly silent
    // ffmpeg decodes these files differently, following rules of its own where the format's
    // description states what the reference decoder does (jmac, which follows them, is the
    // peer instead): fast level 3.32 - 3.92 (ffmpeg does not pass the first two residuals
    // through), extra high 24-bit 3.80 - 3.92 (ffmpeg keeps the long filter in 32 bits),
    // 8-bit up to 3.83 (ffmpeg adds the 8-bit bias), the sum checksum (ffmpeg always reads a
    // CRC word) and frame-type words before 3.90 (ffmpeg ignores them).
    kFfmpegDiffers = 16,
    // The first 40 blocks silent: Rice parameters computed from sums of 0, and long zero runs
    // (the escape of 3.89) when the sound starts.
    kQuietStart = 32,
    // The second channel silent in the first frame, which carries frame-type code 1 and is
    // coded as an ordinary frame.
    kOneSilentChannel = 64,
};

struct LegacyCase {
    int version, level, channels, bits;
    int extras;
};

std::string Name(const LegacyCase& c) {
    return "v" + std::to_string(c.version) + "_c" + std::to_string(c.level) + "_" +
           std::to_string(c.channels) + "ch_" + std::to_string(c.bits) + "bit" +
           ((c.extras & kEqual) ? "_equal" : "") + ((c.extras & kSum) ? "_sum" : "") +
           ((c.extras & kBare) ? "_bare" : "") + ((c.extras & kSilentFrame) ? "_silentframe" : "") +
           ((c.extras & kQuietStart) ? "_quietstart" : "") +
           ((c.extras & kOneSilentChannel) ? "_onesilent" : "");
}

class LegacyVersions : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyVersions, WrittenFileDecodesAndMatchesAPeer) {
    const LegacyCase c = GetParam();
    // Two frames, the second partly silent (3.90 to 3.94 frames hold 73728 blocks, later
    // ones 294912); or, with the 9216-block frames of older versions, three frames.
    const int bpf = c.version >= 3950                                             ? 294912
                    : c.version >= 3900 || (c.version >= 3800 && c.level == 4000) ? 73728
                                                                                  : 9216;
    const bool shortFrames = bpf == 9216;
    const int blocks = shortFrames ? 2 * bpf + 5000 : bpf + 9000;
    const int silentTail = (c.extras & kSilentFrame) ? 5000 : 4000;
    const int silentHead = (c.extras & kQuietStart) ? 40 : 0;
    std::vector<uint8_t> pcm =
        Music(blocks, c.channels, c.bits, silentHead, silentTail, (c.extras & kEqual) != 0);
    const size_t width = size_t(c.bits / 8);
    if (c.extras & kOneSilentChannel)
        for (size_t i = 0; i < size_t(bpf); ++i)
            std::fill_n(pcm.begin() + long((2 * i + 1) * width), width, uint8_t(0));
    codec_test::LegacyFormat format;
    format.version = c.version, format.level = c.level, format.channels = c.channels, format.bits = c.bits;
    format.crc = (c.extras & kSum) == 0, format.optionalFields = (c.extras & kBare) == 0;
    format.oneChannelCodes = (c.extras & kOneSilentChannel) != 0;
    const std::vector<uint8_t> file = codec_test::WriteLegacyFile(format, pcm);

    CMemoryIO io(file);
    APE_FILE_INFO info;
    CAPEHeader header(&io);
    ASSERT_EQ(header.Analyze(&info), 0);
    EXPECT_EQ(info.nVersion, c.version);
    EXPECT_EQ(info.nBlocksPerFrame, bpf);
    EXPECT_EQ(info.nTotalFrames, shortFrames ? 3 : 2);
    EXPECT_EQ(info.nTotalBlocks, blocks);

    const codec_test::Decoded ours = codec_test::DecodeBytes(file);
    ASSERT_EQ(ours.error, 0);
    EXPECT_EQ(ours.dataErrors, 0);
    ASSERT_TRUE(ours.pcm == pcm) << "our decoder does not reproduce the input";

    // The peers are asked once whether they exist: each probe starts a program.
    const bool useFfmpeg = c.version >= 3800 && !(c.extras & kFfmpegDiffers);
    static const bool haveFfmpeg = codec_test::HaveFfmpeg();
    static const bool haveJmac = codec_test::HaveJmac();
    if (useFfmpeg ? !haveFfmpeg : !haveJmac)
        GTEST_SKIP() << (useFfmpeg ? "ffmpeg" : "jmac") << " is not installed";
    // A folder of this test's own: other runs of the suite (other builds, other checkouts) share
    // the temporary folder and the case names.
    const testsupport::TempDir dir;
    const std::string path = dir.File("legacy-" + Name(c) + ".ape");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
    std::fclose(out);
    std::vector<uint8_t> theirs;
    const bool ok =
        useFfmpeg ? codec_test::FfmpegDecode(path, c.bits, &theirs) : codec_test::JmacDecode(path, &theirs);
    std::remove(path.c_str());
    ASSERT_TRUE(ok);
    EXPECT_EQ(theirs.size(), ours.pcm.size());
    EXPECT_TRUE(theirs == ours.pcm) << (useFfmpeg ? "ffmpeg" : "jmac")
                                    << " decodes the same bytes differently";
}

// Seeks into frames of the older codings (bit-aligned frames found through the seek bit
// table, byte-aligned Rice frames, per-channel segments) give exactly the blocks of a straight
// decode, including a seek back into a frame already decoded.
TEST(LegacySeek, SampleExact) {
    for (int version : {3700, 3800, 3850, 3910}) {
        SCOPED_TRACE(version);
        codec_test::LegacyFormat format;
        format.version = version;
        const int blocks = version >= 3900 ? 73728 + 5000 : 3 * 9216 + 700;
        const std::vector<uint8_t> pcm = Music(blocks, 2, 16, 0, 0, false);
        const std::vector<uint8_t> file = codec_test::WriteLegacyFile(format, pcm);
        CMemoryIO io(file);
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io));
        ASSERT_NE(dec, nullptr);
        for (int target : {blocks - 1, 9216 + 17, 20000, 0, 9216 + 3}) {
            ASSERT_EQ(dec->Seek(target), 0) << target;
            std::vector<uint8_t> got(400 * 4);
            int n = 0;
            ASSERT_EQ(dec->GetData(reinterpret_cast<char*>(got.data()), 400, &n), 0) << target;
            ASSERT_EQ(n, std::min(400, blocks - target));
            EXPECT_TRUE(
                std::equal(got.begin(), got.begin() + size_t(n) * 4, pcm.begin() + size_t(target) * 4))
                << target;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writer, LegacyVersions,
    ::testing::Values(
        LegacyCase{3930, 1000, 2, 16, false}, LegacyCase{3930, 2000, 2, 16, false},
        LegacyCase{3930, 3000, 2, 16, false}, LegacyCase{3930, 4000, 2, 16, false},
        LegacyCase{3940, 2000, 1, 16, false}, LegacyCase{3940, 2000, 2, 8, false},
        LegacyCase{3940, 4000, 2, 24, false}, LegacyCase{3940, 2000, 2, 16, true},
        LegacyCase{3950, 1000, 2, 16, false}, LegacyCase{3950, 2000, 2, 16, false},
        LegacyCase{3950, 3000, 1, 16, false}, LegacyCase{3950, 4000, 2, 16, false},
        LegacyCase{3950, 2000, 2, 24, false}, LegacyCase{3960, 3000, 2, 16, true},
        // 3.90 - 3.92: one range-coded segment per channel, the block predictors.
        LegacyCase{3910, 1000, 2, 16, kFfmpegDiffers}, LegacyCase{3910, 2000, 2, 16, 0},
        LegacyCase{3920, 3000, 2, 16, 0}, LegacyCase{3910, 4000, 2, 16, 0}, LegacyCase{3900, 2000, 2, 16, 0},
        LegacyCase{3900, 3000, 1, 16, 0}, LegacyCase{3900, 2000, 1, 24, 0},
        LegacyCase{3910, 2000, 2, 16, kEqual}, LegacyCase{3920, 2000, 2, 16, kOneSilentChannel},
        // 3.86 - 3.89: the running-sum Rice code (with its escape from 3.89 on).
        LegacyCase{3890, 2000, 2, 16, kQuietStart}, LegacyCase{3890, 3000, 2, 24, 0},
        LegacyCase{3860, 3000, 2, 16, kQuietStart}, LegacyCase{3870, 1000, 1, 16, kFfmpegDiffers},
        LegacyCase{3880, 2000, 2, 16, kSum | kSilentFrame | kFfmpegDiffers},
        LegacyCase{3890, 3000, 2, 16, kSilentFrame | kFfmpegDiffers},
        // 3.81 - 3.85: the windowed Rice code, byte-aligned frames; 8-bit bias
        // from 3.84, the 256-tap filter and the frame-type word from 3.83.
        LegacyCase{3850, 3000, 2, 16, 0}, LegacyCase{3850, 2000, 2, 16, kQuietStart},
        LegacyCase{3840, 2000, 2, 8, 0}, LegacyCase{3830, 4000, 2, 16, 0},
        LegacyCase{3830, 2000, 2, 8, kFfmpegDiffers}, LegacyCase{3850, 2000, 2, 16, kEqual | kFfmpegDiffers},
        LegacyCase{3840, 3000, 2, 16, kOneSilentChannel | kFfmpegDiffers},
        LegacyCase{3820, 2000, 2, 16, kEqual | kSilentFrame}, LegacyCase{3810, 3000, 2, 16, 0},
        LegacyCase{3810, 2000, 2, 16, kSum | kBare | kFfmpegDiffers},
        // 3.80: bit-aligned frames found through the seek bit table.
        LegacyCase{3800, 1000, 2, 16, kFfmpegDiffers}, LegacyCase{3800, 2000, 1, 16, 0},
        LegacyCase{3800, 3000, 2, 16, kSilentFrame}, LegacyCase{3800, 4000, 2, 16, 0},
        LegacyCase{3800, 4000, 2, 24, kFfmpegDiffers}, LegacyCase{3800, 2000, 2, 16, kBare},
        LegacyCase{3800, 2000, 2, 16, kSum | kSilentFrame | kFfmpegDiffers},
        // Before 3.80 (jmac as the peer): each predictor family of each level.
        LegacyCase{3700, 1000, 2, 16, 0}, LegacyCase{3700, 2000, 2, 16, 0}, LegacyCase{3700, 3000, 2, 16, 0},
        LegacyCase{3700, 4000, 1, 16, 0}, LegacyCase{3600, 3000, 2, 16, 0}, LegacyCase{3600, 4000, 2, 24, 0},
        LegacyCase{3320, 3000, 2, 16, 0}, LegacyCase{3320, 4000, 2, 16, kSum | kBare | kSilentFrame},
        LegacyCase{3310, 1000, 2, 16, 0}, LegacyCase{3310, 2000, 1, 8, 0}, LegacyCase{3310, 3000, 2, 16, 0},
        LegacyCase{3310, 4000, 2, 16, kSum}),
    [](const ::testing::TestParamInfo<LegacyCase>& info) { return Name(info.param); });

}  // namespace
