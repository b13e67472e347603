// The encoder with the source format kept, against a recording compressor: which formats Open
// accepts, what the compressor is given, that writes pass the host's bytes through (64-bit
// float narrowed to 32-bit float), and the switch itself: its default from the settings, its
// interface, and when it may change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "addin/base/module_state.h"
#include "addin/encoder_seams.h"
#include "addin/settings_store.h"
#include "encoder/ape_encoder.h"
#include "tests/encoder/encoder_fakes.h"

namespace {

using fakes::CallSlot;
using fakes::CompressorScript;
using fakes::MediaBuffer;
using fakes::MemoryStream;

// Drives a CAPEEncoder through Open, Start and Write and reads back what reached the compressor.
// Format builds the headers the host would pass. The fixture's Make creates an encoder whose
// compressor factory is the fake one, with script_ as its context, so the format, pointers and
// bytes handed on can be compared with the input. Make clears script_, so results must be read
// before the next call. SixChannelsStartOnlyWithTheFormatKept instead builds on the add-in's own
// seams. The tests also set the module-wide state that the encoder reads, which is why the fixture
// saves and restores it.
WAVEFORMATEXTENSIBLE Format(WORD tag, WORD channels, DWORD rate, WORD bits, const GUID* subFormat = nullptr) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    // Whole bytes for one sample across the channels: 6 channels of 24 bits give 18. No channels
    // give 0, and the byte rate below is then 0 too.
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    if (subFormat) {
        // 22 is the number of bytes that WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX. Without a
        // subformat cbSize keeps the zero from the initializer, so the format reads as a plain
        // one.
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = bits;
        // Six speaker bits, matching the six-channel cases that pass a subformat.
        f.dwChannelMask = 0x3F;
        f.SubFormat = *subFormat;
    }
    return f;
}

// Owns one encoder reference and one stream reference per test. Encoders made one after another in
// a test share the stream, so a reference leaked by any of them shows up in TearDown.
class KeepFormat : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before being overwritten: both values are module-wide and would otherwise leak
        // into tests that run later in the same process.
        savedCreate_ = Module().createStdContent;
        savedKeep_ = Module().keepFormat;
        Module().createStdContent = nullptr;
        Module().keepFormat = false;
        const EncoderConfig initial = {CONFIG_DEFAULT, 0, 0};
        SetConfig(&initial);
        stream_ = new MemoryStream;
    }
    void TearDown() override {
        // The encoder has to go first. It may hold a reference on the stream, and the count of 0
        // expected below is reached only once that is given back.
        Drop();
        EXPECT_EQ(stream_->Release(), 0u) << "the encoder left a reference on its stream";
        Module().createStdContent = savedCreate_;
        Module().keepFormat = savedKeep_;
    }
    // Replaces the current encoder. The old one is dropped before script_ is reset because its
    // seams still point there. The returned pointer carries no reference of its own and is valid
    // until the next Make or Drop.
    CAPEEncoder* Make(bool keep) {
        Drop();
        script_ = CompressorScript();
        EncoderSeams seams = AddInEncoderSeams();
        seams.createCompressor = &fakes::CreateFakeCompressor;
        seams.context = &script_;
        encoder_ = new CAPEEncoder(seams);
        // With keep false the switch is not touched, rather than set to FALSE, so the encoder
        // shows whatever default it took from the settings.
        if (keep) {
            EXPECT_EQ(encoder_->SetKeepFormat(TRUE), S_OK);
        }
        return encoder_;
    }
    void Drop() {
        if (encoder_) encoder_->Release();
        // Cleared so that a second Drop, such as the one in TearDown, does not release the same
        // encoder twice.
        encoder_ = nullptr;
    }
    // Sends the bytes as one host buffer. The buffer refers to the vector's own memory, which is
    // what lets a test compare pointers, so the vector must outlive the call.
    HRESULT WriteBytes(std::vector<BYTE>& bytes) {
        MediaBuffer* b = new MediaBuffer(bytes.data(), static_cast<DWORD>(bytes.size()));
        const HRESULT hr = encoder_->Write(b, 0);
        b->Release();
        return hr;
    }

    // Filled in by the fake compressor through the seams' context pointer; tests also set results
    // in it to make the compressor fail.
    CompressorScript script_;
    CAPEEncoder* encoder_ = nullptr;
    MemoryStream* stream_ = nullptr;
    CreateStdContentFn savedCreate_ = nullptr;
    bool savedKeep_ = false;
};

