// The compressor on small inputs whose every byte is known: the worked files of the format
// notes, the calls it makes on its stream, terminating data, the seek-table limit, and its
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/base/md5.h"
#include "codec_io/memory_io.h"
#include "decode_helpers.h"
#include "encoder_support.h"

namespace {
using encodertest::Encode;
using encodertest::Format;
using encodertest::Mode;
using encodertest::TestIO;
using Bytes = std::vector<uint8_t>;

Bytes Slice(const Bytes& b, size_t from, size_t count) {
    return Bytes(b.begin() + from, b.begin() + std::min(b.size(), from + count));
}
uint32_t LE32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
// Stream bytes in file order: every group of four reversed, the last one zero-filled.
Bytes FileOrder(Bytes stream) {
    while (stream.size() % 4) stream.push_back(0);
    for (size_t i = 0; i < stream.size(); i += 4)
        std::swap(stream[i], stream[i + 3]), std::swap(stream[i + 1], stream[i + 2]);
    return stream;
}
Bytes Pcm16(const std::vector<int>& samples) {
    Bytes b;
    for (int s : samples) b.push_back(uint8_t(s)), b.push_back(uint8_t(unsigned(s) >> 8));
    return b;
}

TEST(EncoderWorkedFiles, ThousandSilentBlocksStereoNormal) {
    const auto out = Encode(Bytes(4000, 0), Format(44100, 16, 2), COMPRESSION_LEVEL_NORMAL, Mode::kStream);
    ASSERT_EQ(out.finishRc, 0);
    ASSERT_EQ(out.file.size(), 29220u);
    const Bytes head = {0x4d, 0x41, 0x43, 0x20, 0x96, 0x0f, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0x18,
                        0x00, 0x00, 0x00, 0xc8, 0x71, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7f, 0xab, 0xff,
                        0xef, 0x6f, 0xb1, 0x89, 0x43, 0xd2, 0x5d, 0x32, 0xee, 0xc4, 0xe1, 0x43, 0xa0,
                        0xd0, 0x07, 0x20, 0x00, 0x00, 0x20, 0x01, 0x00, 0xe8, 0x03, 0x00, 0x00, 0x01,
                        0x00, 0x00, 0x00, 0x10, 0x00, 0x02, 0x00, 0x44, 0xac, 0x00, 0x00};
    EXPECT_EQ(Slice(out.file, 0, 76), head);
    EXPECT_EQ(LE32(out.file, 76), 29204u);
    EXPECT_EQ(Slice(out.file, 80, 29124), Bytes(29124, 0));  // unused seek entries
    const Bytes frames = {0xdf, 0xc9, 0x45, 0x9d, 0x07, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0};
    EXPECT_EQ(Slice(out.file, 29204, 16), frames);
}

TEST(EncoderWorkedFiles, EmptyStreamHasOneZeroWordOfFrameData) {
    const auto out = Encode(Bytes(), Format(44100, 16, 2), COMPRESSION_LEVEL_NORMAL, Mode::kStream);
    ASSERT_EQ(out.finishRc, 0);
    ASSERT_EQ(out.file.size(), 29208u);
    const Bytes head = {0x4d, 0x41, 0x43, 0x20, 0x96, 0x0f, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0x18,
                        0x00, 0x00, 0x00, 0xc8, 0x71, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x47, 0x30, 0xf9,
                        0x04, 0xbc, 0x13, 0x8a, 0x69, 0xe3, 0x3c, 0x3a, 0xbb, 0x00, 0x40, 0xd7, 0x43,
                        0xd0, 0x07, 0x20, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x10, 0x00, 0x02, 0x00, 0x44, 0xac, 0x00, 0x00};
    EXPECT_EQ(Slice(out.file, 0, 76), head);
    EXPECT_EQ(Slice(out.file, 76, 29132), Bytes(29132, 0));  // seek table and the zero word
}

// Overflow symbols, escapes and a large divisor in one short frame.
TEST(EncoderWorkedFiles, EightBlocksStereoFast) {
    const Bytes pcm = Pcm16({1, 2, 3, 4, -5, -6, 100, -100, 0, 0, 32767, -32768, -32768, 32767, 7, 7});
    const auto out = Encode(pcm, Format(44100, 16, 2), COMPRESSION_LEVEL_FAST, Mode::kStream);
    ASSERT_EQ(out.finishRc, 0);
    ASSERT_EQ(out.file.size(), 29252u);
    const Bytes stream = {0x6d, 0xec, 0x7d, 0x3b, 0x00, 0x00, 0x26, 0x42, 0xb6, 0xe6, 0x17,
                          0xd2, 0x97, 0x0b, 0x05, 0x9f, 0x62, 0x90, 0x5f, 0x1e, 0x62, 0x76,
                          0x00, 0x2a, 0x90, 0x71, 0x2a, 0x62, 0xd8, 0x4a, 0x00, 0x02, 0x01,
                          0x45, 0xad, 0xa3, 0xa4, 0xa7, 0x0e, 0x99, 0x80, 0x00, 0x00, 0x00};
    Bytes frames = FileOrder(stream);
    frames.insert(frames.end(), 4, 0);  // the stream ended on a word boundary: one more zero word
    EXPECT_EQ(Slice(out.file, 29204, 48), frames);
    const Bytes digest = {0xe3, 0x86, 0xca, 0x52, 0xe6, 0xf7, 0x62, 0xc9,
                          0xdd, 0x4f, 0x45, 0xa0, 0xf5, 0xae, 0xd8, 0xde};
    EXPECT_EQ(Slice(out.file, 36, 16), digest);
    const Bytes header = {0xe8, 0x03, 0x20, 0x00, 0x00, 0x20, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00,
                          0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x02, 0x00, 0x44, 0xac, 0x00, 0x00};
    EXPECT_EQ(Slice(out.file, 52, 24), header);
}

// One NN stage at work on a mono frame.
TEST(EncoderWorkedFiles, TwelveSamplesMonoNormal) {
    const Bytes pcm = Pcm16({0, 1000, -1000, 5, 20000, -20000, 3, -3, 0, 0, 12345, -1});
    const auto out = Encode(pcm, Format(44100, 16, 1), COMPRESSION_LEVEL_NORMAL, Mode::kStream);
    ASSERT_EQ(out.finishRc, 0);
    ASSERT_EQ(out.file.size(), 58376u);
    EXPECT_EQ(LE32(out.file, 76), 58332u);
    const Bytes stream = {0x3f, 0x60, 0x0d, 0xd6, 0x00, 0x00, 0x20, 0xf2, 0x0c, 0xf1, 0xaf, 0x45, 0x0f, 0x08,
                          0x93, 0xb9, 0xb9, 0x9a, 0x54, 0x00, 0x01, 0x3a, 0xd3, 0xf9, 0x1d, 0x6d, 0x97, 0x22,
                          0x89, 0x24, 0xb4, 0x70, 0x45, 0x04, 0xbe, 0x3c, 0x6e, 0xd8, 0x2e, 0x00, 0x00, 0x00};
    EXPECT_EQ(Slice(out.file, 58332, 44), FileOrder(stream));
}

// The stream sees only reads, writes, seeks and position queries, in the order a host that
// can do no more than that supports: descriptor, header and table once at the start, one
// position query per frame and at most one more per AddData (where the stream stands is
// checked before a call's first write), frame data in whole words, and the rewrite at the end.
TEST(EncoderStreamCalls, ThousandSilentBlocksInOneCall) {
    TestIO io;
    WAVEFORMATEX f = Format(44100, 16, 2);
    IAPECompress* c = CreateIAPECompress();
    ASSERT_EQ(c->StartEx(&io, &f, MAX_AUDIO_BYTES_UNKNOWN, COMPRESSION_LEVEL_NORMAL, nullptr,
                         CREATE_WAV_HEADER_ON_DECOMPRESSION),
              0);
    EXPECT_EQ(io.log, (std::vector<std::string>{"W52", "W24", "W29128"}));
    Bytes pcm(4000, 0);
    io.log.clear();
    ASSERT_EQ(c->AddData(pcm.data(), int(pcm.size())), 0);
    EXPECT_TRUE(io.log.empty());
    ASSERT_EQ(c->Finish(nullptr, 0, 0), 0);
    EXPECT_EQ(io.log, (std::vector<std::string>{"P", "W16", "P", "S0/0", "R52", "R24", "S0/0", "W52", "W24",
                                                "W29128"}));
    EXPECT_FALSE(io.forbiddenCall);
    delete c;
}

TEST(EncoderStreamCalls, FrameDataLeavesInWholeWordsWithOnePositionQueryPerFrame) {
    // Three frames of a noisy signal, fed in uneven pieces.
    Bytes pcm(4 * (2 * 73728 + 5000));
    uint32_t seed = 1;
    for (auto& b : pcm) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    TestIO io;
    WAVEFORMATEX f = Format(44100, 16, 2);
    IAPECompress* c = CreateIAPECompress();
    ASSERT_EQ(c->StartEx(&io, &f, MAX_AUDIO_BYTES_UNKNOWN, COMPRESSION_LEVEL_FAST, nullptr,
                         CREATE_WAV_HEADER_ON_DECOMPRESSION),
              0);
    io.log.clear();
    for (size_t pos = 0; pos < pcm.size(); pos += 40000) {
        ASSERT_EQ(c->AddData(pcm.data() + pos, int(std::min<size_t>(40000, pcm.size() - pos))), 0);
        io.log.push_back("|");
    }
    ASSERT_EQ(c->Finish(nullptr, 0, 0), 0);
    delete c;
    // Up to the final position query: frame starts and word writes only, each call's first
    // operation a position query, the writes as the reference encoder makes them: before a
    // residual once more than 16368 bytes are pending (all of their whole words, so 16368 or a
    // few words more, below the buffer's 16384), and at a frame start once more than 2047 are
    // (the write just before the frame's position query).
    int positions = 0, calls = 0, frameStartWrites = 0;
    bool first = true;
    size_t i = 0;
    for (; i < io.log.size() && io.log[i] != "S0/0"; ++i) {
        if (io.log[i] == "|") {
            first = true;
            continue;
        }
        if (first) {
            EXPECT_EQ(io.log[i], "P") << "the first operation of a call, at " << i;
            ++calls;
        }
        first = false;
        if (io.log[i] == "P") {
            ++positions;
        } else {
            ASSERT_EQ(io.log[i][0], 'W') << i;
            const unsigned long bytes = std::stoul(io.log[i].substr(1));
            EXPECT_EQ(bytes % 4, 0u) << i;
            if (i + 1 < io.log.size() && io.log[i + 1] == "P") {
                EXPECT_GT(bytes, 2047u) << i;
                EXPECT_LE(bytes, 16384u) << i;
                ++frameStartWrites;
            } else {
                EXPECT_GE(bytes, 16368u) << i;
                EXPECT_LT(bytes, 16384u) << i;
            }
        }
    }
    EXPECT_GT(frameStartWrites, 0);
    // One per frame, one for the end of the frame data, and at most one more per call.
    EXPECT_GE(positions, 3 + 1);
    EXPECT_LE(positions, 3 + 1 + calls);
    EXPECT_EQ(std::vector<std::string>(io.log.begin() + i, io.log.end()),
              (std::vector<std::string>{"S0/0", "R52", "R24", "S0/0", "W52", "W24", "W29128"}));
    // Seek entries point at the frame starts: the first right after the table; the others
    // further on, inside the frame data.
    EXPECT_EQ(LE32(io.data, 76), 29204u);
    EXPECT_GT(LE32(io.data, 80), LE32(io.data, 76));
    EXPECT_GT(LE32(io.data, 84), LE32(io.data, 80));
    EXPECT_LT(LE32(io.data, 84), io.data.size());
    EXPECT_EQ(LE32(io.data, 88), 0u);
}

// MD5 over stored header, frame data and WAV trailer, then the final header and seek table.
std::string FileDigest(const Bytes& file, size_t wavTrailer, size_t tag) {
    const uint32_t table = LE32(file, 16), stored = LE32(file, 20), frames = LE32(file, 24);
    const size_t start = 52 + 24 + table;
    Md5 md5;
    md5.Update(file.data() + start, stored + frames + wavTrailer);
    md5.Update(file.data() + 52, 24 + table);
    EXPECT_EQ(file.size(), start + stored + frames + wavTrailer + tag);
    uint8_t d[16];
    md5.Final(d);
    return Md5Hex(d);
}

TEST(EncoderFinish, TerminatingDataIsAppendedAndOnlyItsWavPartIsDigested) {
    TestIO io;
    WAVEFORMATEX f = Format(22050, 8, 1);
    WAVE_HEADER header;
    FillWaveHeader(&header, 3, &f, 6);
    IAPECompress* c = CreateIAPECompress();
    ASSERT_EQ(c->StartEx(&io, &f, 3, COMPRESSION_LEVEL_HIGH, &header, 44), 0);
    Bytes pcm = {0x80, 0x81, 0x7f};
    ASSERT_EQ(c->AddData(pcm.data(), 3), 0);
    Bytes trailer = {'L', 'I', 'S', 'T', 0, 0, 'T', 'A', 'G'};
    ASSERT_EQ(c->Finish(trailer.data(), 9, 6), 0);
    delete c;
    const Bytes& file = io.data;
    EXPECT_EQ(LE32(file, 16), 4u);   // one seek entry for 3 known bytes
    EXPECT_EQ(LE32(file, 20), 44u);  // stored header
    EXPECT_EQ(LE32(file, 32), 6u);   // terminating length: the WAV part
    EXPECT_EQ(Slice(file, 80, 44),
              Bytes(reinterpret_cast<uint8_t*>(&header), reinterpret_cast<uint8_t*>(&header) + 44));
    EXPECT_EQ(Slice(file, file.size() - 9, 9), trailer);
    uint8_t stored[16];
    std::memcpy(stored, file.data() + 36, 16);
    EXPECT_EQ(FileDigest(file, 6, 3), Md5Hex(stored));
}

// A length announced in advance bounds the seek table: input past its frames is refused with
// 6000 (what fits of the call that crosses the limit is kept), later calls take nothing, and
// Finish still completes the file with the frames that fit, then answers 6000 too.
TEST(EncoderFinish, InputBeyondTheAnnouncedLengthIsRefusedAndTheFileCompleted) {
    const int frameBytes = 73728 * 2;  // 16-bit mono at NORMAL
    Bytes pcm(size_t(frameBytes) * 3);
    uint32_t seed = 3;
    for (auto& b : pcm) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    const Bytes fits(pcm.begin(), pcm.begin() + 2 * frameBytes);
    for (const int threads : {1, 3}) {
        for (const int crossing : {0, 10, frameBytes}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, crossing by " + std::to_string(crossing));
            TestIO io;
            WAVEFORMATEX f = Format(44100, 16, 1);
            IAPECompress* c = CreateIAPECompress(nullptr, threads);
            ASSERT_EQ(c->StartEx(&io, &f, frameBytes + 2, COMPRESSION_LEVEL_NORMAL, nullptr, 0), 0);
            ASSERT_EQ(LE32(io.data, 16), 8u);  // two entries
            ASSERT_EQ(c->AddData(pcm.data(), 2 * frameBytes - 100), 0);
            if (crossing == 0) {
                ASSERT_EQ(c->AddData(pcm.data() + 2 * frameBytes - 100, 100), 0);
                EXPECT_EQ(c->AddData(pcm.data() + 2 * frameBytes, 2), ERROR_APE_COMPRESS_TOO_MUCH_DATA);
            } else {
                EXPECT_EQ(c->AddData(pcm.data() + 2 * frameBytes - 100, 100 + crossing),
                          ERROR_APE_COMPRESS_TOO_MUCH_DATA);
            }
            EXPECT_EQ(c->AddData(pcm.data(), 2), ERROR_UNDEFINED);
            EXPECT_EQ(c->Finish(nullptr, 0, 0), ERROR_APE_COMPRESS_TOO_MUCH_DATA);
            delete c;
            EXPECT_EQ(LE32(io.data, 52 + 12), 2u) << "total frames";
            EXPECT_EQ(LE32(io.data, 52 + 8), 73728u) << "final frame blocks";
            const codec_test::Decoded d = codec_test::DecodeBytes(io.data);
            EXPECT_EQ(d.error, 0);
            EXPECT_EQ(d.dataErrors, 0);
            EXPECT_TRUE(d.pcm == fits) << d.pcm.size() << " bytes decoded";
            EXPECT_EQ(FileDigest(io.data, 0, 0), Md5Hex(io.data.data() + 36));
        }
    }
}

// The caller moves the stream between calls (reads the file's head and tail, as a tag reader
// does, or leaves it anywhere): the file is the one written undisturbed, byte for byte, with
// one thread and with several.
TEST(EncoderStreamCalls, StreamMovedBetweenCallsWritesTheSameFile) {
    Bytes pcm(4 * (2 * 73728 + 5000));
    uint32_t seed = 11;
    for (auto& b : pcm) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    WAVEFORMATEX f = Format(44100, 16, 2);
    for (const int threads : {1, 3}) {
        const auto undisturbed = Encode(pcm, f, COMPRESSION_LEVEL_FAST, Mode::kStream, 0, threads);
        ASSERT_EQ(undisturbed.finishRc, 0);
        TestIO io;
        IAPECompress* c = CreateIAPECompress(nullptr, threads);
        ASSERT_EQ(c->StartEx(&io, &f, MAX_AUDIO_BYTES_UNKNOWN, COMPRESSION_LEVEL_FAST, nullptr,
                             CREATE_WAV_HEADER_ON_DECOMPRESSION),
                  0);
        uint8_t scratch[128];
        unsigned int got = 0;
        int k = 0;
        for (size_t pos = 0; pos < pcm.size(); pos += 30011, ++k) {
            ASSERT_EQ(c->AddData(pcm.data() + pos, int(std::min<size_t>(30011, pcm.size() - pos))), 0);
            switch (k % 3) {
                case 0:
                    io.Seek(0, CIO_SEEK_BEGIN);
                    io.Read(scratch, 32, &got);
                    break;
                case 1:
                    io.Seek(-128, CIO_SEEK_END);
                    io.Read(scratch, 128, &got);
                    break;
                default:
                    io.Seek(int(io.data.size() / 2), CIO_SEEK_BEGIN);
                    break;
            }
        }
        io.Seek(7, CIO_SEEK_BEGIN);
        ASSERT_EQ(c->Finish(nullptr, 0, 0), 0);
        delete c;
        EXPECT_TRUE(io.data == undisturbed.file) << threads << " threads";
    }
}

// The seek table's room: the blocks given before StartEx (exactly their frames), else the
// announced bytes, else the reserve of an unknown length. A one-block file given its length
// is a few hundred bytes and decodes.
TEST(EncoderSeekTable, SizedByTheGivenBlocksOrTheReserve) {
    struct Case {
        int bits, channels;
        int64_t blocks;  // -1: not given
        uint32_t entries;
    } cases[] = {
        {16, 2, 1, 1},     {24, 6, 1, 1},      {16, 2, 73728, 1},
        {16, 2, 73729, 2}, {16, 2, 0, 1},      {24, 2, INT32_MAX, 29128},
        {16, 2, -1, 7282}, {24, 6, -1, 58255},
    };
    for (const Case& c : cases) {
        TestIO io;
        WAVEFORMATEX f = Format(44100, c.bits, c.channels);
        IAPECompress* comp = CreateIAPECompress();
        if (c.blocks >= 0) {
            ASSERT_EQ(comp->SetMaxAudioBlocks(c.blocks), 0);
        }
        ASSERT_EQ(comp->StartEx(&io, &f, MAX_AUDIO_BYTES_UNKNOWN, COMPRESSION_LEVEL_NORMAL, nullptr, -1), 0);
        EXPECT_EQ(comp->SetMaxAudioBlocks(5), ERROR_UNDEFINED);
        EXPECT_EQ(LE32(io.data, 16), 4 * c.entries) << c.bits << "x" << c.channels << " " << c.blocks;
        if (c.blocks == 1) {
            Bytes pcm(f.nBlockAlign, 0x35);
            ASSERT_EQ(comp->AddData(pcm.data(), int(pcm.size())), 0);
            ASSERT_EQ(comp->Finish(nullptr, 0, 0), 0);
            EXPECT_LT(io.data.size(), 200u);
            CMemoryIO in(io.data);
            int error = -1;
            IAPEDecompress* d = CreateIAPEDecompressEx(&in, &error);
            ASSERT_NE(d, nullptr) << error;
            Bytes out(pcm.size() + 8);
            int got = 0;
            EXPECT_EQ(d->GetData(reinterpret_cast<char*>(out.data()), 2, &got), 0);
            EXPECT_EQ(got, 1);
            EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), out.begin()));
            delete d;
        }
        delete comp;
    }
    IAPECompress* comp = CreateIAPECompress();
    EXPECT_EQ(comp->SetMaxAudioBlocks(-1), ERROR_BAD_PARAMETER);
    EXPECT_EQ(comp->SetMaxAudioBlocks(int64_t(INT32_MAX) + 1), ERROR_BAD_PARAMETER);
    delete comp;
}

