// The worked checks of the format description: small files given byte by byte, their
// analysis, their decoded PCM, the residuals the range decoder reads from them, the
// frame-positioning arithmetic, the tagged variants and the corrupt-frame behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec/entropy/range_decoder.h"
#include "codec/entropy/residual_decoder.h"
#include "codec/entropy/stream_reader.h"
#include "codec_io/file_io.h"
#include "codec_io/memory_io.h"
#include "tests/codec/decode_helpers.h"
#include "tests/support/vectors.h"

namespace {

// Reads two digits at a time and skips spaces between pairs, so a pair must not be split by a
// space. The loop needs two characters left: a trailing space ends it without harm, and a lone
// last digit is dropped. std::stoi throws where a pair does not start with a hex digit.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Overwrites four bytes in place, lowest first, and never grows the vector, so at + 4 must not
// pass its end. 29204 (0x7214) is written as 14 72 00 00.
void PutLe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// Descriptor + header bytes, a seek table of `entries` entries (entry 0 = `first`), then the
// frame data.
std::vector<uint8_t> File(const std::string& descriptorAndHeader, size_t entries, uint32_t first,
                          const std::vector<uint8_t>& frameData) {
    std::vector<uint8_t> f = Hex(descriptorAndHeader);
    // 52 bytes of descriptor and 24 of header. The position of the seek table, and so of the frame
    // data, follows from this sum.
    EXPECT_EQ(f.size(), 76u);
    const size_t table = f.size();
    // Only entry 0 is filled in afterwards; the others stay zero. With 7282 entries the frame data
    // starts at 76 + 4 * 7282 = 29204, which is why the stereo files pass 29204 as the first
    // entry.
    f.resize(table + 4 * entries, 0);
    PutLe32(f, table, first);
    f.insert(f.end(), frameData.begin(), frameData.end());
    return f;
}

// 6.1: 1000 silent blocks of 16-bit stereo at the normal level.
std::vector<uint8_t> SilentFile() {
    return File(
        "4d 41 43 20 96 0f 00 00 34 00 00 00 18 00 00 00 c8 71 00 00 00 00 00 00 10 00 00 00 "
        "00 00 00 00 00 00 00 00 7f ab ff ef 6f b1 89 43 d2 5d 32 ee c4 e1 43 a0 "
        "d0 07 20 00 00 20 01 00 e8 03 00 00 01 00 00 00 10 00 02 00 44 ac 00 00",
        7282, 29204, Hex("df c9 45 9d 07 00 00 00 00 00 01 00 00 00 00 00"));
}

// 6.3: eight blocks of 16-bit stereo at the fast level.
std::vector<uint8_t> EightBlockFile() {
    // The 48 bytes of frame data are the frame word followed by the range coder's bytes, all
    // stored word-reversed. The compression level is 1000 (e8 03) where the silent file has 2000
    // (d0 07).
    return File(
        "4d 41 43 20 96 0f 00 00 34 00 00 00 18 00 00 00 c8 71 00 00 00 00 00 00 30 00 00 00 "
        "00 00 00 00 00 00 00 00 e3 86 ca 52 e6 f7 62 c9 dd 4f 45 a0 f5 ae d8 de "
        "e8 03 20 00 00 20 01 00 08 00 00 00 01 00 00 00 10 00 02 00 44 ac 00 00",
        7282, 29204,
        Hex("3b 7d ec 6d 42 26 00 00 d2 17 e6 b6 9f 05 0b 97 1e 5f 90 62 2a 00 76 62 62 2a 71 90 "
            "02 00 4a d8 a3 ad 45 01 99 0e a7 a4 00 00 00 80 00 00 00 00"));
}

// 6.4: twelve samples of 16-bit mono at the normal level; the file's frame data is the stream
// word-reversed, with two zero bytes of padding.
std::vector<uint8_t> TwelveSampleFile() {
    std::vector<uint8_t> stream =
        Hex("3f 60 0d d6 00 00 20 f2 0c f1 af 45 0f 08 93 b9 b9 9a 54 00 01 3a d3 f9 "
            "1d 6d 97 22 89 24 b4 70 45 04 be 3c 6e d8 2e 00 00 00");
    // The text above gives 42 bytes. Rounding up to 44 makes whole words, which the reversal below
    // needs.
    stream.resize(44, 0);
    std::vector<uint8_t> data(44);
    // Reverses each group of four: the stream's first word 3f 60 0d d6 is stored as d6 0d 60 3f.
    for (size_t i = 0; i < 44; i += 4)
        for (int j = 0; j < 4; ++j) data[i + j] = stream[i + 3 - j];
    std::vector<uint8_t> head =
        Hex("4d 41 43 20 96 0f 00 00 34 00 00 00 18 00 00 00 90 e3 00 00 00 00 00 00 2c 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "d0 07 20 00 00 20 01 00 0c 00 00 00 01 00 00 00 10 00 01 00 44 ac 00 00");
    std::string hex;
    // File takes hex text, so the bytes are printed back to it. Four chars hold two digits, the
    // space and the terminator; the space left after the last byte is ignored by Hex.
    for (uint8_t b : head) {
        char t[4];
        snprintf(t, sizeof(t), "%02x ", b);
        hex += t;
    }
    return File(hex, 14564, 58332, data);
}

TEST(WorkedChecks, SilentFrameFile) {
    const std::vector<uint8_t> file = SilentFile();
    ASSERT_EQ(file.size(), 29220u);
    CMemoryIO io(file);
    APE_FILE_INFO info;
    CAPEHeader header(&io);
    ASSERT_EQ(header.Analyze(&info), 0);
    EXPECT_EQ(info.nVersion, 3990);
    EXPECT_EQ(info.nCompressionLevel, 2000);
    EXPECT_EQ(info.nFormatFlags, 32);
    EXPECT_EQ(info.nBlocksPerFrame, 73728);
    EXPECT_EQ(info.nFinalFrameBlocks, 1000);
    EXPECT_EQ(info.nTotalFrames, 1);
    // With a single frame the total is just the final frame's 1000 blocks, not a multiple of the
    // 73728 blocks per frame.
    EXPECT_EQ(info.nTotalBlocks, 1000);
    EXPECT_EQ(info.nSeekTableElements, 7282);
    EXPECT_EQ(info.spSeekByteTable[0], 29204u);
    EXPECT_EQ(info.nWAVHeaderBytes, 44);
    // 1000 blocks of 2 channels of 2 bytes; the 44 bytes of WAV header bring the total to 4044.
    EXPECT_EQ(info.nWAVDataBytes, 4000);
    EXPECT_EQ(info.nWAVTotalBytes, 4044);
    // 44100 * 16 * 2 / 1000 = 1411.2, truncated.
    EXPECT_EQ(info.nDecompressedBitrate, 1411);
    // 1000 blocks at 44100 Hz last 22.67 ms, truncated to 22. The average bitrate below agrees
    // with this truncated length: 29220 * 8 / 22 = 10625.
    EXPECT_EQ(info.nLengthMS, 22);
    EXPECT_EQ(info.nAverageBitrate, 10625);
    // Analyze leaves the input just past the seek table, on the first byte of frame data.
    EXPECT_EQ(io.GetPosition(), 29204);

    const codec_test::Decoded d = codec_test::DecodeBytes(file);
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.dataErrors, 0);
    EXPECT_EQ(d.pcm, std::vector<uint8_t>(4000, 0));
}

// The header here still gives 73728 final frame blocks but a frame count of 0, so the total must
// come out as 0 and not be taken from the final frame's field.
TEST(WorkedChecks, EmptyStream) {
    const std::vector<uint8_t> file = File(
        "4d 41 43 20 96 0f 00 00 34 00 00 00 18 00 00 00 c8 71 00 00 00 00 00 00 "
        "04 00 00 00 00 00 00 00 00 00 00 00 47 30 f9 04 bc 13 8a 69 e3 3c 3a bb 00 40 d7 43 "
        "d0 07 20 00 00 20 01 00 00 20 01 00 00 00 00 00 10 00 02 00 44 ac 00 00",
        7282, 0, std::vector<uint8_t>(4, 0));
    ASSERT_EQ(file.size(), 29208u);
    CMemoryIO io(file);
    // Starts at a value other than success, so the check below shows that the call really wrote 0.
    // The same goes for got.
    int error = -1;
    std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, &error));
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(dec->GetInfo(APE_INFO_TOTAL_BLOCKS), 0);
    EXPECT_EQ(dec->GetInfo(APE_INFO_TOTAL_FRAMES), 0);
    char buf[64];
    int got = -1;
    EXPECT_EQ(dec->GetData(buf, 16, &got), 0);
    EXPECT_EQ(got, 0);
    // Seeking past the end of an empty stream is expected to succeed, and the read after it still
    // succeeds with no blocks.
    EXPECT_EQ(dec->Seek(100), 0);
    EXPECT_EQ(dec->GetData(buf, 16, &got), 0);
    EXPECT_EQ(got, 0);
}