// The table shows that the channel limit depends on the width: 7 channels pass at 8 and 32 bits
// but not at 16 or 24, while 32 channels pass at 16 bits. Among the refusals, 16-bit float has its
// own code, SND_E_ENC_BITS; the others give SND_E_ENC_FORMAT.
TEST_F(KeepFormat, OpenAcceptsTheStoredFormatsAndStartHandsThemOn) {
    WAVEFORMATEXTENSIBLE misaligned = Format(WAVE_FORMAT_PCM, 2, 44100, 24);
    // Stereo 24-bit samples take 6 bytes; 8 would mean samples padded to 32 bits.
    misaligned.Format.nBlockAlign = 8;
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        HRESULT open;
        WORD storedBits;  // what StartEx is told (when Open succeeds)
        bool narrowed;    // 64-bit float written as 32-bit float
    } cases[] = {
        {"8-bit stereo", Format(WAVE_FORMAT_PCM, 2, 22050, 8), S_OK, 8, false},
        {"16-bit mono", Format(WAVE_FORMAT_PCM, 1, 44100, 16), S_OK, 16, false},
        {"24-bit stereo", Format(WAVE_FORMAT_PCM, 2, 96000, 24), S_OK, 24, false},
        {"32-bit stereo", Format(WAVE_FORMAT_PCM, 2, 44100, 32), S_OK, 32, false},
        {"32-bit float", Format(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32), S_OK, 32, false},
        {"64-bit float", Format(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 64), S_OK, 32, true},
        {"extensible 24-bit, 6 channels", Format(WAVE_FORMAT_EXTENSIBLE, 6, 48000, 24, &kSubtypePcm), S_OK,
         24, false},
        {"extensible 64-bit float, 6 channels",
         Format(WAVE_FORMAT_EXTENSIBLE, 6, 48000, 64, &kSubtypeIeeeFloat), S_OK, 32, true},
        {"32 channels of 16 bits", Format(WAVE_FORMAT_PCM, 32, 48000, 16), S_OK, 16, false},
        {"7 channels of 32 bits", Format(WAVE_FORMAT_PCM, 7, 48000, 32), S_OK, 32, false},
        {"7 channels of 8 bits", Format(WAVE_FORMAT_PCM, 7, 48000, 8), S_OK, 8, false},
        {"16-bit float", Format(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 16), SND_E_ENC_BITS, 0, false},
        {"12-bit PCM", Format(WAVE_FORMAT_PCM, 2, 44100, 12), SND_E_ENC_FORMAT, 0, false},
        {"tag 2", Format(2, 2, 44100, 16), SND_E_ENC_FORMAT, 0, false},
        {"no channels", Format(WAVE_FORMAT_PCM, 0, 44100, 16), SND_E_ENC_FORMAT, 0, false},
        {"33 channels", Format(WAVE_FORMAT_PCM, 33, 44100, 16), SND_E_ENC_FORMAT, 0, false},
        {"7 channels of 16 bits", Format(WAVE_FORMAT_PCM, 7, 44100, 16), SND_E_ENC_FORMAT, 0, false},
        {"7 channels of 24 bits", Format(WAVE_FORMAT_PCM, 7, 44100, 24), SND_E_ENC_FORMAT, 0, false},
        {"block align off", misaligned, SND_E_ENC_FORMAT, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAPEEncoder* e = Make(true);
        ASSERT_EQ(e->Open(stream_, &c.format.Format), c.open);
        if (c.open != S_OK) {
            // A refused Open must leave nothing behind: neither a stored format nor a compressor.
            EXPECT_EQ(e->format(), nullptr);
            EXPECT_EQ(e->compressor(), nullptr);
            continue;
        }
        // A null converter means the bytes go straight through; 64-bit float is the one accepted
        // format that needs a conversion here.
        EXPECT_EQ(e->converter(), c.narrowed ? &DoubleToFloat32 : nullptr);
        ASSERT_EQ(e->Start(), S_OK);
        const WAVEFORMATEX& given = script_.format;
        EXPECT_EQ(given.wFormatTag, c.format.Format.wFormatTag);
        EXPECT_EQ(given.nChannels, c.format.Format.nChannels);
        EXPECT_EQ(given.nSamplesPerSec, c.format.Format.nSamplesPerSec);
        EXPECT_EQ(given.wBitsPerSample, c.storedBits);
        // Computed from the stored width, not the source's. Stereo 64-bit float arrives with
        // 16-byte blocks, but the compressor is told 2 * 32 / 8 = 8, and at 44100 Hz a byte rate
        // of 352800.
        EXPECT_EQ(given.nBlockAlign, c.format.Format.nChannels * c.storedBits / 8);
        EXPECT_EQ(given.nAvgBytesPerSec, given.nBlockAlign * given.nSamplesPerSec);
        EXPECT_EQ(given.cbSize, c.format.Format.cbSize);
        // The length of the audio is not known at Start, and no WAV header is handed over to be
        // stored.
        EXPECT_EQ(script_.maxAudioBytes, MAX_AUDIO_BYTES_UNKNOWN);
        EXPECT_EQ(script_.headerBytes, CREATE_WAV_HEADER_ON_DECOMPRESSION);
        // The recorded format is viewed as a WAVEFORMATEX, which has no mask or subformat, so
        // these are read from the encoder's copy. The cast needs the 22 extra bytes to be there,
        // hence the check.
        if (c.format.Format.cbSize == 22) {
            // The extensible block goes along: mask and subformat, valid bits of the stored width.
            const auto* copy = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(e->format());
            EXPECT_EQ(copy->dwChannelMask, 0x3Fu);
            EXPECT_TRUE(IsEqualGUID(copy->SubFormat, c.format.SubFormat));
            EXPECT_EQ(copy->Samples.wValidBitsPerSample, c.storedBits);
        }
    }
}

