// The frame as the unit of delivery: no block of a frame reaches the caller before the frame's
// checksum has been checked, at any thread count and after any seek (single-bit flips all over
// a file of the insane level, whose frames hold over 3 MiB of PCM each); and the reads from the
// file spread over the calls: the first call after opening or seeking reads only its own
// frame, each later one at most one frame more.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec_io/memory_io.h"
#include "tests/codec/encoder_support.h"

namespace {
using Bytes = std::vector<uint8_t>;


// 16-bit stereo PCM and its file, with where each frame starts (file offset and first block).
struct Sample {
    Bytes pcm, file;
    std::vector<uint32_t> frameBytes;  // file offset of each frame
    std::vector<int64_t> frameBlocks;  // first block of each frame
    int64_t totalBlocks = 0;
};

Sample Make(int blocks, int level) {
    Sample s;
    s.pcm = encodertest::ToneWithNoise(blocks, 4242, 7000, 330, 5, 2000);
    s.file =
        encodertest::Encode(s.pcm, encodertest::Format(44100, 16, 2), level, encodertest::Mode::kStream, 0, 4)
            .file;
    CMemoryIO io(s.file);
    std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io));
    if (!dec) return s;
    const int frames = int(dec->GetInfo(APE_INFO_TOTAL_FRAMES));
    const int perFrame = int(dec->GetInfo(APE_INFO_BLOCKS_PER_FRAME));
    for (int f = 0; f < frames; ++f) {
        s.frameBytes.push_back(uint32_t(dec->GetInfo(APE_INFO_SEEK_BYTE, f)));
        s.frameBlocks.push_back(int64_t(f) * perFrame);
    }
    s.totalBlocks = dec->GetInfo(APE_INFO_TOTAL_BLOCKS);
    return s;
}

// Two frames of the insane level: 1179648 blocks (4.7 MB of PCM) and 800000 (3.2 MB).
const Sample& LongFrames() {
    static const Sample s = Make(1179648 + 800000, COMPRESSION_LEVEL_INSANE);
    return s;
}

int FrameOfBlock(const Sample& s, int64_t block) {
    int f = 0;
    while (f + 1 < int(s.frameBlocks.size()) && s.frameBlocks[size_t(f) + 1] <= block) ++f;
    return f;
}

// One flipped bit, how the file is read, and what came out.
struct Flip {
    uint32_t at = 0;
    uint8_t mask = 0;
    int damaged = 0;  // the frame the byte belongs to
    int threads = 1;
    int64_t start = 0;  // the block the reading starts at (a Seek first when not 0)
    int chunk = 0;      // blocks per call
    // What came out: the blocks delivered as good before the first call that failed (or the
    // end), that call's result, and whether every block delivered as good was right.
    int64_t end = 0;
    int rc = 0;
    bool right = true;
};

void Read(const Sample& s, Flip* flip) {
    Bytes file = s.file;
    file[flip->at] ^= flip->mask;
    CMemoryIO io(file);
    std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, nullptr, flip->threads));
    if (!dec) {
        flip->rc = -1;
        return;
    }
    if (flip->start > 0 && dec->Seek(int(flip->start)) != 0) flip->right = false;
    std::vector<char> buffer(size_t(flip->chunk) * 4);
    int64_t block = flip->start;
    for (;;) {
        int got = 0;
        flip->rc = dec->GetData(buffer.data(), flip->chunk, &got);
        if (flip->rc != 0 || got == 0) break;
        if (std::memcmp(buffer.data(), s.pcm.data() + size_t(block) * 4, size_t(got) * 4) != 0)
            flip->right = false;
        block += got;
    }
    flip->end = block;
}