TEST(WorkedChecks, EightBlocksWithOverflowSymbols) {
    const std::vector<uint8_t> file = EightBlockFile();
    ASSERT_EQ(file.size(), 29252u);
    const codec_test::Decoded d = codec_test::DecodeBytes(file, 3);
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.dataErrors, 0);
    // 32 bytes for eight blocks of 4. Blocks 6 and 7 set the two channels to opposite extremes (ff
    // 7f against 00 80, then swapped), so the difference between channels no longer fits 16 bits.
    EXPECT_EQ(d.pcm,
              Hex("01 00 02 00 03 00 04 00 fb ff fa ff 64 00 9c ff 00 00 00 00 ff 7f 00 80 00 80 ff 7f "
                  "07 00 07 00"));

    // The residuals as the range decoder reads them, Y then X per block.
    CMemoryIO io(file);
    // The reader counts its offsets from 29204, the start of the frame data, not from the start of
    // the file.
    StreamReader reader(&io, 29204, uint32_t(file.size()));
    ASSERT_EQ(reader.SeekTo(4), 0);  // past the frame word (no special word)
    RangeDecoder rc(&reader);
    rc.Start();
    // Each channel keeps its own residual state, while both draw from the one range decoder.
    ResidualDecoder x, y;
    x.Reset();
    y.Reset();
    const int expected[16] = {1, 1, 1, 3, -1, -8, -198, 12, 326, -7, -65746, 36, 172408, 157, -175667, -54};
    // Even i is Y and odd i is X. The order is part of the format: both channels share one coded
    // stream, so reading X first would decode different symbols with the wrong state.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ((i % 2 ? x : y).Decode3990(rc), expected[i]) << "residual " << i + 1;
    EXPECT_FALSE(rc.Corrupt());
    // The frame ends exactly at the end of the 44 stream bytes.
    rc.Finish();
    // The offset includes the 4 bytes skipped by SeekTo, so of the 48 bytes of frame data the last
    // four, all zero, lie beyond the frame.
    EXPECT_EQ(reader.Offset(), 44u);
}