TEST_F(KeepFormat, WritesPassTheHostBytesUnchanged) {
    const WAVEFORMATEXTENSIBLE f = Format(WAVE_FORMAT_PCM, 2, 48000, 24);
    CAPEEncoder* e = Make(true);
    ASSERT_EQ(e->Open(stream_, &f.Format), S_OK);
    std::vector<BYTE> early(12, 1);
    EXPECT_EQ(WriteBytes(early), E_FAIL);  // not started: the compressor takes nothing
    ASSERT_EQ(e->Start(), S_OK);
    std::vector<BYTE> in(1001);  // not a whole number of blocks: the compressor holds the rest
    // The pattern repeats after 256 bytes, not sooner, so lost or shifted bytes would show in the
    // comparison.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<BYTE>(i * 13);
    ASSERT_EQ(WriteBytes(in), S_OK);
    // A block is 6 bytes and 1001 is 166 blocks and 5 bytes, yet it arrives as one call of full
    // length. The single entry also proves that the early write recorded nothing.
    ASSERT_EQ(script_.addBytes, std::vector<int>{1001});
    EXPECT_EQ(script_.addPointers[0], in.data());  // no copy on the way
    EXPECT_EQ(script_.added, in);
    // Without a converter no conversion buffer is allocated.
    EXPECT_EQ(e->conversion_buffer(), nullptr);
    script_.addResult = ERROR_IO_WRITE;
    EXPECT_EQ(WriteBytes(in), E_FAIL);
}