// One bit flipped at each of a few hundred offsets of the frame data (none within a word or
// two of a frame boundary, where which frame it spoils depends on the reversed words), read
// from the start or from a random block, at 1 and 8 threads, in calls of changing sizes:
// what comes out with success is exactly the PCM from where the reading started up to the
// damaged frame (all of it when the reading started after that frame), and the call that
// reaches the damaged frame reports it. The flips are read on four threads of the test's own.
TEST(FrameDelivery, DamageReachesTheCallerAsNoGoodAudio) {
    const Sample& s = LongFrames();
    ASSERT_EQ(s.frameBytes.size(), 2u);
    ASSERT_EQ(s.totalBlocks, 1179648 + 800000);
    const int kChunks[] = {1024, 70001, 1500000};
    std::mt19937 rng(26);
    std::vector<Flip> flips;
    while (flips.size() < 200) {
        Flip flip;
        flip.at = s.frameBytes[0] + 16 + uint32_t(rng() % (s.file.size() - s.frameBytes[0] - 16));
        if (flip.at + 16 > s.frameBytes[1] && flip.at < s.frameBytes[1] + 16) continue;
        flip.damaged = flip.at < s.frameBytes[1] ? 0 : 1;
        flip.mask = uint8_t(1u << (rng() % 8));
        // The four ways of reading in turn, so that every way meets flips in both frames.
        flip.threads = (flips.size() & 1) ? 8 : 1;
        flip.start = (flips.size() & 2) ? int64_t(rng() % uint32_t(s.totalBlocks)) : 0;
        flip.chunk = kChunks[rng() % 3];
        flips.push_back(flip);
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (size_t i; (i = next++) < flips.size();) Read(s, &flips[i]);
        });
    for (std::thread& t : readers) t.join();
    int reported = 0, fromAfterTheDamage = 0;
    for (const Flip& flip : flips) {
        SCOPED_TRACE(testing::Message()
                     << "bit " << int(flip.mask) << " flipped at byte " << flip.at << " (frame "
                     << flip.damaged << "), " << flip.threads << " threads, reading from block " << flip.start
                     << " in calls of " << flip.chunk);
        EXPECT_TRUE(flip.right) << "wrong blocks delivered as good";
        if (FrameOfBlock(s, flip.start) <= flip.damaged) {
            EXPECT_NE(flip.rc, 0) << "the damage is reported";
            EXPECT_EQ(flip.end, std::max(flip.start, s.frameBlocks[size_t(flip.damaged)]))
                << "exactly the blocks before it";
            ++reported;
        } else {
            EXPECT_EQ(flip.rc, 0);
            EXPECT_EQ(flip.end, s.totalBlocks) << "the frames after the damage, all of them";
            ++fromAfterTheDamage;
        }
    }
    EXPECT_GT(reported, 120);
    EXPECT_GT(fromAfterTheDamage, 5);
}

// A CIO over bytes that counts the bytes it delivers.
class CountingIO final : public CMemoryIO {
public:
    explicit CountingIO(Bytes data) : CMemoryIO(std::move(data)) {}
    int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) override {
        const int rc = CMemoryIO::Read(buffer, bytes, bytesRead);
        delivered += *bytesRead;
        return rc;
    }
    uint64_t delivered = 0;
};

// Twenty frames of the normal level (73728 blocks each).
const Sample& ManyFrames() {
    static const Sample s = Make(20 * 73728 - 1000, COMPRESSION_LEVEL_NORMAL);
    return s;
}

// The first call after opening or seeking reads its own frame (and, on one thread, the read
// window's rounding); each later one at most one frame more, until the frames ahead fill the
// ring; a Seek reads nothing.
TEST(FrameDelivery, ReadsSpreadOverTheCalls) {
    const Sample& s = ManyFrames();
    ASSERT_EQ(s.frameBytes.size(), 20u);
    uint32_t longest = 0;
    for (size_t f = 0; f + 1 < s.frameBytes.size(); ++f)
        longest = std::max(longest, s.frameBytes[f + 1] - s.frameBytes[f]);
    const uint64_t slack = 16384 + 4096 + 4;  // a read window; the bytes copied past a frame's end
    auto frameBytes = [&](int f) -> uint64_t {
        return f + 1 < int(s.frameBytes.size()) ? s.frameBytes[size_t(f) + 1] - s.frameBytes[size_t(f)]
                                                : s.file.size() - s.frameBytes[size_t(f)];
    };
    for (int threads : {1, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        CountingIO io(s.file);
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, nullptr, threads));
        ASSERT_NE(dec, nullptr);
        std::vector<char> buffer(1024 * 4);
        auto read = [&] {
            const uint64_t before = io.delivered;
            int got = 0;
            EXPECT_EQ(dec->GetData(buffer.data(), 1024, &got), 0);
            EXPECT_EQ(got, 1024);
            return io.delivered - before;
        };
        EXPECT_LE(read(), frameBytes(0) + slack) << "the first call after opening";
        uint64_t total = 0;
        for (int call = 0; call < 30; ++call) {
            const uint64_t bytes = read();
            EXPECT_LE(bytes, longest + slack) << "call " << call;
            total += bytes;
        }
        // Thirty calls inside frame 0: on one thread nothing more is read; with threads the
        // frames ahead are read, up to threads + 1 of them.
        if (threads == 1) {
            EXPECT_EQ(total, 0u);
        } else {
            EXPECT_GE(total, s.frameBytes[9] - s.frameBytes[1]) << "frames 1 ... 8 read ahead";
        }
        const uint64_t beforeSeek = io.delivered;
        ASSERT_EQ(dec->Seek(int(s.frameBlocks[12] + 5000)), 0);
        EXPECT_EQ(io.delivered, beforeSeek) << "a Seek reads nothing";
        EXPECT_LE(read(), frameBytes(12) + slack) << "the first call after a seek";
        EXPECT_LE(read(), longest + slack) << "the second";
    }
}

}  // namespace
