// Naming of the settings file next to the add-in module, and the wave-format helpers the
// library exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "addin/base/module_state.h"
#include "codec/ape_sdk.h"

namespace {

// Checks two groups of helpers against fixed results: BuildSettingsPath, which turns a module path
// into an .ini path, and FillWaveFormatEx with FillWaveHeader, which fill the wave structures. The
// path tests run from typical and odd names to the length limit. ToU16 copies a terminated WCHAR
// string unit by unit so that it can be compared with a char16_t literal.
std::u16string ToU16(const WCHAR* s) {
    std::u16string out;
    while (*s) out.push_back(static_cast<char16_t>(*s++));
    return out;
}

TEST(SettingsFile, ReplacesTheLastDotOfTheWholePath) {
    struct Case {
        const WCHAR* module;
        const char16_t* expected;
    } cases[] = {
        {WIDE("C:\\x\\addin.dll"), u"C:\\x\\addin.ini"},
        {WIDE("C:\\p.q\\addin"), u"C:\\p.ini"},  // no extension: the dot in the folder counts
        {WIDE("C:\\p\\addin"), u"C:\\p\\addin.ini"},
        {WIDE("/usr/lib/libape_addin.so"), u"/usr/lib/libape_addin.ini"},
        {WIDE("a.b.c"), u"a.b.ini"},
        {WIDE(""), u".ini"},
    };
    for (const Case& c : cases) {
        WCHAR out[MAX_PATH];
        ASSERT_TRUE(BuildSettingsPath(c.module, out));
        EXPECT_EQ(ToU16(out), std::u16string(c.expected));
    }
}

TEST(SettingsFile, RefusesANameThatWouldNotFit) {
    // With MAX_PATH at 260 this is 257 letters and no dot: ".ini" and the terminator would bring
    // it to 262 units.
    std::basic_string<WCHAR> longPath(MAX_PATH - 3, WIDE('a'));
    WCHAR out[MAX_PATH];
    EXPECT_FALSE(BuildSettingsPath(longPath.c_str(), out));
    // A refusal still leaves a terminated, empty string in the buffer.
    EXPECT_EQ(out[0], 0);
    // 255 letters + 4 for ".ini" + 1 terminator = 260, the longest name without a dot that fits.
    longPath.resize(MAX_PATH - 5);
    EXPECT_TRUE(BuildSettingsPath(longPath.c_str(), out));
}

TEST(WaveHelpers, FillWaveFormatExForCdAudio) {
    WAVEFORMATEX wfx;
    // Filled with a non-zero pattern so that a field the helper leaves unwritten, cbSize above
    // all, fails its check.
    std::memset(&wfx, 0xCC, sizeof wfx);
    EXPECT_EQ(FillWaveFormatEx(&wfx, 44100, 16, 2), 0);
    EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wfx.nChannels, 2);
    EXPECT_EQ(wfx.nSamplesPerSec, 44100u);
    // 2 channels × 16 bits ÷ 8 = 4 bytes a block, and 44100 × 4 = 176400 bytes a second.
    EXPECT_EQ(wfx.nBlockAlign, 4);
    EXPECT_EQ(wfx.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(wfx.wBitsPerSample, 16);
    EXPECT_EQ(wfx.cbSize, 0);
}

TEST(WaveHelpers, FillWaveHeaderWritesTheCanonical44Bytes) {
    WAVEFORMATEX wfx;
    FillWaveFormatEx(&wfx, 44100, 16, 2);
    WAVE_HEADER header;
    EXPECT_EQ(FillWaveHeader(&header, 1000, &wfx, 0), 0);
    const unsigned char expected[44] = {
        'R', 'I', 'F', 'F', 0x0C, 0x04, 0, 0,  // 1036 = 1000 + 36
        'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
        1, 0, 2, 0,                             // PCM, 2 channels
        0x44, 0xAC, 0, 0,                       // 44100
        0x10, 0xB1, 0x02, 0,                    // 176400
        4, 0, 16, 0,                            // block align, bits
        'd', 'a', 't', 'a', 0xE8, 0x03, 0, 0,   // 1000
    };
    EXPECT_EQ(std::memcmp(&header, expected, 44), 0);
    FillWaveHeader(&header, 1000, &wfx, 24);  // terminating bytes count in the RIFF size
    // 1000 + 36 + 24 = 1060, while the data chunk's own size stays at 1000.
    EXPECT_EQ(header.nRIFFBytes, 1060u);
    EXPECT_EQ(header.nDataBytes, 1000u);
}

}  // namespace