TEST_F(KeepFormat, SixtyFourBitFloatIsNarrowedToThirtyTwoBitFloat) {
    const WAVEFORMATEXTENSIBLE f = Format(WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 64);
    CAPEEncoder* e = Make(true);
    ASSERT_EQ(e->Open(stream_, &f.Format), S_OK);
    ASSERT_EQ(e->Start(), S_OK);
    const double inf = std::numeric_limits<double>::infinity();
    const double flt = double(std::numeric_limits<float>::max());
    // The last two straddle the rounding limit of float: a value one part in 10^9 above the
    // maximum still rounds down to it, while 1.0001 times the maximum becomes infinity. 1e-50 lies
    // below the smallest float and becomes zero.
    const double values[] = {0.5, -1.0 / 3, 1e-50, 2.0, -inf, flt * (1 + 1e-9), flt * 1.0001};
    const float expected[] = {0.5f,
                              float(-1.0 / 3),
                              0.0f,
                              2.0f,
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::infinity()};
    // Cut inside doubles: every part of a double waits for the rest.
    std::vector<BYTE> all(sizeof values);
    std::memcpy(all.data(), values, sizeof values);
    // The 56 bytes are cut into 13, 2 and 41. The first write completes one double and keeps 5
    // bytes, the second raises that to 7, and the third makes 48 bytes, or six doubles. As floats
    // that is 4 and then 24 bytes.
    std::vector<BYTE> a(all.begin(), all.begin() + 13), b(all.begin() + 13, all.begin() + 15),
        c(all.begin() + 15, all.end());
    ASSERT_EQ(WriteBytes(a), S_OK);
    ASSERT_EQ(WriteBytes(b), S_OK);
    ASSERT_EQ(WriteBytes(c), S_OK);
    EXPECT_EQ(script_.addBytes, (std::vector<int>{4, 24}));  // the middle write completes none
    // Asserted first, since memcmp would otherwise read past a shorter recording.
    ASSERT_EQ(script_.added.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(script_.added.data(), expected, sizeof expected), 0);
}

TEST_F(KeepFormat, TheSwitchFollowsTheSettingsAndChangesUntilStart) {
    const WAVEFORMATEXTENSIBLE float32 = Format(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32);
    const WAVEFORMATEXTENSIBLE pcm24 = Format(WAVE_FORMAT_PCM, 2, 44100, 24);
    // Neither 0 nor 1, so the check below proves that GetKeepFormat wrote the value.
    BOOL on = 7;
    CAPEEncoder* e = Make(false);
    EXPECT_EQ(e->GetKeepFormat(nullptr), E_POINTER);
    ASSERT_EQ(e->GetKeepFormat(&on), S_OK);
    EXPECT_EQ(on, 0);
    // Off, 32-bit float is refused; switched on before Open, it is taken.
    EXPECT_EQ(e->Open(stream_, &float32.Format), SND_E_ENC_BITS);
    // A non-zero value counts as on and reads back as exactly 1.
    EXPECT_EQ(e->SetKeepFormat(5), S_OK);
    ASSERT_EQ(e->GetKeepFormat(&on), S_OK);
    EXPECT_EQ(on, 1);
    // The same encoder that refused this format above: a failed Open does not prevent another.
    ASSERT_EQ(e->Open(stream_, &float32.Format), S_OK);
    // Switching off now would have to convert what the 16-bit path refuses: nothing changes.
    EXPECT_EQ(e->SetKeepFormat(FALSE), SND_E_ENC_BITS);
    EXPECT_TRUE(e->keeps_format());
    EXPECT_EQ(e->format()->wBitsPerSample, 32);

    // Opened off, switched on: the compressor is given the source format after all; and back.
    e = Make(false);
    ASSERT_EQ(e->Open(stream_, &pcm24.Format), S_OK);
    EXPECT_EQ(e->format()->wBitsPerSample, 16);
    // On an opened encoder the switch works out the target format and converter again from the
    // source format, so the two always have to agree.
    EXPECT_EQ(e->SetKeepFormat(TRUE), S_OK);
    EXPECT_EQ(e->format()->wBitsPerSample, 24);
    EXPECT_EQ(e->converter(), nullptr);
    EXPECT_EQ(e->SetKeepFormat(FALSE), S_OK);
    EXPECT_EQ(e->format()->wBitsPerSample, 16);
    EXPECT_EQ(e->converter(), &PcmToPcm16);
    EXPECT_EQ(e->SetKeepFormat(TRUE), S_OK);
    ASSERT_EQ(e->Start(), S_OK);
    EXPECT_EQ(script_.format.wBitsPerSample, 24);
    // Started: fixed, even after Finish.
    EXPECT_EQ(e->SetKeepFormat(FALSE), E_UNEXPECTED);
    // Refused even though the value would not change.
    EXPECT_EQ(e->SetKeepFormat(TRUE), E_UNEXPECTED);
    EXPECT_EQ(e->Finish(), S_OK);
    EXPECT_EQ(e->SetKeepFormat(FALSE), E_UNEXPECTED);
    EXPECT_TRUE(e->keeps_format());

    // "KeepFormat" in the settings file: new encoders start on, and can be switched off.
    Module().keepFormat = true;
    // Make(false) leaves the switch alone, so what is seen here is the default taken from the
    // module state.
    e = Make(false);
    EXPECT_TRUE(e->keeps_format());
    EXPECT_EQ(e->SetKeepFormat(FALSE), S_OK);
    ASSERT_EQ(e->Open(stream_, &pcm24.Format), S_OK);
    ASSERT_EQ(e->Start(), S_OK);
    EXPECT_EQ(script_.format.wBitsPerSample, 16);
}

