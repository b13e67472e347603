// The reader on files with one damaged frame, reached from the start and through Seek: every
// good block before the damage is delivered exactly, and the damaged frame ends the reading
// with S_FALSE (never silence delivered as good audio), wherever the reading started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/memory_stream.h"
#include "reader/ape_reader.h"
#include "tests/reader/reader_support.h"

namespace {

constexpr DWORD kDecode = 1;
constexpr int kAlign = 4;            // the files below are 16-bit stereo at 44100 Hz
constexpr int kFrameBlocks = 73728;  // two frames: 73728 and 14472 blocks
constexpr int kTotalBlocks = 88200;

uint32_t Get32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

// Descriptor, header and a seek table of two entries: the table starts at byte 76.
size_t FrameStart(const std::vector<uint8_t>& file, int frame) {
    return Get32(file, 76 + 4 * size_t(frame));
}

class ReaderDamage : public reader_test::RecordingContentTest {};

// Opens `file` in decode mode, seeks to `startMs` when it is not negative and reads until
// Read stops, through buffers of 1024 blocks.
reader_test::ReadResult ReadFrom(const std::vector<uint8_t>& file, LONG startMs) {
    IStream* stream = hostkit::MemoryStream::Create(file);
    ISoundReader* reader = nullptr;
    EXPECT_EQ(CreateAPEReader(&reader), S_OK);
    EXPECT_EQ(reader->Open(stream, kDecode), S_OK);
    if (startMs >= 0) {
        EXPECT_EQ(reader->Seek(&startMs), S_OK);
    }
    reader_test::ReadResult out = reader_test::ReadAll(reader, 1024 * kAlign, kAlign);
    EXPECT_EQ(reader->Release(), 0u);
    EXPECT_EQ(stream->Release(), 0u);
    return out;
}

TEST_F(ReaderDamage, GoodBlocksUpToTheDamagedFrameThenTheEnd) {
    REQUIRE_VECTORS("");
    struct Case {
        const char* file;
        int damagedFrame;
        LONG startMs;  // -1: no seek
        int firstBlock, goodBlocks;
    };
    const Case cases[] = {
        // Damage in the second frame.
        {"music-s16-44100-2ch-c2000.ape", 1, -1, 0, kFrameBlocks},
        {"music-s16-44100-2ch-c2000.ape", 1, 1000, 44100, kFrameBlocks - 44100},
        {"music-s16-44100-2ch-c2000.ape", 1, 1700, 74970, 0},
        {"music-s16-44100-2ch-c2000.ape", 1, 1999, 88156, 0},
        // Damage in the first frame (one channel silent).
        {"leftsilence-s16-44100-2ch-c2000.ape", 0, -1, 0, 0},
        {"leftsilence-s16-44100-2ch-c2000.ape", 0, 1, 44, 0},
        {"leftsilence-s16-44100-2ch-c2000.ape", 0, 1600, 70560, 0},
        // Damage in the first frame, reading from the undamaged second one.
        {"leftsilence-s16-44100-2ch-c2000.ape", 0, 1700, 74970, kTotalBlocks - 74970},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(c.startMs) + " ms");
        std::vector<uint8_t> file;
        ASSERT_TRUE(testsupport::ReadFile(testsupport::VectorsDir() + "/" + c.file, &file));
        const reader_test::ReadResult clean = ReadFrom(file, -1);
        ASSERT_EQ(clean.pcm.size(), size_t(kTotalBlocks) * kAlign);
        // One bit in the middle of the frame.
        const size_t start = FrameStart(file, c.damagedFrame);
        const size_t end = c.damagedFrame + 1 < 2 ? FrameStart(file, c.damagedFrame + 1) : file.size();
        file[(start + end) / 2] ^= 0x10;

        const reader_test::ReadResult got = ReadFrom(file, c.startMs);
        EXPECT_EQ(got.last, S_FALSE);
        ASSERT_EQ(got.pcm.size(), size_t(c.goodBlocks) * kAlign);
        EXPECT_TRUE(
            std::equal(got.pcm.begin(), got.pcm.end(), clean.pcm.begin() + size_t(c.firstBlock) * kAlign));
    }
}

}  // namespace