TEST(WorkedChecks, TwelveMonoSamplesThroughTheNNStage) {
    const std::vector<uint8_t> file = TwelveSampleFile();
    ASSERT_EQ(file.size(), 58376u);
    const codec_test::Decoded d = codec_test::DecodeBytes(file);
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.dataErrors, 0);
    // As samples: 0, 1000, -1000, 5, 20000, -20000, 3, -3, 0, 0, 12345, -1. The large jumps give
    // residuals outside the 16-bit range, such as -51358 below.
    EXPECT_EQ(d.pcm, Hex("00 00 e8 03 18 fc 05 00 20 4e e0 b1 03 00 fd ff 00 00 00 00 39 30 ff ff"));

    CMemoryIO io(file);
    StreamReader reader(&io, 58332, uint32_t(file.size()));
    ASSERT_EQ(reader.SeekTo(4), 0);
    RangeDecoder rc(&reader);
    rc.Start();
    // Mono has one channel, so one residual decoder takes every value in sequence.
    ResidualDecoder x;
    x.Reset();
    const int expected[12] = {0,     1000,   -2629, 2646,  18447, -51358,
                              52252, -31620, 16060, -6364, 13687, -18982};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(x.Decode3990(rc), expected[i]) << "residual " << i;
}

// A CIO over bytes that records where it was asked to seek.
class RecordingIO : public CMemoryIO {
public:
    using CMemoryIO::CMemoryIO;
    // Keeps only absolute seeks, whose distance is a file position, then passes every seek on so
    // that reads still work.
    int Seek64(int64_t distance, unsigned int mode) override {
        if (mode == CIO_SEEK_BEGIN) seeks.push_back(distance);
        return CMemoryIO::Seek64(distance, mode);
    }
    std::vector<int64_t> seeks;
};