// The source's bytes around the samples reach StartEx as its header data; switching the kept
// format off forgets them (they describe the source's samples only), so Start then has a
// header made on decoding.
TEST_F(KeepFormat, TheWavContainerGoesToStartAndIsForgottenWithTheKeptFormat) {
    const WAVEFORMATEXTENSIBLE pcm24 = Format(WAVE_FORMAT_PCM, 2, 48000, 24);
    const std::vector<BYTE> header(20, 0x5A);
    for (bool switchOff : {false, true}) {
        CAPEEncoder* e = Make(true);
        ASSERT_EQ(e->Open(stream_, &pcm24.Format), S_OK);
        ASSERT_EQ(e->SetWavContainer(header.data(), DWORD(header.size()), nullptr, 0), S_OK);
        if (switchOff) {
            ASSERT_EQ(e->SetKeepFormat(FALSE), S_OK);
            EXPECT_TRUE(e->wav_header().empty());
            ASSERT_EQ(e->SetKeepFormat(TRUE), S_OK);
        }
        ASSERT_EQ(e->Start(), S_OK);
        if (switchOff) {
            EXPECT_EQ(script_.headerBytes, CREATE_WAV_HEADER_ON_DECOMPRESSION);
        } else {
            EXPECT_EQ(script_.headerBytes, 20);
            EXPECT_EQ(script_.headerData, static_cast<const void*>(e->wav_header().data()));
        }
    }
}

// With the real compressor: off, six channels are refused at Start as always; on, they start.
TEST_F(KeepFormat, SixChannelsStartOnlyWithTheFormatKept) {
    const WAVEFORMATEXTENSIBLE six = Format(WAVE_FORMAT_PCM, 6, 48000, 16);
    for (bool keep : {false, true}) {
        Drop();
        // Built directly because Make would install the fake compressor. It is still stored in
        // encoder_, so that Drop releases it even when an assertion ends the test early.
        encoder_ = new CAPEEncoder(AddInEncoderSeams());
        ASSERT_EQ(encoder_->SetKeepFormat(keep ? TRUE : FALSE), S_OK);
        // Open succeeds either way; with the format not kept, the refusal comes from Start.
        ASSERT_EQ(encoder_->Open(stream_, &six.Format), S_OK);
        EXPECT_EQ(encoder_->Start(), keep ? S_OK : SND_E_ENC_FORMAT);
    }
}

