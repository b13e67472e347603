// The reference vectors: every file decodes to its PCM digest, sequentially and through
// seeks to random blocks; header analysis and GetInfo give what the manifest says.
#include "tests/support/vectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codec/ape_sdk.h"
#include "codec_io/file_io.h"
#include "tests/codec/decode_helpers.h"

namespace {
using codec_test::Decoded;

// A digest only says right or wrong, so the error code, the data error count and the length are
// checked before it; together they tell a failed, damaged or short decode from one with wrong
// samples.
TEST(Vectors, EveryFileDecodesToItsDigest) {
    REQUIRE_VECTORS("");
    const auto entries = testsupport::LoadManifest("");
    // Without this an empty manifest would run the loop zero times and pass.
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) {
        CFileIO io;
        ASSERT_EQ(io.OpenUtf8(e.path), 0) << e.file;
        const Decoded d = codec_test::DecodeAll(&io, 4410);
        ASSERT_EQ(d.error, 0) << e.file;
        EXPECT_EQ(d.dataErrors, 0) << e.file;
        // Blocks times channels times bytes per sample: 1000 blocks of 16-bit stereo must give
        // 1000 * 2 * 2 = 4000 bytes.
        EXPECT_EQ(int64_t(d.pcm.size()), e.total_blocks * e.channels * (e.bits / 8)) << e.file;
        EXPECT_EQ(codec_test::Md5Hex(d.pcm), e.pcm_md5) << e.file;
    }
}

// Checks the same facts by two routes: the header analysis against the manifest, then a
// decompressor's GetInfo against the manifest and the analysis. Both work on one stream, so its
// position matters between them.
TEST(Vectors, AnalysisAndInfoMatchTheManifest) {
    REQUIRE_VECTORS("");
    for (const auto& e : testsupport::LoadManifest("")) {
        SCOPED_TRACE(e.file);
        CFileIO io;
        ASSERT_EQ(io.OpenUtf8(e.path), 0);
        APE_FILE_INFO info;
        CAPEHeader header(&io);
        ASSERT_EQ(header.Analyze(&info), 0);
        EXPECT_EQ(info.nVersion, e.file_version);
        EXPECT_EQ(info.nCompressionLevel, e.header_level);
        EXPECT_EQ(info.nFormatFlags, e.format_flags);
        EXPECT_EQ(info.nBitsPerSample, e.bits);
        EXPECT_EQ(info.nChannels, e.channels);
        EXPECT_EQ(info.nSampleRate, e.rate);
        EXPECT_EQ(info.nTotalBlocks, e.total_blocks);
        EXPECT_EQ(info.nBlocksPerFrame, e.blocks_per_frame);
        EXPECT_EQ(info.nTotalFrames, e.total_frames);
        EXPECT_EQ(info.nFinalFrameBlocks, e.final_frame_blocks);
        EXPECT_EQ(info.nSeekTableElements, e.seek_table_entries);
        EXPECT_EQ(info.nAPETotalBytes, e.bytes);
        EXPECT_EQ(info.nBlockAlign, e.channels * e.bits / 8);
        // Format flag 32 marks a file that stores no WAV header; the analysis then reports 44, the
        // size of the header that gets synthesised. Other files report the stored size.
        EXPECT_EQ(info.nWAVHeaderBytes, e.format_flags == 32 ? 44 : e.wav_header_bytes_stored);
        EXPECT_EQ(info.nWAVDataBytes, e.total_blocks * e.channels * e.bits / 8);
        // The length is cut, not rounded: 1000 blocks at 44100 Hz last 22.67 ms and give 22.
        EXPECT_EQ(info.nLengthMS, int(double(e.total_blocks) * 1000.0 / e.rate));
        EXPECT_EQ(info.nJunkHeaderBytes, 0);
        ASSERT_NE(info.spAPEDescriptor, nullptr);
        std::string md5;
        // The 16 digest bytes sit at offset 36 of the descriptor. They become 32 lower-case hex
        // digits, a byte such as 0x0a giving "0a", to match the manifest's text form.
        for (int i = 0; i < 16; ++i) {
            char hex[3];
            snprintf(hex, sizeof(hex), "%02x", info.spAPEDescriptor[36 + i]);
            md5 += hex;
        }
        EXPECT_EQ(md5, e.file_md5);
        // The stream is left after the seek table and stored header.
        EXPECT_EQ(io.GetPosition(), 52 + 24 + 4 * e.seek_table_entries + (e.format_flags == 32 ? 0 : 44));

        // Analyze left the stream behind the seek table, and the decompressor has to find the file
        // from its start.
        io.Seek(0, CIO_SEEK_BEGIN);
        // Starts at -1 so that the 0 expected below proves the creator wrote it.
        int error = -1;
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, &error));
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(dec->GetInfo(APE_INFO_FILE_VERSION), e.file_version);
        EXPECT_EQ(dec->GetInfo(APE_INFO_BLOCK_ALIGN), e.channels * e.bits / 8);
        EXPECT_EQ(dec->GetInfo(APE_INFO_TOTAL_BLOCKS), e.total_blocks);
        EXPECT_EQ(dec->GetInfo(APE_INFO_AVERAGE_BITRATE), info.nAverageBitrate);
        // A file shorter than one millisecond has length 0, which would make the expected bitrate
        // a division by zero.
        if (info.nLengthMS > 0) {
            EXPECT_EQ(dec->GetInfo(APE_INFO_AVERAGE_BITRATE), int(double(e.bytes) * 8.0 / info.nLengthMS));
        }
        WAVEFORMATEX wfx;
        // Filled with 0xAB so that a field GetInfo leaves unwritten fails its comparison, the zero
        // cbSize included.
        std::memset(&wfx, 0xAB, sizeof(wfx));
        EXPECT_EQ(dec->GetInfo(APE_INFO_WAVEFORMATEX, reinterpret_cast<intptr_t>(&wfx)), 0);
        EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wfx.nChannels, e.channels);
        EXPECT_EQ(int(wfx.nSamplesPerSec), e.rate);
        EXPECT_EQ(wfx.wBitsPerSample, e.bits);
        EXPECT_EQ(wfx.nBlockAlign, e.channels * e.bits / 8);
        EXPECT_EQ(int(wfx.nAvgBytesPerSec), e.rate * e.channels * e.bits / 8);
        EXPECT_EQ(wfx.cbSize, 0);
        // A number that names no field answers -1.
        EXPECT_EQ(dec->GetInfo(APE_DECOMPRESS_FIELDS(4242)), -1);
    }
}