TEST(WorkedChecks, FramesStartInsideWords) {
    // Seek entries 29204, 186137, 343094: frames 1 and 2 start 1 and 2 bytes into a word.
    std::vector<uint8_t> data(400000);
    // Neighbouring bytes differ, as 7 is odd and the pattern repeats only after 256 bytes, so
    // reading the wrong byte of a word shows up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    RecordingIO io(data);
    StreamReader reader(&io, 29204, uint32_t(data.size()));
    struct Case {
        uint32_t entry;
        int fileOffset;
        int skip;
    } cases[] = {{186137, 186136, 1}, {343094, 343092, 2}, {29204, 29204, 0}};
    // For entry 186137 the distance from 29204 is 156933 = 4 * 39233 + 1. The reader must
    // therefore seek to the word at 186136 and drop one byte, making the next stream byte
    // data[186136 + 3 - 1].
    for (const Case& c : cases) {
        // Without this seeks[0] would still be the position from an earlier case.
        io.seeks.clear();
        ASSERT_EQ(reader.SeekTo(c.entry - 29204), 0);
        ASSERT_FALSE(io.seeks.empty());
        EXPECT_EQ(io.seeks[0], c.fileOffset);
        // The next stream byte is file byte word + 3 - skip (each word read most significant
        // byte first).
        EXPECT_EQ(reader.Next(), data[size_t(c.fileOffset) + 3 - c.skip]);
        // The offset counts stream bytes from the requested position, not from the word boundary
        // the reader had to seek to; the 1 is the byte just read.
        EXPECT_EQ(reader.Offset(), uint64_t(c.entry - 29204 + 1));
    }
}

// 6.6: the silent file with tags and leading junk.
struct TagCase {
    const char* name;
    // Expected results for one variant; lastFrameBytes is for frame 0, the only frame.
    int apeTotal, averageBitrate, junk, lastFrameBytes;
};

// Header, one 19-byte field and footer: 32 + 19 + 32 = 83 bytes, the figure the expected sizes
// below build on.
std::vector<uint8_t> ApeTag() {
    std::vector<uint8_t> field = {9,   0,   0,   0, 0,   0,   0,   0,   'T', 'i',
                                  't', 'l', 'e', 0, 'S', 'o', 'n', 'g', 'X'};
    EXPECT_EQ(field.size(), 19u);
    auto block = [&](bool isHeader) {
        std::vector<uint8_t> b(32, 0);
        std::memcpy(b.data(), "APETAGEX", 8);
        PutLe32(b, 8, 2000);
        PutLe32(b, 12, 19 + 32);
        // The tag's size field covers the fields and the footer but not the header, hence 51 and
        // not 83.
        PutLe32(b, 16, 1);
        // Bit 31 says the tag has a header and is set in both blocks; bit 29 marks the block that
        // is the header itself.
        PutLe32(b, 20, 0x80000000u | (isHeader ? 0x20000000u : 0));
        return b;
    };
    std::vector<uint8_t> tag = block(true);
    tag.insert(tag.end(), field.begin(), field.end());
    std::vector<uint8_t> footer = block(false);
    tag.insert(tag.end(), footer.begin(), footer.end());
    return tag;
}

// An ID3v1 tag is 128 bytes at the very end of the file, recognised by the letters TAG at its
// start.
std::vector<uint8_t> Id3v1() {
    std::vector<uint8_t> t(128, ' ');
    t[0] = 'T', t[1] = 'A', t[2] = 'G';
    return t;
}

