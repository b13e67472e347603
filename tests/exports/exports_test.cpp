// The three exports, resolved by name from the loaded library and called as a host calls
// them: the SDK's two wave helpers and the entry export.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/ape_sdk.h"
#include "host/addin_loader.h"

namespace {

typedef int(WINAPI* FillWaveFormatExFn)(WAVEFORMATEX*, int, int, int);
typedef int(WINAPI* FillWaveHeaderFn)(WAVE_HEADER*, int, WAVEFORMATEX*, int);

TEST(Exports, AllThreeResolveByNameAndWork) {
    AddInLibrary lib;
    ASSERT_TRUE(lib.Load(ADDIN_PATH)) << lib.Error();
    auto fillFormat = reinterpret_cast<FillWaveFormatExFn>(lib.Export("FillWaveFormatEx"));
    auto fillHeader = reinterpret_cast<FillWaveHeaderFn>(lib.Export("FillWaveHeader"));
    ASSERT_NE(fillFormat, nullptr);
    ASSERT_NE(fillHeader, nullptr);
    ASSERT_NE(lib.entry(), nullptr);

    WAVEFORMATEX wfx;
    ASSERT_EQ(fillFormat(&wfx, 48000, 24, 2), 0);
    EXPECT_EQ(wfx.nBlockAlign, 6);
    EXPECT_EQ(wfx.nAvgBytesPerSec, 288000u);
    WAVE_HEADER header;
    ASSERT_EQ(fillHeader(&header, 600, &wfx, 0), 0);
    EXPECT_EQ(std::memcmp(header.cRIFFHeader, "RIFF", 4), 0);
    EXPECT_EQ(header.nRIFFBytes, 636u);
    EXPECT_EQ(header.nDataBytes, 600u);

    ISoundAddIn* addIn = nullptr;
    const HRESULT hr = lib.entry()(&addIn);
    if (hr == S_OK) {
        ASSERT_NE(addIn, nullptr);
        EXPECT_EQ(addIn->Release(), 0u);
    } else {
        EXPECT_EQ(hr, E_NOTIMPL);
        EXPECT_EQ(addIn, nullptr);
    }
    // Names that are not exports are not there.
    EXPECT_EQ(lib.Export("CreateSoundAddIn"), nullptr);
    EXPECT_EQ(lib.Export("DllMain"), nullptr);
}

}  // namespace