struct Refusal {
    const char* what;
    bool start;  // StartEx is the call under test; otherwise the calls that follow a good StartEx
    bool nullIO, nullFormat;
    int rate, bits, channels, blockAlign, level, headerBytes;
    bool nullHeader;
    int expected;
};

TEST(EncoderRefusals, BadArgumentsAndCallOrderGiveErrorCodesAndWriteNothing) {
    const Refusal cases[] = {
        {"null stream", true, true, false, 44100, 16, 2, 4, 2000, -1, true, ERROR_BAD_PARAMETER},
        {"null format", true, false, true, 44100, 16, 2, 4, 2000, -1, true, ERROR_BAD_PARAMETER},
        {"level 0", true, false, false, 44100, 16, 2, 4, 0, -1, true, ERROR_BAD_PARAMETER},
        {"level 1500", true, false, false, 44100, 16, 2, 4, 1500, -1, true, ERROR_BAD_PARAMETER},
        {"level 6000", true, false, false, 44100, 16, 2, 4, 6000, -1, true, ERROR_BAD_PARAMETER},
        {"no channels", true, false, false, 44100, 16, 0, 0, 2000, -1, true, ERROR_UNSUPPORTED_CHANNEL_COUNT},
        {"33 channels", true, false, false, 44100, 16, 33, 66, 2000, -1, true,
         ERROR_UNSUPPORTED_CHANNEL_COUNT},
        {"7 channels of 16 bits", true, false, false, 44100, 16, 7, 14, 2000, -1, true,
         ERROR_UNSUPPORTED_CHANNEL_COUNT},
        {"7 channels of 24 bits", true, false, false, 44100, 24, 7, 21, 2000, -1, true,
         ERROR_UNSUPPORTED_CHANNEL_COUNT},
        {"40-bit", true, false, false, 44100, 40, 2, 10, 2000, -1, true, ERROR_UNSUPPORTED_BIT_DEPTH},
        {"12-bit", true, false, false, 44100, 12, 2, 4, 2000, -1, true, ERROR_UNSUPPORTED_BIT_DEPTH},
        {"0-bit", true, false, false, 44100, 0, 1, 0, 2000, -1, true, ERROR_UNSUPPORTED_BIT_DEPTH},
        {"block align off", true, false, false, 44100, 16, 2, 2, 2000, -1, true, ERROR_BAD_PARAMETER},
        // Rates the header analysis refuses: no file is started that no decoder opens.
        {"0 Hz", true, false, false, 0, 16, 2, 4, 2000, -1, true, ERROR_BAD_PARAMETER},
        {"1000001 Hz", true, false, false, 1000001, 16, 2, 4, 2000, -1, true, ERROR_BAD_PARAMETER},
        {"0x7FFFFFFF Hz", true, false, false, 0x7FFFFFFF, 16, 2, 4, 2000, -1, true, ERROR_BAD_PARAMETER},
        {"header bytes without data", true, false, false, 44100, 16, 2, 4, 2000, 44, true,
         ERROR_BAD_PARAMETER},
        {"negative header bytes", true, false, false, 44100, 16, 2, 4, 2000, -2, true, ERROR_BAD_PARAMETER},
    };
    for (const auto& r : cases) {
        TestIO io;
        WAVEFORMATEX f = Format(r.rate, r.bits, r.channels);
        f.nBlockAlign = WORD(r.blockAlign);
        const uint8_t header[44] = {};
        IAPECompress* c = CreateIAPECompress();
        EXPECT_EQ(c->StartEx(r.nullIO ? nullptr : &io, r.nullFormat ? nullptr : &f, MAX_AUDIO_BYTES_UNKNOWN,
                             r.level, r.nullHeader ? nullptr : header, r.headerBytes),
                  r.expected)
            << r.what;
        EXPECT_TRUE(io.log.empty()) << r.what;
        // The object stays unstarted.
        uint8_t pcm[4] = {};
        EXPECT_EQ(c->AddData(pcm, 4), ERROR_INSUFFICIENT_MEMORY) << r.what;
        EXPECT_NE(c->Finish(nullptr, 0, 0), 0) << r.what;
        EXPECT_TRUE(io.log.empty()) << r.what;
        delete c;
    }
}