TEST(WorkedChecks, TaggedVariants) {
    const std::vector<uint8_t> plain = SilentFile();
    std::vector<std::pair<TagCase, std::vector<uint8_t>>> variants;
    variants.push_back({{"plain", 29220, 10625, 0, 16}, plain});
    std::vector<uint8_t> f = plain;
    const std::vector<uint8_t> ape = ApeTag(), id3 = Id3v1();
    f.insert(f.end(), ape.begin(), ape.end());
    variants.push_back({{"APE tag", 29303, 10655, 0, 16}, f});
    f = plain;
    f.insert(f.end(), id3.begin(), id3.end());
    variants.push_back({{"ID3v1", 29348, 10672, 0, 16}, f});
    f = plain;
    f.insert(f.end(), ape.begin(), ape.end());
    f.insert(f.end(), id3.begin(), id3.end());
    // Here the ID3v1 tag is last, and only its 128 bytes are left out of the frame. The 83 bytes
    // of the APE tag before it stay counted in the last frame, giving 99.
    variants.push_back({{"APE tag then ID3v1", 29431, 10702, 0, 16 + 83}, f});
    // The last header byte declares a body of 20 bytes. With the 10-byte header and the 5 zero
    // bytes of padding, which the declared size leaves out, the junk comes to 35 bytes.
    std::vector<uint8_t> id3v2 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
    for (int i = 0; i < 20; ++i) id3v2.push_back(uint8_t(i + 1));
    for (int i = 0; i < 5; ++i) id3v2.push_back(0);
    f = id3v2;
    f.insert(f.end(), plain.begin(), plain.end());
    variants.push_back({{"ID3v2 in front", 29255, 10638, 35, 16}, f});

    for (const auto& v : variants) {
        SCOPED_TRACE(v.first.name);
        CMemoryIO io(v.second);
        APE_FILE_INFO info;
        CAPEHeader header(&io);
        ASSERT_EQ(header.Analyze(&info), 0);
        EXPECT_EQ(info.nAPETotalBytes, v.first.apeTotal);
        EXPECT_EQ(info.nLengthMS, 22);
        EXPECT_EQ(info.nAverageBitrate, v.first.averageBitrate);
        EXPECT_EQ(info.nJunkHeaderBytes, v.first.junk);
        EXPECT_EQ(info.nTotalBlocks, 1000);
        EXPECT_EQ(info.nDecompressedBitrate, 1411);
        EXPECT_EQ(info.nWAVHeaderBytes, 44);
        EXPECT_EQ(info.nWAVDataBytes, 4000);
        EXPECT_EQ(info.nWAVTotalBytes, 4044);
        EXPECT_EQ(info.nSeekTableElements, 7282);

        // Analyze has moved the shared input, so it is rewound before a second object parses it.
        io.Seek(0, CIO_SEEK_BEGIN);
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io));
        ASSERT_NE(dec, nullptr);
        // The last frame's byte count excludes exactly the tag bytes the decoder detects.
        EXPECT_EQ(dec->GetInfo(APE_INFO_FRAME_BYTES, 0), v.first.lastFrameBytes);
        // The table in the file still says 29204; the reported position must add the junk in
        // front.
        EXPECT_EQ(dec->GetInfo(APE_INFO_SEEK_BYTE, 0), 29204 + v.first.junk);
        // Filled with ones so that an untouched buffer cannot pass for decoded silence.
        std::vector<char> pcm(4000, 1);
        int got = 0;
        EXPECT_EQ(dec->GetData(pcm.data(), 1000, &got), 0);
        EXPECT_EQ(got, 1000);
        EXPECT_EQ(std::vector<char>(pcm.begin(), pcm.end()), std::vector<char>(4000, 0));
    }
}

TEST(WorkedChecks, SynthesisedHeaderAndTerminatingCorrection) {
    // The descriptor claims 200 terminating bytes while only 100 follow the frame data.
    std::vector<uint8_t> file = SilentFile();
    // Offset 32 of the descriptor is its count of terminating bytes.
    PutLe32(file, 32, 200);
    file.insert(file.end(), 100, 0x55);
    CMemoryIO io(file);
    APE_FILE_INFO info;
    CAPEHeader header(&io);
    ASSERT_EQ(header.Analyze(&info), 0);
    // The header analysis reports the claim as it stands; the decoder, below, gives the 100 bytes
    // really present.
    EXPECT_EQ(info.nWAVTerminatingBytes, 200);
    io.Seek(0, CIO_SEEK_BEGIN);
    std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io));
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->GetInfo(APE_INFO_WAV_TERMINATING_BYTES), 100);
    std::vector<uint8_t> tail(100);
    EXPECT_EQ(dec->GetInfo(APE_INFO_WAV_TERMINATING_DATA, reinterpret_cast<intptr_t>(tail.data()), 100), 0);
    EXPECT_EQ(tail, std::vector<uint8_t>(100, 0x55));
    // The synthesised WAV header of a flag-32 file.
    uint8_t wav[44];
    EXPECT_EQ(dec->GetInfo(APE_INFO_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(wav), 44), 0);
    EXPECT_EQ(0, std::memcmp(wav, "RIFF", 4));
    // The RIFF size is everything after its own 8 bytes: 36 more of header, 4000 of audio and the
    // corrected 100 of tail. The sum 4136 fits in the two low bytes read here.
    EXPECT_EQ(wav[4] | wav[5] << 8, 4000 + 36 + 100);
    EXPECT_EQ(0, std::memcmp(wav + 36, "data", 4));
    EXPECT_EQ(wav[40] | wav[41] << 8, 4000);
    // Reading the terminating data does not disturb decoding.
    std::vector<char> pcm(4000, 1);
    int got = 0;
    EXPECT_EQ(dec->GetData(pcm.data(), 1000, &got), 0);
    EXPECT_EQ(got, 1000);
    EXPECT_EQ(std::vector<char>(pcm.begin(), pcm.end()), std::vector<char>(4000, 0));
}

