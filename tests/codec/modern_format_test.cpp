// What no vector exercises, from the format's own facts: seek offsets past 4 GiB, the RF64
// header of 4 GiB and more of PCM, the output maps of the big-endian, signed 8-bit and float
// flags (alone and through the decoder on patched headers), and which header contents the
// decoder accepts at which version.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec/format/modern_format.h"
#include "codec/format/seek_offsets.h"
#include "codec/format/wav_header.h"
#include "codec_io/memory_io.h"
#include "tests/codec/decode_helpers.h"
#include "tests/support/vectors.h"

namespace {

constexpr uint64_t k4G = uint64_t(1) << 32;

struct UnwrapCase {
    const char* name;
    std::vector<uint32_t> entries;
    std::vector<uint64_t> offsets;
};

TEST(ModernFormat, SeekEntriesPastFourGiBAreUnwrapped) {
    const UnwrapCase cases[] = {
        {"no wrap", {128, 5000, 90000}, {128, 5000, 90000}},
        {"one wrap", {128, 0xFFFFF000u, 0x00000800u, 0x00100000u}, {128, 0xFFFFF000u, k4G + 0x800, k4G + 0x100000}},
        {"wrap onto zero", {0xFFFFFFF0u, 0}, {0xFFFFFFF0u, k4G}},
        {"two wraps", {0x10, 0xF0000000u, 0x70000000u, 0xF0000000u, 0x10000000u},
         {0x10, 0xF0000000u, k4G + 0x70000000u, k4G + 0xF0000000u, 2 * k4G + 0x10000000u}},
        {"equal neighbours do not wrap", {64, 64, 64}, {64, 64, 64}},
    };
    for (const UnwrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> out(c.entries.size());
        UnwrapSeekOffsets(c.entries.data(), c.entries.size(), out.data());
        EXPECT_EQ(out, c.offsets);
    }
}

uint64_t Le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct HeaderCase {
    uint64_t pcmBytes;
    int rate, bits, channels;
    uint32_t terminating;
};

TEST(ModernFormat, SynthesisedHeaderIsRf64FromFourGiBOfPcm) {
    const HeaderCase cases[] = {
        {0, 44100, 16, 2, 0},
        {176400, 44100, 16, 2, 12},
        {k4G - 4, 48000, 24, 2, 0},  // the largest 44-byte case
        {k4G, 44100, 16, 2, 0},      // the smallest RF64 case
        {k4G + 6 * 1000, 96000, 24, 2, 30},
        {3 * k4G + 128, 44100, 32, 32, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.pcmBytes);
        WAVEFORMATEX format;
        FillWaveFormatEx(&format, c.rate, c.bits, c.channels);
        const uint32_t align = uint32_t(c.bits / 8 * c.channels);
        uint8_t out[kMaxSynthesisedWavHeaderBytes + 4];
        std::memset(out, 0xEE, sizeof out);
        const int bytes = SynthesiseWavHeader(out, c.pcmBytes, format, c.terminating);
        EXPECT_EQ(bytes, SynthesisedWavHeaderBytes(c.pcmBytes));
        EXPECT_EQ(out[bytes], 0xEE);  // nothing written past the header
        if (c.pcmBytes < k4G) {
            // The canonical header, as FillWaveHeader writes it.
            ASSERT_EQ(bytes, 44);
            WAVE_HEADER expected;
            FillWaveHeader(&expected, int(uint32_t(c.pcmBytes)), &format, int(c.terminating));
            EXPECT_EQ(std::memcmp(out, &expected, 44), 0);
            EXPECT_EQ(Le(out + 4, 4), uint32_t(c.pcmBytes) + 36 + c.terminating);
            EXPECT_EQ(Le(out + 40, 4), c.pcmBytes);
            continue;
        }
        ASSERT_EQ(bytes, 80);
        EXPECT_EQ(std::memcmp(out + 0, "RF64", 4), 0);
        EXPECT_EQ(Le(out + 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(std::memcmp(out + 8, "WAVEds64", 8), 0);
        EXPECT_EQ(Le(out + 16, 4), 28u);
        EXPECT_EQ(Le(out + 20, 8), 80 + c.pcmBytes - 8);
        EXPECT_EQ(Le(out + 28, 8), c.pcmBytes);
        EXPECT_EQ(Le(out + 36, 8), c.pcmBytes / align);
        EXPECT_EQ(Le(out + 44, 4), 0u);
        EXPECT_EQ(std::memcmp(out + 48, "fmt ", 4), 0);
        EXPECT_EQ(Le(out + 52, 4), 16u);
        EXPECT_EQ(Le(out + 56, 2), 1u);  // PCM
        EXPECT_EQ(Le(out + 58, 2), uint64_t(c.channels));
        EXPECT_EQ(Le(out + 60, 4), uint64_t(c.rate));
        EXPECT_EQ(Le(out + 64, 4), uint64_t(align) * c.rate);
        EXPECT_EQ(Le(out + 68, 2), align);
        EXPECT_EQ(Le(out + 70, 2), uint64_t(c.bits));
        EXPECT_EQ(std::memcmp(out + 72, "data", 4), 0);
        EXPECT_EQ(Le(out + 76, 4), 0xFFFFFFFFu);
    }
}

struct MapCase {
    const char* name;
    int flags, bits, channels;
    bool decoded;
    std::vector<uint8_t> in, out;
};

// Only the float map changes what the decoder delivers: the big-endian and signed 8-bit flags
// describe the encoder's source file, and the PCM handed out is always what its format block
// says (little-endian, 8-bit unsigned).
TEST(ModernFormat, OutputMapsOfTheFormatFlags) {
    const int kBE = MAC_FORMAT_FLAG_BIG_ENDIAN, kS8 = MAC_FORMAT_FLAG_SIGNED_8_BIT;
    const int kF = MAC_FORMAT_FLAG_FLOATING_POINT;
    const MapCase cases[] = {
        {"big-endian 16-bit stereo", kBE, 16, 2, true, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"big-endian 24-bit mono", kBE, 24, 1, true, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"big-endian 32-bit", kBE, 32, 1, true, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"signed 8-bit", kS8, 8, 2, true, {0x00, 0x80, 0xFF, 0x7F}, {0x00, 0x80, 0xFF, 0x7F}},
        // Coded words of 1.0f, -1.0f, 0.0f and -0.0f (little-endian).
        {"float", kF, 32, 2, true,
         {0x00, 0x00, 0x80, 0x03, 0xFF, 0xFF, 0x7F, 0xFC, 0x00, 0x00, 0x00, 0x3C, 0xFF, 0xFF, 0xFF, 0xC3},
         {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
        {"float big-endian", kF | kBE, 32, 1, true, {0x00, 0x00, 0x80, 0x03}, {0x00, 0x00, 0x80, 0x3F}},
        {"float silence is 0.0", kF, 32, 1, false, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pcm = c.in;
        const size_t blocks = pcm.size() / size_t(c.channels * c.bits / 8);
        ApplyOutputMaps(pcm.data(), blocks, c.channels, c.bits, c.flags, c.decoded);
        EXPECT_EQ(pcm, c.out);
        EXPECT_EQ(HasOutputMaps(c.flags, c.bits), (c.flags & kF) != 0);
    }
    // The float map is its own inverse.
    for (uint32_t w : {0u, 1u, 0x3C000000u, 0x7FFFFFFFu, 0x80000000u, 0xC3FFFFFFu, 0xFFFFFFFFu, 0x12345678u})
        EXPECT_EQ(FloatTransform(FloatTransform(w)), w) << w;
}

std::vector<uint8_t> LoadVector(const std::string& subdir, const std::string& name) {
    std::vector<uint8_t> file;
    EXPECT_TRUE(testsupport::ReadFile(testsupport::VectorsDir(subdir) + "/" + name, &file)) << name;
    return file;
}

void Put16(std::vector<uint8_t>& f, size_t at, int value) {
    f[at] = uint8_t(value), f[at + 1] = uint8_t(value >> 8);
}

// Header offsets of a file without junk: version 4, format flags 54.
constexpr size_t kVersionAt = 4, kFlagsAt = 54;

// Through the whole decoder: a vector's frames under a header that carries a source flag give
// the vector's own PCM (the frame checksums cover it, so they still hold), in 3990 files; in
// an old-header file (3.97) the newer bits mean nothing and are cleared by the analysis.
TEST(ModernFormat, SourceFlagsLeaveTheDeliveredPcmAsTheFormatBlockSays) {
    REQUIRE_VECTORS("");
    struct Case {
        const char* file;
        int flag;
    } cases[] = {
        {"music-s16-44100-2ch-c2000.ape", MAC_FORMAT_FLAG_BIG_ENDIAN},
        {"music-s24-48000-2ch-c2000.ape", MAC_FORMAT_FLAG_BIG_ENDIAN},
        {"music-u8-22050-2ch-c2000.ape", MAC_FORMAT_FLAG_SIGNED_8_BIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> file = LoadVector("", c.file);
        const codec_test::Decoded plain = codec_test::DecodeBytes(file);
        ASSERT_EQ(plain.dataErrors, 0);
        Put16(file, kFlagsAt, c.flag);
        const codec_test::Decoded mapped = codec_test::DecodeBytes(file, 1001);
        ASSERT_EQ(mapped.error, 0);
        EXPECT_EQ(mapped.dataErrors, 0);
        ASSERT_EQ(mapped.pcm.size(), plain.pcm.size());
        EXPECT_TRUE(mapped.pcm == plain.pcm);
    }
}

// An old-header file whose flag word carries bits of the newer format: they are cleared and
// change nothing (format block PCM, the file's own samples).
TEST(ModernFormat, NewerFlagsInAnOldHeaderMeanNothing) {
    REQUIRE_VECTORS("legacy");
    for (const char* name : {"v3970-music-u8-22050-2ch-c2000.ape", "v3970-music-s16-44100-2ch-c2000.ape"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> file = LoadVector("legacy", name);
        const codec_test::Decoded plain = codec_test::DecodeBytes(file);
        ASSERT_EQ(plain.dataErrors, 0);
        constexpr size_t kOldFlagsAt = 8;
        const int flags = file[kOldFlagsAt] | file[kOldFlagsAt + 1] << 8;
        Put16(file, kOldFlagsAt, flags | MAC_FORMAT_FLAG_SIGNED_8_BIT | MAC_FORMAT_FLAG_BIG_ENDIAN |
                                     MAC_FORMAT_FLAG_FLOATING_POINT);
        CMemoryIO io(file);
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io));
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(dec->GetInfo(APE_INFO_FORMAT_FLAGS), flags);
        WAVEFORMATEX format;
        ASSERT_EQ(dec->GetInfo(APE_INFO_WAVEFORMATEX, reinterpret_cast<intptr_t>(&format)), 0);
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
        dec.reset();
        const codec_test::Decoded got = codec_test::DecodeBytes(file);
        EXPECT_EQ(got.dataErrors, 0);
        EXPECT_TRUE(got.pcm == plain.pcm);
    }
}

// The float file told to synthesise its header (flag 32): the header describes float samples.
TEST(ModernFormat, SynthesisedHeaderOfAFloatFileSaysFloat) {
    REQUIRE_VECTORS("modern");
    std::vector<uint8_t> file = LoadVector("modern", "music-f32-44100-2ch-c2000.ape");
    Put16(file, kFlagsAt, MAC_FORMAT_FLAG_FLOATING_POINT | MAC_FORMAT_FLAG_CREATE_WAV_HEADER);
    CMemoryIO io(file);
    std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io));
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(dec->GetInfo(APE_INFO_WAV_HEADER_BYTES), 44);
    uint8_t header[44];
    ASSERT_EQ(dec->GetInfo(APE_INFO_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(header), 44), 0);
    EXPECT_EQ(std::memcmp(header, "RIFF", 4), 0);
    EXPECT_EQ(Le(header + 20, 2), uint64_t(WAVE_FORMAT_IEEE_FLOAT));
    EXPECT_EQ(Le(header + 22, 2), 2u);
    EXPECT_EQ(Le(header + 34, 2), 32u);
    EXPECT_EQ(Le(header + 40, 4), 88200u * 8);
}

// Newer contents only in version 3990 files; a later version decodes only what 3.99 has.
TEST(ModernFormat, NewerContentsOnlyAtVersion3990) {
    REQUIRE_VECTORS("modern");
    struct Case {
        const char* file;
        int version, flags;  // flags -1: as stored
        int error;
    } cases[] = {
        {"music-s32-44100-2ch-c2000.ape", 4000, -1, ERROR_UNSUPPORTED_FILE_VERSION},
        {"music-s32-44100-2ch-c2000.ape", 3980, -1, ERROR_UNSUPPORTED_FILE_VERSION},
        {"music-s16-44100-6ch-c2000.ape", 4000, -1, ERROR_UNSUPPORTED_FILE_VERSION},
        {"music-f32-44100-2ch-c2000.ape", 3991, -1, ERROR_UNSUPPORTED_FILE_VERSION},
        {"music-s32-44100-2ch-c2000.ape", 3990, 0x2000, ERROR_UNSUPPORTED_FILE_VERSION},
        {"music-s16-44100-6ch-c2000.ape", 3990, MAC_FORMAT_FLAG_FLOATING_POINT, ERROR_UNSUPPORTED_BIT_DEPTH},
        {"music-s32-44100-2ch-c2000.ape", 3990, MAC_FORMAT_FLAG_AIFF | MAC_FORMAT_FLAG_CAF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.version) + " " + std::to_string(c.flags));
        std::vector<uint8_t> file = LoadVector("modern", c.file);
        Put16(file, kVersionAt, c.version);
        if (c.flags >= 0) Put16(file, kFlagsAt, c.flags);
        CMemoryIO io(file);
        int error = -1;
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(dec != nullptr, c.error == 0);
    }
}

}  // namespace