// Seeks to random blocks (and to the edges) give exactly the blocks of a straight decode.
TEST(Vectors, SeekIsSampleExact) {
    REQUIRE_VECTORS("");
    // The fixed seed makes the targets repeat from run to run. One generator serves all files, so
    // adding or reordering manifest entries changes the random targets of the files after them.
    std::mt19937 rng(20240611);
    for (const auto& e : testsupport::LoadManifest("")) {
        SCOPED_TRACE(e.file);
        // The long silent file adds nothing here but time.
        if (e.total_blocks > 2000000) continue;
        CFileIO io;
        ASSERT_EQ(io.OpenUtf8(e.path), 0);
        const Decoded whole = codec_test::DecodeAll(&io);
        ASSERT_EQ(whole.error, 0);
        io.Seek(0, CIO_SEEK_BEGIN);
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io));
        ASSERT_NE(dec, nullptr);
        const int align = e.channels * e.bits / 8;
        const int total = int(e.total_blocks);
        // First, last and middle block. The file must have at least one block, or the targets
        // would hold -1 and the modulo below would divide by zero.
        std::vector<int> targets = {0, total - 1, total / 2};
        // With more than one frame, both sides of the first frame boundary are tried. From the
        // last block of frame 0, one GetData call has to run on into frame 1.
        if (e.blocks_per_frame < total) {
            targets.push_back(int(e.blocks_per_frame));
            targets.push_back(int(e.blocks_per_frame) - 1);
        }
        // Every seek decodes from its frame start; the insane level's long frames make a few do.
        const int randomSeeks = e.level == 5000 ? 1 : 4;
        for (int i = 0; i < randomSeeks; ++i) targets.push_back(int(rng() % uint32_t(total)));
        std::vector<char> buf(size_t(3000) * align);
        // One decompressor serves all targets, so the seeks go backwards as well as forwards, from
        // wherever the previous read stopped.
        for (int target : targets) {
            ASSERT_EQ(dec->Seek(target), 0) << target;
            int got = 0;
            ASSERT_EQ(dec->GetData(buf.data(), 3000, &got), 0) << target;
            // A read near the end comes back short: from the last block, total - target is 1, so
            // one block is expected, not 3000.
            ASSERT_EQ(got, std::min(3000, total - target)) << target;
            ASSERT_EQ(0,
                      std::memcmp(buf.data(), whole.pcm.data() + size_t(target) * align, size_t(got) * align))
                << "seek to " << target;
        }
        // Past the end clamps to the last block.
        ASSERT_EQ(dec->Seek(total + 10), 0);
        int got = 0;
        EXPECT_EQ(dec->GetData(buf.data(), 10, &got), 0);
        EXPECT_EQ(got, 1);
        // Reading at the end succeeds with zero blocks; got still holds 1 from the call before, so
        // the 0 must have been written.
        EXPECT_EQ(dec->GetData(buf.data(), 10, &got), 0);
        EXPECT_EQ(got, 0);
    }
}

// The same digest check for the legacy set, whose header facts are looked up by column name and
// converted from text; std::stoi throws on a column without a number, which fails the test.
TEST(Vectors, LegacyFilesDecodeToTheirDigest) {
    REQUIRE_VECTORS("legacy");
    const auto entries = testsupport::LoadManifest("legacy");
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) {
        SCOPED_TRACE(e.file);
        CFileIO io;
        ASSERT_EQ(io.OpenUtf8(e.path), 0);
        APE_FILE_INFO info;
        CAPEHeader header(&io);
        ASSERT_EQ(header.Analyze(&info), 0);
        EXPECT_EQ(info.nVersion, std::stoi(e.Column("file_version")));
        EXPECT_EQ(info.nTotalBlocks, e.total_blocks);
        EXPECT_EQ(info.nBlocksPerFrame, std::stoi(e.Column("blocks_per_frame")));
        EXPECT_EQ(info.nTotalFrames, std::stoi(e.Column("total_frames")));
        EXPECT_EQ(info.nSeekTableElements, std::stoi(e.Column("seek_table_entries")));
        EXPECT_EQ(info.nFormatFlags, std::stoi(e.Column("format_flags")));
        // Entry 0 of the seek table is where the first frame begins; a misread table shows up here
        // before any decoding is tried.
        EXPECT_EQ(int64_t(info.spSeekByteTable[0]), std::stoll(e.Column("first_frame_offset")));
        io.Seek(0, CIO_SEEK_BEGIN);
        const Decoded d = codec_test::DecodeAll(&io, 4410);
        ASSERT_EQ(d.error, 0);
        EXPECT_EQ(d.dataErrors, 0);
        EXPECT_EQ(codec_test::Md5Hex(d.pcm), e.pcm_md5);
    }
}
}  // namespace
