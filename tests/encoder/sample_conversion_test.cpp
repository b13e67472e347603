// Format classification and the two sample converters, case by case.
#include "encoder/sample_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "addin/interfaces/guids.h"

namespace {

// Everything but the tag, cbSize and subformat is zero, the bit depth included, so a verdict in
// the table below can only come from those three.
WAVEFORMATEXTENSIBLE Extensible(WORD cbSize, const GUID& subFormat) {
    WAVEFORMATEXTENSIBLE f;
    std::memset(&f, 0, sizeof f);
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.cbSize = cbSize;
    f.SubFormat = subFormat;
    return f;
}

// Channels, rate and block align stay zero. The width is set only so that the cases can show it
// does not sway the result.
WAVEFORMATEX Plain(WORD tag, WORD bits) {
    WAVEFORMATEX f;
    std::memset(&f, 0, sizeof f);
    f.wFormatTag = tag;
    f.wBitsPerSample = bits;
    return f;
}

TEST(FormatTests, ClassifyPlainAndExtensibleFormats) {
    EXPECT_FALSE(IsFloatWaveFormat(nullptr));
    EXPECT_FALSE(IsPcmWaveFormat(nullptr));

    // The extension after WAVEFORMATEX is 22 bytes long, so a cbSize of 21 leaves the subformat
    // incomplete and the format counts as neither kind, even with a known GUID in place. The 7-bit
    // float case still classifies as float: judging the width is not the classifiers' job.
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        bool isFloat, isPcm;
    } cases[] = {
        {"extensible cbSize 21, PCM subformat", Extensible(21, kSubtypePcm), false, false},
        {"extensible cbSize 21, float subformat", Extensible(21, kSubtypeIeeeFloat), false, false},
        {"extensible cbSize 22, PCM subformat", Extensible(22, kSubtypePcm), false, true},
        {"extensible cbSize 22, float subformat", Extensible(22, kSubtypeIeeeFloat), true, false},
        {"extensible cbSize 22, other subformat", Extensible(22, IID_IUnknown), false, false},
        {"tag 1", {Plain(WAVE_FORMAT_PCM, 16), {}, 0, {}}, false, true},
        {"tag 3, 32 bits", {Plain(WAVE_FORMAT_IEEE_FLOAT, 32), {}, 0, {}}, true, false},
        {"tag 3, 64 bits", {Plain(WAVE_FORMAT_IEEE_FLOAT, 64), {}, 0, {}}, true, false},
        {"tag 3, 7 bits", {Plain(WAVE_FORMAT_IEEE_FLOAT, 7), {}, 0, {}}, true, false},
        {"tag 2", {Plain(2, 16), {}, 0, {}}, false, false},
    };
    for (const Case& c : cases) {
        const WAVEFORMATEX* f = &c.format.Format;
        EXPECT_EQ(IsFloatWaveFormat(f), c.isFloat) << c.what;
        EXPECT_EQ(IsPcmWaveFormat(f), c.isPcm) << c.what;
    }
}

