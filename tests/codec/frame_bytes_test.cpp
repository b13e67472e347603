// A frame's stream bytes in memory, and the writer that puts frames into the file: every byte
// kept wherever the room runs out (a room that cannot grow loses the frame and says so), and
// frames that begin and end inside words joined into the one word-reversed stream, each
// frame's start where it lies, the padding after the last.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec/base/alloc.h"
#include "codec/base/md5.h"
#include "codec/entropy/encode_stream.h"
#include "codec/entropy/frame_data_writer.h"
#include "codec/threads/stream_digest.h"
#include "codec_io/memory_io.h"

namespace {
using Bytes = std::vector<uint8_t>;

Bytes Noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) v = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    return b;
}

TEST(EncodeStreamTest, KeepsEveryByteWhereverItsRoomRunsOut) {
    const Bytes bytes = Noise(300001, 3);
    for (size_t reserve : {size_t(0), size_t(7), size_t(70000), size_t(400000)}) {
        EncodeStream out;
        ASSERT_TRUE(out.Reserve(reserve));
        for (int frame = 0; frame < 2; ++frame) {  // the room stays for the next frame
            out.Clear();
            for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
                out.PutWord(uint32_t(bytes[i]) << 24 | bytes[i + 1] << 16 | bytes[i + 2] << 8 | bytes[i + 3]);
            out.Put(bytes.back());
            EXPECT_EQ(out.Error(), 0) << reserve;
            EXPECT_TRUE(Bytes(out.Data(), out.Data() + out.Size()) == bytes) << reserve << " " << frame;
        }
    }
}

TEST(EncodeStreamTest, RoomThatCannotGrowLosesTheFrameAndSaysSo) {
    const Bytes bytes = Noise(200000, 5);
    for (size_t reserve : {size_t(0), size_t(1000)}) {
        EncodeStream out;
        ASSERT_TRUE(out.Reserve(reserve));
        apealloc::FailAllocationAt(1, true);
        for (uint8_t b : bytes) out.Put(b);
        apealloc::FailAllocationAt(0);
        EXPECT_EQ(out.Error(), ERROR_INSUFFICIENT_MEMORY) << reserve;
        // The next frame starts clean and codes whole.
        out.Clear();
        EXPECT_EQ(out.Error(), 0);
        for (uint8_t b : bytes) out.Put(b);
        EXPECT_EQ(out.Error(), 0);
        EXPECT_TRUE(Bytes(out.Data(), out.Data() + out.Size()) == bytes) << reserve;
    }
}

// Frames of these sizes after a 76-byte head: the file holds the head, then the frames' bytes
// as one stream in words of four stored last byte first, zero-filled, with one zero word more
// when the stream ends on a word boundary; every write but the last is of whole words; the
// digest is of exactly what was written.
TEST(FrameDataWriterTest, FramesJoinIntoOneWordReversedStream) {
    const std::vector<std::vector<size_t>> cases = {
        {1, 5, 3000, 17000, 2, 40001}, {16368, 16369, 1}, {4, 4, 8}, {3, 2048, 0, 2049, 16372}, {0}};
    for (const auto& sizes : cases) {
        size_t total = 0;
        for (size_t s : sizes) total += s;
        const Bytes stream = Noise(total, uint32_t(total));
        CMemoryIO io(Bytes(76, 0xAA));
        io.Seek(76, CIO_SEEK_BEGIN);
        Md5 md5;
        std::vector<int64_t> starts;
        {
            StreamDigest digest(&md5);
            FrameDataWriter writer(&io, &digest);
            size_t at = 0;
            for (size_t s : sizes) {
                int64_t start = -1;
                ASSERT_EQ(writer.WriteFrame(stream.data() + at, s, &start), 0);
                starts.push_back(start);
                at += s;
                EXPECT_EQ(io.Data().size() % 4, 0u) << "whole words only";
            }
            ASSERT_EQ(writer.Finish(), 0);
        }
        Bytes expected(76, 0xAA);
        Bytes words = stream;
        words.resize((stream.size() / 4 + 1) * 4, 0);
        for (size_t i = 0; i < words.size(); i += 4)
            for (int j = 0; j < 4; ++j) expected.push_back(words[i + 3 - size_t(j)]);
        const std::string what =
            std::to_string(sizes.size()) + " frames, " + std::to_string(total) + " bytes";
        EXPECT_TRUE(io.Data() == expected) << what;
        size_t at = 76;
        for (size_t k = 0; k < sizes.size(); at += sizes[k], ++k) EXPECT_EQ(starts[k], int64_t(at)) << what;
        Md5 direct;
        direct.Update(expected.data() + 76, expected.size() - 76);
        uint8_t a[16], b[16];
        md5.Final(a);
        direct.Final(b);
        EXPECT_EQ(Md5Hex(a), Md5Hex(b)) << what;
    }
}

// A stream that refuses a write: the writer reports it and writes nothing more.
TEST(FrameDataWriterTest, FailedWriteStopsTheWriter) {
    struct Refusing final : CMemoryIO {
        int Write(const void*, unsigned int, unsigned int* written) override {
            *written = 0;
            ++writes;
            return ERROR_IO_WRITE;
        }
        int writes = 0;
    } io;
    Md5 md5;
    StreamDigest digest(&md5);
    FrameDataWriter writer(&io, &digest);
    const Bytes stream = Noise(40000, 9);
    int64_t start = 0;
    EXPECT_EQ(writer.WriteFrame(stream.data(), stream.size(), &start), ERROR_IO_WRITE);
    EXPECT_EQ(writer.WriteFrame(stream.data(), 10, &start), ERROR_IO_WRITE);
    EXPECT_EQ(writer.Finish(), ERROR_IO_WRITE);
    EXPECT_EQ(io.writes, 1);
}
}  // namespace
