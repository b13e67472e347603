// Channel counts no vector has (3, 4, 5, 8, 10, 32 at 16 bits; 4 and 8 at 24 bits; 3 at 8 bits):
// files written here the way the format describes the encoder (each channel coded like a mono
// stream after the forward pairing of its width and count) decode to their PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec/base/crc32.h"
#include "codec/entropy/encode_stream.h"
#include "codec/entropy/frame_data_writer.h"
#include "codec/base/md5.h"
#include "codec/prediction/predictor.h"
#include "codec/entropy/range_encoder.h"
#include "codec_io/memory_io.h"
#include "tests/codec/decode_helpers.h"

namespace {

// The encoder's pairs (first, second) for 16/24 bits; every other channel is coded as it is.
std::vector<std::pair<int, int>> ForwardPairs(int bits, int channels) {
    if (bits == 8) return {};
    switch (channels) {
        case 3:
        case 5:
            return {};
        case 4:
            return {{0, 1}, {2, 3}};
        case 6:
            return {{0, 1}, {4, 5}};
        default:
            return {{0, 1}, {4, 5}, {6, 7}};
    }
}

void Le(std::vector<uint8_t>& f, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

int32_t SampleAt(const std::vector<uint8_t>& pcm, size_t index, int bits) {
    const uint8_t* p = pcm.data() + index * size_t(bits / 8);
    if (bits == 8) return int32_t(p[0]) - 128;
    if (bits == 16) return int16_t(uint16_t(p[0] | p[1] << 8));
    return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
}

// A one-frame file (version 3990, header synthesised on decoding) of `pcm`.
std::vector<uint8_t> WriteFile(int level, int bits, int channels, const std::vector<uint8_t>& pcm) {
    const int align = channels * bits / 8;
    const int blocks = int(pcm.size() / size_t(align));
    const uint32_t headerEnd = 52 + 24 + 4;  // descriptor, header, one seek entry
    CMemoryIO io;
    io.Data().assign(headerEnd, 0);
    io.Seek(int(headerEnd), CIO_SEEK_BEGIN);
    Md5 md5;
    StreamDigest digest(&md5);
    EncodeStream out;
    out.PutWord(Crc32(pcm.data(), pcm.size()) >> 1);
    RangeEncoder coder(&out);
    coder.Start();
    std::vector<Predictor> chains;
    std::vector<ResidualState> states(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) chains.emplace_back(3990, level);
    const auto pairs = ForwardPairs(bits, channels);
    // Each channel's values over the whole frame, then through its chain.
    std::vector<std::vector<int32_t>> v(static_cast<size_t>(channels), std::vector<int32_t>(size_t(blocks)));
    for (int i = 0; i < blocks; ++i) {
        for (int c = 0; c < channels; ++c)
            v[size_t(c)][size_t(i)] = SampleAt(pcm, size_t(i) * channels + c, bits);
        for (const auto& p : pairs) {
            const int32_t first = v[size_t(p.first)][size_t(i)], second = v[size_t(p.second)][size_t(i)];
            const int32_t y = second - first;
            v[size_t(p.first)][size_t(i)] = first + y / 2;
            v[size_t(p.second)][size_t(i)] = y;
        }
    }
    for (int c = 0; c < channels; ++c) {
        chains[size_t(c)].DeconstructBlock(v[size_t(c)].data(), blocks);
        chains[size_t(c)].StagesCompress(v[size_t(c)].data(), blocks, Predictor::StageSet::kAll);
    }
    for (int i = 0; i < blocks; ++i) {
        for (int c = 0; c < channels; ++c) {
            EncodeResidual(coder, states[size_t(c)], v[size_t(c)][size_t(i)]);
        }
    }
    coder.Flush();
    FrameDataWriter writer(&io, &digest);
    int64_t start = 0;
    EXPECT_EQ(writer.WriteFrame(out.Data(), out.Size(), &start), 0);
    EXPECT_EQ(start, int64_t(headerEnd));
    EXPECT_EQ(writer.Finish(), 0);
    std::vector<uint8_t> file = io.Data();
    std::memcpy(file.data(), "MAC ", 4);
    Le(file, 4, 3990, 2);
    Le(file, 8, 52, 4);
    Le(file, 12, 24, 4);
    Le(file, 16, 4, 4);                                  // seek table bytes
    Le(file, 24, uint32_t(file.size() - headerEnd), 4);  // frame data bytes
    Le(file, 52, uint32_t(level), 2);
    Le(file, 54, MAC_FORMAT_FLAG_CREATE_WAV_HEADER, 2);
    Le(file, 56, 73728, 4);
    Le(file, 60, uint32_t(blocks), 4);
    Le(file, 64, 1, 4);
    Le(file, 68, uint32_t(bits), 2);
    Le(file, 70, uint32_t(channels), 2);
    Le(file, 72, 44100, 4);
    Le(file, 76, headerEnd, 4);
    return file;
}

// Different, correlated channels: a tone per channel plus a shared one, so that the mid/side
// pairs matter, near full scale so that the recombination wraps nowhere it should not.
std::vector<uint8_t> MakePcm(int bits, int channels, int blocks) {
    const double kPi = 3.14159265358979323846;
    std::vector<uint8_t> pcm(size_t(blocks) * channels * (bits / 8));
    const double full = bits == 8 ? 127 : bits == 16 ? 32767 : 8388607;
    size_t k = 0;
    for (int i = 0; i < blocks; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double t = i / 44100.0;
            const double s =
                0.45 * std::sin(2 * kPi * 220 * t) + 0.45 * std::sin(2 * kPi * (300 + 97 * c) * t + c);
            const int32_t v = int32_t(std::lround(s * full));
            if (bits == 8) {
                pcm[k++] = uint8_t(v + 128);
            } else {
                for (int b = 0; b < bits / 8; ++b) pcm[k++] = uint8_t(uint32_t(v) >> (8 * b));
            }
        }
    }
    return pcm;
}

struct ChannelCase {
    int bits, channels, level;
};

TEST(ModernChannels, EveryPairingRuleDecodesToThePcm) {
    const ChannelCase cases[] = {
        {16, 3, 2000},  {16, 4, 2000}, {16, 5, 1000}, {16, 8, 3000}, {16, 10, 2000},
        {16, 32, 1000}, {24, 4, 4000}, {24, 8, 2000}, {8, 3, 2000},  {16, 6, 5000},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels, level " +
                     std::to_string(c.level));
        const std::vector<uint8_t> pcm = MakePcm(c.bits, c.channels, 3000);
        const codec_test::Decoded d =
            codec_test::DecodeBytes(WriteFile(c.level, c.bits, c.channels, pcm), 1234);
        ASSERT_EQ(d.error, 0);
        EXPECT_EQ(d.dataErrors, 0);
        EXPECT_TRUE(d.pcm == pcm);
    }
}

}  // namespace
