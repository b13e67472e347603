// Files the compressor writes decode back to their input exactly: with our own decoder, and
// with ffmpeg as an independent peer (skipped where ffmpeg is not installed). Every level,
// mono and stereo, 8, 16 and 24 bits, the lengths around one fast-level frame, and files of
// several frames that include the special frames (silence, one silent channel, A == B).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec_io/memory_io.h"
#include "encoder_support.h"
#include "tests/support/temp_files.h"
#include "tests/support/vectors.h"

namespace {
using encodertest::Encode;
using encodertest::Format;
using encodertest::Mode;
using Bytes = std::vector<uint8_t>;

const int kLevels[] = {COMPRESSION_LEVEL_FAST, COMPRESSION_LEVEL_NORMAL, COMPRESSION_LEVEL_HIGH,
                       COMPRESSION_LEVEL_EXTRA_HIGH, COMPRESSION_LEVEL_INSANE};
const int kEdgeLengths[] = {0, 1, 73727, 73728, 73729};

// What a stretch of a test signal holds.
enum class Content { kMusic, kSilence, kSame, kFirstSilent, kSecondSilent };

// Appends `blocks` blocks: tones with vibrato, noise and clicks near full scale (with the
// extreme values of the width now and then), or one of the special patterns.
void AppendSignal(Bytes* pcm, int bits, int channels, int blocks, Content content, uint32_t seed) {
    const int bytes = bits / 8;
    const double full = double((1 << (bits - 1)) - 1);
    const int64_t lo = -(int64_t(1) << (bits - 1)), hi = (int64_t(1) << (bits - 1)) - 1;
    for (int i = 0; i < blocks; ++i) {
        int64_t v[2];
        for (int ch = 0; ch < 2; ++ch) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            const double noise = double(seed) / 4294967296.0 - 0.5;
            const double t = double(i) / 44100.0;
            const double tone =
                0.5 * std::sin(2 * M_PI * (440.0 + 3 * ch) * t + 0.2 * std::sin(2 * M_PI * 5 * t)) +
                0.25 * std::sin(2 * M_PI * 97.0 * t);
            int64_t s = std::llround(full * (tone + 0.2 * noise * (1 + ch)));
            if (i % 9973 == 17) s = (i & 1) ? hi : lo;
            v[ch] = std::min(hi, std::max(lo, s));
        }
        switch (content) {
            case Content::kMusic:
                break;
            case Content::kSilence:
                v[0] = v[1] = 0;
                break;
            case Content::kSame:
                v[1] = v[0];
                break;
            case Content::kFirstSilent:
                v[0] = 0;
                break;
            case Content::kSecondSilent:
                v[1] = 0;
                break;
        }
        for (int ch = 0; ch < channels; ++ch) {
            const int64_t s = bits == 8 ? v[ch] + 128 : v[ch];
            for (int k = 0; k < bytes; ++k) pcm->push_back(uint8_t(uint64_t(s) >> (8 * k)));
        }
    }
}

Bytes Signal(int bits, int channels, int blocks) {
    Bytes pcm;
    AppendSignal(&pcm, bits, channels, blocks, Content::kMusic, 0x1234567u + bits + channels);
    return pcm;
}

// Our decoder over the file in memory; the PCM, or a note of what went wrong in *why.
Bytes OurDecode(const Bytes& file, std::string* why) {
    CMemoryIO io(file);
    int error = 0;
    IAPEDecompress* d = CreateIAPEDecompressEx(&io, &error);
    if (d == nullptr) {
        *why = "not opened: " + std::to_string(error);
        return {};
    }
    const int align = int(d->GetInfo(APE_INFO_BLOCK_ALIGN));
    Bytes pcm;
    std::vector<char> buffer(size_t(65536) * align);
    for (;;) {
        int got = 0;
        const int rc = d->GetData(buffer.data(), 65536, &got);
        if (rc != 0) *why = "GetData returned " + std::to_string(rc);
        if (rc != 0 || got <= 0) break;
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + size_t(got) * align);
    }
    delete d;
    return pcm;
}

