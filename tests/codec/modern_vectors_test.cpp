// Files written by current encoders (32-bit, float, six channels, the overflow escape, 24-bit
// with wide stage-2 arithmetic): every file decodes to its digest, sequentially and through
// seeks; GetInfo describes the file's own format; the file no encoder wrote decodably ends in
// silenced frames with checksum errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "codec/ape_sdk.h"
#include "codec/base/alloc.h"
#include "codec_io/file_io.h"
#include "codec_io/memory_io.h"
#include "tests/codec/decode_helpers.h"
#include "tests/support/vectors.h"

namespace {
using codec_test::Decoded;
using testsupport::VectorEntry;

bool Undecodable(const VectorEntry& e) {
    return e.pcm_md5 == "-";
}

TEST(ModernVectors, EveryDecodableFileDecodesToItsDigest) {
    REQUIRE_VECTORS("modern");
    const auto entries = testsupport::LoadManifest("modern");
    ASSERT_FALSE(entries.empty());
    for (const VectorEntry& e : entries) {
        if (Undecodable(e)) continue;
        SCOPED_TRACE(e.file);
        // An awkward chunk size, so that calls end inside frames.
        CFileIO io;
        ASSERT_EQ(io.OpenUtf8(e.path), 0);
        const Decoded d = codec_test::DecodeAll(&io, 4409);
        ASSERT_EQ(d.error, 0);
        EXPECT_EQ(d.dataErrors, 0);
        EXPECT_EQ(int64_t(d.pcm.size()), e.total_blocks * e.channels * (e.bits / 8));
        EXPECT_EQ(codec_test::Md5Hex(d.pcm), e.pcm_md5);
    }
}

TEST(ModernVectors, InfoDescribesTheFilesOwnFormat) {
    REQUIRE_VECTORS("modern");
    for (const VectorEntry& e : testsupport::LoadManifest("modern")) {
        SCOPED_TRACE(e.file);
        CFileIO io;
        ASSERT_EQ(io.OpenUtf8(e.path), 0);
        APE_FILE_INFO info;
        CAPEHeader header(&io);
        ASSERT_EQ(header.Analyze(&info), 0);
        EXPECT_EQ(info.nVersion, e.file_version);
        EXPECT_EQ(info.nFormatFlags, e.format_flags);
        EXPECT_EQ(info.nBitsPerSample, e.bits);
        EXPECT_EQ(info.nChannels, e.channels);
        EXPECT_EQ(info.nTotalBlocks, e.total_blocks);
        ASSERT_NE(info.spAPEDescriptor, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.spAPEDescriptor), 4), e.Column("magic"));

        io.Seek(0, CIO_SEEK_BEGIN);
        int error = -1;
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, &error));
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(error, 0);
        WAVEFORMATEX wfx;
        std::memset(&wfx, 0xAB, sizeof(wfx));
        ASSERT_EQ(dec->GetInfo(APE_INFO_WAVEFORMATEX, reinterpret_cast<intptr_t>(&wfx)), 0);
        EXPECT_EQ(wfx.wFormatTag, e.Column("float") == "yes" ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
        EXPECT_EQ(wfx.nChannels, e.channels);
        EXPECT_EQ(wfx.wBitsPerSample, e.bits);
        EXPECT_EQ(wfx.nBlockAlign, e.channels * e.bits / 8);
        EXPECT_EQ(int(wfx.nAvgBytesPerSec), e.rate * e.channels * e.bits / 8);
        EXPECT_EQ(wfx.cbSize, 0);
        EXPECT_EQ(dec->GetInfo(APE_INFO_BLOCK_ALIGN), e.channels * e.bits / 8);
    }
}

// Seeks land on the same blocks as a straight decode, also for the 24-bit files whose wide
// arithmetic is found out only by the failing checksum of the frame a seek lands in.
TEST(ModernVectors, SeekIsSampleExact) {
    REQUIRE_VECTORS("modern");
    std::mt19937 rng(20261223);
    for (const VectorEntry& e : testsupport::LoadManifest("modern")) {
        if (Undecodable(e)) continue;
        SCOPED_TRACE(e.file);
        CFileIO io;
        ASSERT_EQ(io.OpenUtf8(e.path), 0);
        const Decoded whole = codec_test::DecodeAll(&io);
        ASSERT_EQ(whole.error, 0);
        io.Seek(0, CIO_SEEK_BEGIN);
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io));
        ASSERT_NE(dec, nullptr);
        const int align = e.channels * e.bits / 8;
        const int total = int(e.total_blocks);
        const int perFrame = int(dec->GetInfo(APE_INFO_BLOCKS_PER_FRAME));
        // Each seek decodes from its frame start: a few targets, across the frame boundary.
        std::vector<int> targets = {total / 2, total - 1, int(rng() % uint32_t(total))};
        if (perFrame < total) targets.push_back(perFrame), targets.push_back(perFrame - 1);
        std::vector<char> buf(size_t(3000) * align);
        for (int target : targets) {
            SCOPED_TRACE(target);
            ASSERT_EQ(dec->Seek(target), 0);
            int got = 0;
            EXPECT_EQ(dec->GetData(buf.data(), 3000, &got), 0);
            ASSERT_EQ(got, std::min(3000, total - target));
            EXPECT_EQ(std::memcmp(buf.data(), whole.pcm.data() + size_t(target) * align, size_t(got) * align), 0);
        }
    }
}

