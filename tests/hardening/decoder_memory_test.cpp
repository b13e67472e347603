// What a decompressor holds, in bytes, counted by the benchmarks' heap counter (linked into this
// executable alone: it counts every allocation of the program): with 16 threads, at most 32 MiB
// beyond what it holds with one, for frames of every size, two decompressors open at once as a
// player holds them (the track playing and the next one, read in turn).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/heap_counter.h"
#include "codec/ape_sdk.h"
#include "codec_io/memory_io.h"
#include "tests/codec/encoder_support.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Noise over a tone, `channels` channels of `bytes` bytes a sample, little-endian.
Bytes Signal(int blocks, int channels, int bytes) {
    Bytes pcm;
    pcm.reserve(size_t(blocks) * channels * bytes);
    uint32_t seed = 77;
    const double scale = bytes == 3 ? 256.0 : 1.0;
    for (int i = 0; i < blocks; ++i)
        for (int ch = 0; ch < channels; ++ch) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            const double v = scale * (6000 * std::sin(2 * M_PI * (200.0 + 30 * ch) * i / 48000.0) +
                                      double(seed % 3001) - 1500);
            const int32_t s = int32_t(std::lround(v));
            for (int b = 0; b < bytes; ++b) pcm.push_back(uint8_t(uint32_t(s) >> (8 * b)));
        }
    return pcm;
}

// Peak heap of two decompressors over `file` open at once, read in turn in calls of 1024 blocks
// until `calls` calls each (or the end).
int64_t PeakOfTwo(const Bytes& file, int threads, int calls) {
    CMemoryIO a(file), b(file);
    std::vector<char> buffer;
    const int64_t start = HeapPeakStart();
    {
        std::unique_ptr<IAPEDecompress> first(CreateIAPEDecompressEx(&a, nullptr, threads));
        std::unique_ptr<IAPEDecompress> second(CreateIAPEDecompressEx(&b, nullptr, threads));
        if (!first || !second) return -1;
        buffer.resize(size_t(1024) * size_t(first->GetInfo(APE_INFO_BLOCK_ALIGN)));
        for (int call = 0; call < calls; ++call)
            for (IAPEDecompress* dec : {first.get(), second.get()}) {
                int got = 0;
                if (dec->GetData(buffer.data(), 1024, &got) != 0) return -1;
            }
    }
    return HeapPeakSince(start) - int64_t(buffer.capacity());
}

TEST(DecoderMemory, SixteenThreadsHoldAtMost32MiBMorePerDecompressor) {
    struct Case {
        const char* what;
        int channels, bytes, rate, blocks;
    };
    // Insane frames of 1179648 blocks: 4.7 MB of PCM for 16-bit stereo, 21 MB for 24-bit 5.1.
    const Case cases[] = {{"16-bit stereo, insane", 2, 2, 44100, 3 * 1179648 + 1000},
                          {"24-bit 5.1, insane", 6, 3, 48000, 1179648 + 200000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes pcm = Signal(c.blocks, c.channels, c.bytes);
        const Bytes file = encodertest::Encode(pcm, encodertest::Format(c.rate, 8 * c.bytes, c.channels),
                                               COMPRESSION_LEVEL_INSANE, encodertest::Mode::kStream, 0, 4)
                               .file;
        ASSERT_FALSE(file.empty());
        // Far enough into the first frame for the frames ahead to fill the ring.
        const int calls = 200;
        const int64_t one = PeakOfTwo(file, 1, calls);
        const int64_t sixteen = PeakOfTwo(file, 16, calls);
        ASSERT_GT(one, 0);
        ASSERT_GT(sixteen, 0);
        std::printf("%s: two decompressors peak at %.1f MiB on one thread, %.1f MiB with 16\n", c.what,
                    one / 1048576.0, sixteen / 1048576.0);
        EXPECT_LE(sixteen, one + 2 * (int64_t(32) << 20));
    }
}

}  // namespace