bool HaveFfmpeg() {
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

// ffmpeg's decode of the file, as raw PCM of the width.
Bytes FfmpegDecode(const Bytes& file, int bits) {
    testsupport::TempDir dir;
    const std::string in = dir.File("in.ape"), out = dir.File("out.pcm");
    Bytes pcm;
    if (!testsupport::WriteFile(in, file)) return pcm;
    const char* fmt = bits == 8 ? "u8" : bits == 16 ? "s16le" : "s24le";
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + in + "' -f " + fmt + " '" + out + "'";
    if (std::system(cmd.c_str()) == 0) testsupport::ReadFile(out, &pcm);
    return pcm;
}

std::string Describe(int level, int bits, int channels, size_t blocks) {
    return "level " + std::to_string(level) + ", " + std::to_string(bits) + "-bit, " +
           std::to_string(channels) + " ch, " + std::to_string(blocks) + " blocks";
}

// Compresses, checks the call results, and returns the file.
Bytes Compress(const Bytes& pcm, int level, int bits, int channels, const std::string& what) {
    const auto out = Encode(pcm, Format(44100, bits, channels), level, Mode::kStream);
    EXPECT_EQ(out.startRc, 0) << what;
    EXPECT_EQ(out.addRc, 0) << what;
    EXPECT_EQ(out.finishRc, 0) << what;
    return out.file;
}

TEST(EncoderRoundTrip, EdgeLengthsAtEveryLevelWidthAndLayout) {
    for (int level : kLevels)
        for (int bits : {8, 16, 24})
            for (int channels : {1, 2})
                for (int blocks : kEdgeLengths) {
                    const std::string what = Describe(level, bits, channels, size_t(blocks));
                    const Bytes pcm = Signal(bits, channels, blocks);
                    std::string why;
                    const Bytes back = OurDecode(Compress(pcm, level, bits, channels, what), &why);
                    EXPECT_TRUE(why.empty()) << what << ": " << why;
                    EXPECT_TRUE(back == pcm)
                        << what << ": " << back.size() << " bytes back of " << pcm.size();
                }
}

// Several frames at each level; in 16-bit stereo the frames hold, in turn, music, silence,
// A == B, a silent first and a silent second channel, so that every special code is written.
struct MultiFrame {
    int level, bits, channels;
    std::vector<Content> frames;  // one whole frame each, then 1000 blocks of music
};

std::vector<MultiFrame> MultiFrameCases() {
    const std::vector<Content> all = {Content::kMusic, Content::kSilence, Content::kSame,
                                      Content::kFirstSilent, Content::kSecondSilent};
    const std::vector<Content> three = {Content::kMusic, Content::kSilence, Content::kSame};
    std::vector<MultiFrame> cases = {
        {COMPRESSION_LEVEL_FAST, 16, 2, all},         {COMPRESSION_LEVEL_NORMAL, 16, 2, all},
        {COMPRESSION_LEVEL_HIGH, 16, 2, all},         {COMPRESSION_LEVEL_EXTRA_HIGH, 16, 2, three},
        {COMPRESSION_LEVEL_INSANE, 16, 2, three},     {COMPRESSION_LEVEL_NORMAL, 16, 1, three},
        {COMPRESSION_LEVEL_NORMAL, 8, 2, all},        {COMPRESSION_LEVEL_NORMAL, 24, 2, all},
        {COMPRESSION_LEVEL_EXTRA_HIGH, 24, 1, three},
    };
    return cases;
}

Bytes MultiFramePcm(const MultiFrame& c) {
    const int frame = c.level == COMPRESSION_LEVEL_INSANE       ? 73728 * 16
                      : c.level == COMPRESSION_LEVEL_EXTRA_HIGH ? 73728 * 4
                                                                : 73728;
    Bytes pcm;
    uint32_t seed = 99;
    for (Content content : c.frames) AppendSignal(&pcm, c.bits, c.channels, frame, content, seed++);
    AppendSignal(&pcm, c.bits, c.channels, 1000, Content::kMusic, seed);
    return pcm;
}

TEST(EncoderRoundTrip, SeveralFramesIncludingSpecialOnes) {
    for (const auto& c : MultiFrameCases()) {
        const Bytes pcm = MultiFramePcm(c);
        const std::string what =
            Describe(c.level, c.bits, c.channels, pcm.size() / (c.bits / 8 * c.channels));
        const Bytes file = Compress(pcm, c.level, c.bits, c.channels, what);
        // Total frames in the header.
        ASSERT_GE(file.size(), 76u);
        EXPECT_EQ(file[52 + 12], c.frames.size() + 1) << what;
        std::string why;
        const Bytes back = OurDecode(file, &why);
        EXPECT_TRUE(why.empty()) << what << ": " << why;
        EXPECT_TRUE(back == pcm) << what << ": " << back.size() << " bytes back of " << pcm.size();
    }
}

// ffmpeg reads 24-bit insane files wrongly whoever wrote them, and refuses a file without
// frames; those are left out.
TEST(EncoderPeer, FfmpegDecodesWhatWeWrite) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    for (int level : kLevels)
        for (int bits : {8, 16, 24})
            for (int channels : {1, 2})
                for (int blocks : kEdgeLengths) {
                    if ((bits == 24 && level == COMPRESSION_LEVEL_INSANE) || blocks == 0) continue;
                    const std::string what = Describe(level, bits, channels, size_t(blocks));
                    const Bytes pcm = Signal(bits, channels, blocks);
                    const Bytes back = FfmpegDecode(Compress(pcm, level, bits, channels, what), bits);
                    EXPECT_TRUE(back == pcm)
                        << what << ": " << back.size() << " bytes back of " << pcm.size();
                }
    for (const auto& c : MultiFrameCases()) {
        if (c.bits == 24 && c.level == COMPRESSION_LEVEL_INSANE) continue;
        const Bytes pcm = MultiFramePcm(c);
        const std::string what =
            Describe(c.level, c.bits, c.channels, pcm.size() / (c.bits / 8 * c.channels));
        const Bytes back = FfmpegDecode(Compress(pcm, c.level, c.bits, c.channels, what), c.bits);
        EXPECT_TRUE(back == pcm) << what << ": " << back.size() << " bytes back of " << pcm.size();
    }
}
}  // namespace