TEST(EncoderRefusals, CallsOutOfOrder) {
    uint8_t pcm[8] = {};
    {
        IAPECompress* c = CreateIAPECompress();
        EXPECT_EQ(c->AddData(pcm, 4), ERROR_INSUFFICIENT_MEMORY) << "AddData before StartEx";
        EXPECT_EQ(c->Finish(nullptr, 0, 0), ERROR_INSUFFICIENT_MEMORY) << "Finish before StartEx";
        delete c;
    }
    TestIO io;
    WAVEFORMATEX f = Format(44100, 16, 2);
    IAPECompress* c = CreateIAPECompress();
    ASSERT_EQ(c->StartEx(&io, &f, MAX_AUDIO_BYTES_UNKNOWN, 2000, nullptr, -1), 0);
    EXPECT_NE(c->StartEx(&io, &f, MAX_AUDIO_BYTES_UNKNOWN, 2000, nullptr, -1), 0) << "second StartEx";
    EXPECT_EQ(c->AddData(nullptr, 4), ERROR_BAD_PARAMETER) << "null data";
    EXPECT_EQ(c->AddData(pcm, -1), ERROR_BAD_PARAMETER) << "negative count";
    EXPECT_EQ(c->AddData(pcm, 8), 0);
    EXPECT_EQ(c->Finish(pcm, 2, 3), ERROR_BAD_PARAMETER) << "WAV part larger than the trailer";
    EXPECT_EQ(c->Finish(nullptr, 0, 1), ERROR_BAD_PARAMETER) << "WAV part without a trailer";
    EXPECT_EQ(c->Finish(nullptr, 0, 0), 0);
    EXPECT_NE(c->AddData(pcm, 4), 0) << "AddData after Finish";
    EXPECT_NE(c->Finish(nullptr, 0, 0), 0) << "second Finish";
    delete c;
    // A length shorter than one block leaves no room for any frame.
    IAPECompress* d = CreateIAPECompress();
    TestIO io2;
    EXPECT_EQ(d->StartEx(&io2, &f, 3, 2000, nullptr, -1), ERROR_BAD_PARAMETER);
    EXPECT_TRUE(io2.log.empty());
    delete d;
}