// 6.7: a damaged byte inside a frame silences exactly that frame, once reported.
struct CorruptCase {
    const char* file;
    int frame;
    // The value expected in every byte of the silenced frame; the 8-bit case uses 0x7F, near the
    // middle of unsigned samples, where the others use 0.
    uint8_t silence;
};

TEST(WorkedChecks, CorruptFrameBecomesSilence) {
    REQUIRE_VECTORS("");
    const CorruptCase cases[] = {{"music-s16-44100-2ch-c2000-len369640.ape", 1, 0x00},
                                 {"music-s16-44100-2ch-c2000-len369640.ape", 5, 0x00},
                                 {"music-u8-22050-2ch-c2000.ape", 1, 0x7F},
                                 {"music-s24-48000-2ch-c2000.ape", 0, 0x00},
                                 {"music-s16-44100-1ch-c2000.ape", 1, 0x00}};
    for (const CorruptCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " frame " + std::to_string(c.frame));
        std::vector<uint8_t> file;
        ASSERT_TRUE(testsupport::ReadFile(testsupport::VectorsDir("") + "/" + c.file, &file));
        const codec_test::Decoded clean = codec_test::DecodeBytes(file);
        // The clean decode is the reference for the frames around the damage, so it must itself be
        // free of errors.
        ASSERT_EQ(clean.dataErrors, 0);
        CMemoryIO probe(file);
        std::unique_ptr<IAPEDecompress> info(CreateIAPEDecompressEx(&probe));
        ASSERT_NE(info, nullptr);
        const int frames = int(info->GetInfo(APE_INFO_TOTAL_FRAMES));
        ASSERT_LT(c.frame, frames);
        const int align = int(info->GetInfo(APE_INFO_BLOCK_ALIGN));
        const int bpf = int(info->GetInfo(APE_INFO_BLOCKS_PER_FRAME));
        // The frame's place is taken from the undamaged file, before the byte is changed.
        const int start = int(info->GetInfo(APE_INFO_SEEK_BYTE, c.frame));
        const int bytes = int(info->GetInfo(APE_INFO_FRAME_BYTES, c.frame));
        // XOR with a nonzero mask always changes the byte, and the middle of the frame keeps the
        // damage away from the neighbouring frames.
        file[size_t(start + bytes / 2)] ^= 0x5A;

        const codec_test::Decoded d = codec_test::DecodeBytes(file, 4096);
        EXPECT_EQ(d.error, 0);
        EXPECT_EQ(d.dataErrors, 1);
        EXPECT_EQ(d.firstDataError, ERROR_INVALID_CHECKSUM);
        // Must hold before the comparisons below, which index both buffers by the same sizes.
        ASSERT_EQ(d.pcm.size(), clean.pcm.size());
        // Frame number times blocks per frame times bytes per block: with 73728 blocks of 4 bytes,
        // frame 1 begins at byte 294912.
        const size_t from = size_t(c.frame) * bpf * align;
        // The last frame can be shorter than the rest, so the end is held to the decoded size.
        const size_t to = std::min(d.pcm.size(), size_t(c.frame + 1) * bpf * align);
        EXPECT_EQ(0, std::memcmp(d.pcm.data(), clean.pcm.data(), from));
        EXPECT_EQ(std::vector<uint8_t>(d.pcm.begin() + from, d.pcm.begin() + to),
                  std::vector<uint8_t>(to - from, c.silence));
        // If the damaged frame is the last one, to equals the size and this compares nothing.
        EXPECT_EQ(0, std::memcmp(d.pcm.data() + to, clean.pcm.data() + to, d.pcm.size() - to));
    }
}

}  // namespace