// The seek table's room as the compressor is told it: the host's block count (slot 6, by
// number) when given, within the 16-bit files' 2^31 - 1 bytes; without it every block the
// interface counts for a kept format and the compressor's own reserve for 16-bit files.
TEST_F(KeepFormat, TheExpectedBlocksSizeTheSeekTable) {
    const WAVEFORMATEXTENSIBLE pcm24 = Format(WAVE_FORMAT_PCM, 2, 48000, 24);
    struct Case {
        bool keep;
        LONGLONG expected;  // -1: not given
        int64_t told;       // what SetMaxAudioBlocks receives; -1: not called
    } cases[] = {
        {true, -1, INT32_MAX},
        {true, 1, 1},
        {true, 0, 0},
        {true, 600000000, 600000000},
        {false, -1, -1},
        {false, 1, 1},
        {false, 600000000, INT32_MAX / 4},
    };
    for (const Case& c : cases) {
        CAPEEncoder* e = Make(c.keep);
        ASSERT_EQ(e->Open(stream_, &pcm24.Format), S_OK);
        void* p = nullptr;
        ASSERT_EQ(e->QueryInterface(IID_IEncoderSourceFormat, &p), S_OK);
        if (c.expected >= 0) {
            EXPECT_EQ(CallSlot<HRESULT>(p, 6, c.expected), S_OK);
        }
        EXPECT_EQ(CallSlot<HRESULT>(p, 6, LONGLONG{-1}), E_INVALIDARG);
        EXPECT_EQ(CallSlot<HRESULT>(p, 6, LONGLONG{INT32_MAX} + 1), E_INVALIDARG);
        ASSERT_EQ(e->Start(), S_OK);
        EXPECT_EQ(script_.maxAudioBlocks, c.told) << c.keep << " " << c.expected;
        EXPECT_EQ(script_.maxAudioBytes, MAX_AUDIO_BYTES_UNKNOWN);
        EXPECT_EQ(CallSlot<HRESULT>(p, 6, LONGLONG{5}), E_UNEXPECTED);
        CallSlot<ULONG>(p, 2);
    }
}

TEST_F(KeepFormat, TheInterfaceIsHandedOutAndSharesTheCount) {
    CAPEEncoder* e = Make(false);
    ISoundEncoder2* primary = static_cast<ISoundEncoder2*>(e);
    void* p = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_IEncoderSourceFormat, &p), S_OK);
    ASSERT_NE(p, nullptr);
    // The interface is a separate base of the encoder, so the expected pointer is formed by a cast
    // through that base first.
    EXPECT_EQ(p, static_cast<void*>(static_cast<IEncoderSourceFormat*>(e)));
    // Counts: Make holds 1 and QueryInterface adds 1, so AddRef in slot 1 returns 3 and Release in
    // slot 2 returns 2.
    EXPECT_EQ(CallSlot<ULONG>(p, 1), 3u);
    EXPECT_EQ(CallSlot<ULONG>(p, 2), 2u);
    // Slots 3 and 4 by number, as a C host calls them.
    BOOL on = 0;
    EXPECT_EQ(CallSlot<HRESULT>(p, 3, BOOL{1}), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(p, 4, &on), S_OK);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(CallSlot<HRESULT>(p, 4, static_cast<BOOL*>(nullptr)), E_POINTER);
    // From it, back to the identity.
    void* identity = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(p, 0, &IID_IUnknown, &identity), S_OK);
    EXPECT_EQ(identity, static_cast<void*>(primary));
    // The QueryInterface above made it 3 again. Releases through either interface lower the same
    // count, and the last reference is left for the fixture to drop.
    EXPECT_EQ(primary->Release(), 2u);
    EXPECT_EQ(CallSlot<ULONG>(p, 2), 1u);
}

}  // namespace