// A stream that fails at its n-th call, for every n that the whole job reaches: StartEx,
// AddData (frames written in the middle) and Finish (trailer, read-back and rewrite). Some
// call must report an error, nothing crashes or leaks, and no call after the failure is a
// success that would claim a finished file.
TEST(EncoderFailingStream, EveryCallFailingOnceGivesAnErrorCode) {
    Bytes pcm(4 * 73728 * 2 + 400);
    uint32_t seed = 7;
    for (auto& b : pcm) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    uint8_t trailer[4] = {1, 2, 3, 4};
    auto run = [&](int failAt, int* calls) {
        TestIO io;
        io.failAt = failAt;
        WAVEFORMATEX f = Format(44100, 16, 2);
        WAVE_HEADER header;
        FillWaveHeader(&header, int(pcm.size()), &f, 4);
        IAPECompress* c = CreateIAPECompress();
        int rc = c->StartEx(&io, &f, MAX_AUDIO_BYTES_UNKNOWN, COMPRESSION_LEVEL_FAST, &header, 44);
        for (size_t pos = 0; rc == 0 && pos < pcm.size(); pos += 100000)
            rc = c->AddData(pcm.data() + pos, int(std::min<size_t>(100000, pcm.size() - pos)));
        if (rc == 0) rc = c->Finish(trailer, 4, 4);
        delete c;
        *calls = io.calls;
        return rc;
    };
    int total = 0;
    ASSERT_EQ(run(0, &total), 0);
    ASSERT_GT(total, 15);
    for (int n = 1; n <= total; ++n) {
        int calls = 0;
        EXPECT_NE(run(n, &calls), 0) << "failure at call " << n << " of " << total;
    }
}
}  // namespace