// Copies with memcpy rather than casting the byte pointer, which avoids aliasing trouble; an odd
// last byte is dropped by the division.
std::vector<int16_t> Samples16(const std::vector<BYTE>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Truncation drops the low bits and so rounds down, not toward zero: 32-bit -65536 and -1 both
// give -1, while 65535 gives 0. Eight-bit input is unsigned and is centred first: 0xFF becomes
// (255 - 128) * 256 = 32512.
TEST(PcmToPcm16, TruncatesEveryWidthToSixteenBits) {
    struct Case {
        int bits;
        std::vector<BYTE> input;
        std::vector<int16_t> expected;
    } cases[] = {
        {8, {0x00, 0x80, 0xFF, 0x7F, 0x81}, {-32768, 0, 32512, -256, 256}},
        {16, {0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00}, {-32767, 32767, 0}},
        {24,
         {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x00},
         {32767, -32768, -1, 1, 0}},
        // 2147483647, 65535, -65536, -1, -2147483648
        {32,
         {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80},
         {32767, 0, -1, -1, -32768}},
    };
    for (const Case& c : cases) {
        // 8-bit input grows the most, to twice its size, so this room suffices for every width.
        std::vector<BYTE> out(2 * c.input.size() + 8, 0xAA);
        const INT n = PcmToPcm16(c.input.data(), out.data(), static_cast<DWORD>(c.input.size()), c.bits);
        // Must be an ASSERT: a wrong or negative count would make the resize below meaningless or
        // huge.
        ASSERT_EQ(n, static_cast<INT>(2 * c.expected.size())) << c.bits;
        out.resize(static_cast<size_t>(n));
        EXPECT_EQ(Samples16(out), c.expected) << c.bits << "-bit";
    }
}

// The result is in output bytes, not samples: 1000 bytes of 24-bit input hold 333 whole samples,
// hence 666, with one byte left over.
TEST(PcmToPcm16, CountsOnlyWholeSamples) {
    struct Case {
        int bits;
        DWORD bytes;
        INT result;
    } cases[] = {{8, 5, 10}, {16, 5, 4}, {24, 1000, 666}, {24, 2, 0}, {32, 7, 2}};
    for (const Case& c : cases) {
        // The 0xAA fill marks untouched output, and the four spare bytes expose a write past the
        // largest possible result.
        std::vector<BYTE> in(c.bytes, 0x11), out(2 * c.bytes + 4, 0xAA);
        EXPECT_EQ(PcmToPcm16(in.data(), out.data(), c.bytes, c.bits), c.result) << c.bits << "/" << c.bytes;
        // Nothing beyond the converted samples is touched: a trailing partial sample is the
        // caller's to carry.
        for (size_t i = static_cast<size_t>(c.result); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xAA) << c.bits << " byte " << i;
    }
}

// At 16 bits source and destination may be the same buffer, since the samples keep their size and
// value.
TEST(PcmToPcm16, SixteenBitInPlaceAndOtherWidths) {
    std::vector<BYTE> buf = {1, 2, 3, 4};
    EXPECT_EQ(PcmToPcm16(buf.data(), buf.data(), 4, 16), 4);
    EXPECT_EQ(buf, (std::vector<BYTE>{1, 2, 3, 4}));
    // Widths the encoder refuses convert nothing (no division by a zero sample size).
    BYTE out[8] = {};
    // 0 and 4 bits give a sample size of zero bytes in integer division; 12 and 20 would round
    // down to one and two bytes, so a check on the byte size alone would let them through.
    for (int bits : {0, 4, 12, 20, 64}) EXPECT_EQ(PcmToPcm16(buf.data(), out, 4, bits), 0) << bits;
}

std::vector<BYTE> Doubles(std::initializer_list<double> values) {
    std::vector<BYTE> bytes(values.size() * 8);
    size_t i = 0;
    for (double v : values) std::memcpy(&bytes[8 * i++], &v, 8);
    return bytes;
}

// Little-endian signed value of `width` bytes (8-bit output is unsigned, value + 128).
int64_t ReadSample(const BYTE* p, int bits) {
    if (bits == 8) return static_cast<int64_t>(p[0]) - 128;
    uint32_t u = 0;
    for (int b = 0; b < bits / 8; ++b) u |= static_cast<uint32_t>(p[b]) << (8 * b);
    // Moves the sample's sign bit up to bit 31 so that the signed right shift extends it: 24-bit
    // 0x800000 becomes 0x80000000, then -8388608. At 32 bits the shift is 0.
    const int shift = 32 - bits;
    return static_cast<int32_t>(u << shift) >> shift;
}

TEST(DoubleToPcm, RoundsHalfToEvenClampsAndSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A power of two, so products such as 2.5 * q16 are exact and the ties below are real ties:
    // 1.5 and 2.5 steps both go to 2.
    const double q16 = 1.0 / 32768;  // one step at width 16
    struct Case {
        int bits;
        double x;
        int64_t expected;
    } cases[] = {
        {16, 1.0, 32767},
        {16, -1.0, -32768},
        {16, 0.5, 16384},
        {16, 2.0, 32767},
        {16, -3.0, -32768},
        {16, 0.5 * q16, 0},
        {16, 1.5 * q16, 2},
        {16, 2.5 * q16, 2},
        {16, -0.5 * q16, 0},
        {16, -1.5 * q16, -2},
        {16, 32766.5 * q16, 32766},
        {16, 32767.5 * q16, 32767},  // rounds to 32768, clamped
        {16, 1e300, 32767},
        {16, -1e300, -32768},
        {16, inf, 32767},
        {16, -inf, -32768},
        {16, nan, 0},
        {8, 0.0, 0},
        {8, -1.0, -128},
        {8, 1.0, 127},
        {8, 5e9, 127},
        {8, nan, 0},
        {24, 1.0, 8388607},
        {24, -1.0, -8388608},
        {24, 0.25, 2097152},
        {24, 1e10, 8388607},
        {24, -inf, -8388608},
        {32, 1.0, 2147483647},
        {32, -1.0, -2147483648LL},
        {32, 0.5, 1073741824},
        {32, 2.5 / 2147483648.0, 2},
        {32, 3.5 / 2147483648.0, 4},
        {32, 1e20, 2147483647},
        {32, -1e20, -2147483648LL},
        {32, inf, 2147483647},
        {32, nan, 0},
    };
    for (const Case& c : cases) {
        // One double per call, so the byte count returned is exactly one output sample.
        const std::vector<BYTE> in = Doubles({c.x});
        BYTE out[8] = {};
        ASSERT_EQ(DoubleToPcm(in.data(), out, 8, c.bits), c.bits / 8);
        EXPECT_EQ(ReadSample(out, c.bits), c.expected) << c.bits << "-bit " << c.x;
    }
}

TEST(DoubleToPcm, StoresEightBitUnsignedAndCountsWholeDoubles) {
    // Full scale is 128 steps here: 1.0 rounds to 128, is clamped to 127 and stored as 127 + 128 =
    // 255.
    const std::vector<BYTE> in = Doubles({0.0, -1.0, 1.0});
    BYTE out[3] = {};
    EXPECT_EQ(DoubleToPcm(in.data(), out, 24, 8), 3);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 255);

    BYTE sink[16];
    std::memset(sink, 0xAA, sizeof sink);
    // Seven bytes are less than one double, so nothing is written.
    EXPECT_EQ(DoubleToPcm(in.data(), sink, 7, 16), 0);
    EXPECT_EQ(sink[0], 0xAA);
    EXPECT_EQ(DoubleToPcm(in.data(), sink, 16, 16), 4);
    // 23 bytes hold two whole doubles, giving two 3-byte samples; the last seven bytes are
    // ignored.
    EXPECT_EQ(DoubleToPcm(in.data(), sink, 23, 24), 6);
    EXPECT_EQ(DoubleToPcm(in.data(), sink, 8, 12), 0);  // no such output width
}

// The doubles start at offsets 1 and 9, where reading through a double pointer would be undefined;
// the expected values are 0.5 and -0.25 times 32768.
TEST(DoubleToPcm, ReadsUnalignedSources) {
    std::vector<BYTE> in(1 + 16);
    const double a = 0.5, b = -0.25;
    std::memcpy(&in[1], &a, 8);
    std::memcpy(&in[9], &b, 8);
    int16_t out[2] = {};
    ASSERT_EQ(DoubleToPcm(&in[1], out, 16, 16), 4);
    EXPECT_EQ(out[0], 16384);
    EXPECT_EQ(out[1], -8192);
}

}  // namespace