// A file an encoder wrote with truncated residuals: every frame that cannot be decoded is
// delivered as silence of its full length with a checksum error, and nothing else happens.
TEST(ModernVectors, UndecodableFileEndsInCorruptFrames) {
    REQUIRE_VECTORS("modern");
    int seen = 0;
    for (const VectorEntry& e : testsupport::LoadManifest("modern")) {
        if (!Undecodable(e)) continue;
        ++seen;
        SCOPED_TRACE(e.file);
        CFileIO io;
        ASSERT_EQ(io.OpenUtf8(e.path), 0);
        const Decoded d = codec_test::DecodeAll(&io, 1000);
        ASSERT_EQ(d.error, 0);
        EXPECT_GT(d.dataErrors, 0);
        EXPECT_EQ(d.firstDataError, ERROR_INVALID_CHECKSUM);
        const size_t align = size_t(e.channels) * (e.bits / 8);
        ASSERT_EQ(d.pcm.size(), size_t(e.total_blocks) * align);
        EXPECT_NE(codec_test::Md5Hex(d.pcm), e.source_md5);
        // The file is one frame, silenced whole.
        EXPECT_EQ(e.total_blocks, 8820);
        EXPECT_EQ(size_t(std::count(d.pcm.begin(), d.pcm.end(), uint8_t(0))), d.pcm.size());
    }
    EXPECT_GT(seen, 0);
}

// Flipped bits in the frames of each kind of newer stream: the decoder delivers the full length
// and reports an error whenever the PCM differs (for the 24-bit file after both arithmetics
// failed). Under the sanitizer build this also shows the wide paths free of undefined behaviour.
TEST(ModernVectors, FlippedBitsEndInReportedDamage) {
    REQUIRE_VECTORS("modern");
    const char* const files[] = {
        "music-s32-44100-2ch-c5000.ape",
        "music-f32-44100-2ch-c2000.ape",
        "music-s16-44100-6ch-c2000.ape",
        "music-s24-44100-2ch-c2000-v820.ape",
        "spike-s32-44100-2ch-c1000.ape",
    };
    std::mt19937 rng(7);
    for (const char* name : files) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> clean;
        ASSERT_TRUE(testsupport::ReadFile(testsupport::VectorsDir("modern") + "/" + name, &clean));
        const Decoded reference = codec_test::DecodeBytes(clean);
        ASSERT_EQ(reference.dataErrors, 0);
        CMemoryIO io(clean);
        APE_FILE_INFO info;
        CAPEHeader header(&io);
        ASSERT_EQ(header.Analyze(&info), 0);
        const size_t first = info.spSeekByteTable[0];
        for (int trial = 0; trial < 4; ++trial) {
            std::vector<uint8_t> damaged = clean;
            const size_t at = first + 8 + rng() % (damaged.size() - first - 8);
            damaged[at] ^= uint8_t(1u << (rng() % 8));
            SCOPED_TRACE(at);
            const Decoded d = codec_test::DecodeBytes(damaged, 3000);
            ASSERT_EQ(d.error, 0);
            EXPECT_EQ(d.pcm.size(), reference.pcm.size());
            if (d.pcm != reference.pcm) {
                EXPECT_GT(d.dataErrors, 0);
            }
        }
    }
}

// The newer streams with their Nth allocation failing, for every N a whole decode makes (the
// wide 24-bit decoder is made during decoding, by the retry): every run ends in complete, exact
// output or reports ERROR_INSUFFICIENT_MEMORY, never another error.
TEST(ModernVectors, ShortMemoryEndsInItsOwnError) {
    REQUIRE_VECTORS("modern");
    struct Disarm {
        ~Disarm() { apealloc::FailAllocationAt(0); }
    } disarm;
    for (const char* name : {"music-s24-44100-2ch-c2000-v820.ape", "music-s16-44100-6ch-c2000.ape",
                             "music-s32-44100-2ch-c2000.ape"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> file;
        ASSERT_TRUE(testsupport::ReadFile(testsupport::VectorsDir("modern") + "/" + name, &file));
        apealloc::FailAllocationAt(0);
        const Decoded clean = codec_test::DecodeBytes(file, 8192);
        const long allocations = apealloc::AllocationsCounted();
        ASSERT_EQ(clean.dataErrors, 0);
        for (long n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(n);
            apealloc::FailAllocationAt(n);
            const Decoded d = codec_test::DecodeBytes(file, 8192);
            apealloc::FailAllocationAt(0);
            const int rc = d.error != 0 ? d.error : d.firstDataError;
            if (rc == 0) {
                EXPECT_TRUE(d.pcm == clean.pcm);
                continue;
            }
            EXPECT_EQ(rc, ERROR_INSUFFICIENT_MEMORY);
        }
    }
}

}  // namespace
