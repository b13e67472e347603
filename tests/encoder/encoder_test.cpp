// The encoder object against a recording compressor: what Open accepts, what the compressor
// receives, how writes are converted and buffered, the states, the interfaces and teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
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

// Builds the format block the tests feed to Open, for float and extensible tags as well as PCM.
// The derived fields use plain integer arithmetic, so odd inputs give odd values: 12 bits by 2
// channels gives a block of 3 bytes, 4-bit mono gives 0, and a rate of 0xFFFFFFFF wraps the byte
// rate. The refusal cases rely on getting such headers unchecked.
WAVEFORMATEX Pcm(WORD tag, WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEX f;
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}

// Passed to Make in place of the task allocator, so that Open runs out of memory at the point
// where it copies the format.
void* FailingAllocator(size_t) {
    return nullptr;
}

// Fixture for the whole suite. It owns one reference on the current encoder and one on the stream,
// and puts the module-wide settings into a known state around each test, because the encoder reads
// them through Module() and SetConfig rather than through its constructor.
class Encoder : public ::testing::Test {
protected:
    // The fakes' logs and the module state are global and outlive the fixture object, so they are
    // reset here, after the two module fields have been saved for TearDown.
    void SetUp() override {
        fakes::Events().clear();
        fakes::Content() = fakes::ContentLog();
        savedCreate_ = Module().createStdContent;
        savedLevel_ = Module().savedLevel;
        // With no content factory the encoder opens without a content object. Tests that look at
        // content install the fake factory themselves.
        Module().createStdContent = nullptr;
        Module().savedLevel = 2000;
        const EncoderConfig initial = {CONFIG_DEFAULT, 0, 0};
        // CONFIG_DEFAULT makes the level follow Module().savedLevel, here 2000, while CONFIG_LIST
        // picks one by index.
        SetConfig(&initial);
        stream_ = new MemoryStream;
    }
    // The encoder goes first because it may hold a reference on the stream; after that the
    // fixture's own reference must be the last one, which is what the zero count checks. The
    // configuration goes back to the default rather than to an earlier value.
    void TearDown() override {
        if (encoder_) {
            encoder_->Release();
            encoder_ = nullptr;
        }
        EXPECT_EQ(stream_->Release(), 0u) << "the encoder left a reference on its stream";
        Module().createStdContent = savedCreate_;
        Module().savedLevel = savedLevel_;
        const EncoderConfig initial = {CONFIG_DEFAULT, 0, 0};
        SetConfig(&initial);
    }

    // Builds an encoder on the add-in's normal seams with the compressor swapped for the recording
    // fake. The fake gets the address of script_, so a test may assign a fresh CompressorScript to
    // it at any time without breaking the link. The result overwrites encoder_ without releasing
    // it: a test that makes several encoders has to release the previous one first.
    CAPEEncoder* Make(void* (*allocator)(size_t) = nullptr) {
        EncoderSeams seams = AddInEncoderSeams();
        seams.createCompressor = &fakes::CreateFakeCompressor;
        seams.context = &script_;
        if (allocator) seams.allocateTask = allocator;
        encoder_ = new CAPEEncoder(seams);
        return encoder_;
    }
    // Takes the format by reference on purpose. A caller with an extensible format passes
    // ext.Format, and its address still leads to the fields behind it; a copy would cut them off.
    // The check is an EXPECT because gtest's fatal assertions cannot be used in a function that
    // returns a value.
    CAPEEncoder* Opened(const WAVEFORMATEX& f) {
        CAPEEncoder* e = Make();
        EXPECT_EQ(e->Open(stream_, &f), S_OK);
        return e;
    }
    CAPEEncoder* Started(const WAVEFORMATEX& f) {
        CAPEEncoder* e = Opened(f);
        EXPECT_EQ(e->Start(), S_OK);
        return e;
    }
    // Wraps the bytes in a media buffer for one Write and drops the test's reference afterwards.
    // The vector must stay alive during the call, since the buffer is built on its data pointer.
    // An empty vector gives a buffer of length 0.
    HRESULT WriteBytes(std::vector<BYTE>& bytes) {
        MediaBuffer* b = new MediaBuffer(bytes.data(), static_cast<DWORD>(bytes.size()));
        const HRESULT hr = encoder_->Write(b, 0);
        b->Release();
        return hr;
    }

    CompressorScript script_;
    // One owned reference, or null. A test that releases the encoder itself must set this to null
    // or replace it, otherwise TearDown releases it a second time.
    CAPEEncoder* encoder_ = nullptr;
    MemoryStream* stream_ = nullptr;
    CreateStdContentFn savedCreate_ = nullptr;
    DWORD savedLevel_ = 0;
};

// A refused Open must leave nothing behind: no format copy, compressor, content or stream
// reference. The fake content factory is installed so that a content object made before the checks
// would show up.
TEST_F(Encoder, OpenRefusesWhatItCannotEncodeAndStaysUntouched) {
    Module().createStdContent = &fakes::FakeCreateStdContent;
    WAVEFORMATEXTENSIBLE shortExtensible = {};
    shortExtensible.Format = Pcm(WAVE_FORMAT_EXTENSIBLE, 2, 44100, 16);
    // An extensible header needs 22 extra bytes, so 21 is one short. The case table keeps just the
    // WAVEFORMATEX part, so the encoder has to refuse on cbSize without looking for the SubFormat
    // behind it.
    shortExtensible.Format.cbSize = 21;
    shortExtensible.SubFormat = kSubtypePcm;
    // Two refusal codes are told apart: float input that is not 64 bits wide gives SND_E_ENC_BITS,
    // while the wrong tags, PCM widths, rates and channel counts give SND_E_ENC_FORMAT. The
    // 0xFFFFFFFF Hz case has a valid 64-bit width, so it is the rate that fails.
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        HRESULT expected;
    } cases[] = {
        {"32-bit float", Pcm(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32), SND_E_ENC_BITS},
        {"16-bit float", Pcm(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 16), SND_E_ENC_BITS},
        {"tag 2", Pcm(2, 2, 44100, 16), SND_E_ENC_FORMAT},
        {"extensible with cbSize 21", shortExtensible.Format, SND_E_ENC_FORMAT},
        {"12-bit PCM", Pcm(WAVE_FORMAT_PCM, 2, 44100, 12), SND_E_ENC_FORMAT},
        {"4-bit PCM", Pcm(WAVE_FORMAT_PCM, 1, 8000, 4), SND_E_ENC_FORMAT},
        {"0-bit PCM", Pcm(WAVE_FORMAT_PCM, 1, 8000, 0), SND_E_ENC_FORMAT},
        {"20-bit PCM", Pcm(WAVE_FORMAT_PCM, 2, 48000, 20), SND_E_ENC_FORMAT},
        {"64-bit PCM", Pcm(WAVE_FORMAT_PCM, 2, 48000, 64), SND_E_ENC_FORMAT},
        // What no decoder opens: the reader's limits on the stream format.
        {"0 Hz", Pcm(WAVE_FORMAT_PCM, 2, 0, 16), SND_E_ENC_FORMAT},
        {"1000001 Hz", Pcm(WAVE_FORMAT_PCM, 2, 1000001, 16), SND_E_ENC_FORMAT},
        {"0x7FFFFFFF Hz", Pcm(WAVE_FORMAT_PCM, 2, 0x7FFFFFFF, 16), SND_E_ENC_FORMAT},
        {"0xFFFFFFFF Hz as doubles", Pcm(WAVE_FORMAT_IEEE_FLOAT, 1, 0xFFFFFFFF, 64), SND_E_ENC_FORMAT},
        {"no channels", Pcm(WAVE_FORMAT_PCM, 0, 44100, 16), SND_E_ENC_FORMAT},
        {"33 channels", Pcm(WAVE_FORMAT_PCM, 33, 44100, 16), SND_E_ENC_FORMAT},
    };
    for (const Case& c : cases) {
        CAPEEncoder* e = Make();
        EXPECT_EQ(e->Open(stream_, &c.format), c.expected) << c.what;
        EXPECT_EQ(e->format(), nullptr) << c.what;
        EXPECT_EQ(e->compressor(), nullptr) << c.what;
        EXPECT_EQ(e->delegation().content(), nullptr) << c.what;
        EXPECT_EQ(e->io().holder().stream(), nullptr) << c.what;
        EXPECT_EQ(e->Start(), E_UNEXPECTED) << c.what;
        encoder_->Release();
        encoder_ = nullptr;
    }
    // The edges themselves are taken.
    for (DWORD rate : {1u, 1000000u}) {
        const WAVEFORMATEX edge = Pcm(WAVE_FORMAT_PCM, 1, rate, 16);
        CAPEEncoder* e = Make();
        EXPECT_EQ(e->Open(stream_, &edge), S_OK) << rate;
        encoder_->Release();
        encoder_ = nullptr;
    }
    // The edge cases above did create content and compressors, so the counters start again at zero
    // before the null-pointer checks.
    fakes::Content().created = 0;
    script_.created = 0;
    const WAVEFORMATEX ok = Pcm(WAVE_FORMAT_PCM, 2, 44100, 16);
    CAPEEncoder* e = Make();
    EXPECT_EQ(e->Open(nullptr, &ok), E_POINTER);
    EXPECT_EQ(e->Open(stream_, nullptr), E_POINTER);
    EXPECT_EQ(fakes::Content().created, 0);
    EXPECT_EQ(script_.created, 0);
}

// The input is 24-bit, but the compressor must be told about the converted output. Two channels of
// 2 bytes make a block of 4, and 48000 * 4 gives 192000 bytes a second, where the input had 6 and
// 288000.
TEST_F(Encoder, StartHandsTheCompressorSixteenBitPcmAtTheCurrentLevel) {
    Module().savedLevel = 4000;
    CAPEEncoder* e = Started(Pcm(WAVE_FORMAT_PCM, 2, 48000, 24));
    ASSERT_EQ(script_.startCalls, 1);
    // The compressor writes to the encoder's own bridge object, not to the host's stream. The
    // const_cast is there because io() hands out a const reference, and the cast to CIO gives the
    // base pointer that Start passed.
    EXPECT_EQ(script_.output, static_cast<CIO*>(const_cast<CAPEIO*>(&e->io())));
    EXPECT_EQ(script_.format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(script_.format.nChannels, 2);
    EXPECT_EQ(script_.format.nSamplesPerSec, 48000u);
    EXPECT_EQ(script_.format.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(script_.format.nBlockAlign, 4);
    EXPECT_EQ(script_.format.wBitsPerSample, 16);
    EXPECT_EQ(script_.format.cbSize, 0);
    EXPECT_EQ(script_.maxAudioBytes, MAX_AUDIO_BYTES_UNKNOWN);
    EXPECT_EQ(script_.level, 4000);
    EXPECT_EQ(script_.headerData, nullptr);
    EXPECT_EQ(script_.headerBytes, CREATE_WAV_HEADER_ON_DECOMPRESSION);
    // The compressor wrote through the bridge onto the host's stream.
    EXPECT_EQ(stream_->data.size(), 4u);
}

TEST_F(Encoder, StartReadsTheLevelWhenItRuns) {
    CAPEEncoder* e = Opened(Pcm(WAVE_FORMAT_PCM, 1, 44100, 16));
    // Index 4 stands for level 5000. The level in force during Open was 2000, so seeing 5000
    // proves that Open did not fix it.
    const EncoderConfig insane = {CONFIG_LIST, 4, 0};
    ASSERT_EQ(SetConfig(&insane), S_OK);  // after Open, before Start
    ASSERT_EQ(e->Start(), S_OK);
    EXPECT_EQ(script_.level, 5000);
}

// startCalls separates the two kinds of refusal. A level outside the table is caught before the
// compressor is asked, giving 0 calls, while a compressor error arises in the call itself, giving
// 1, and is turned into SND_E_ENC_FORMAT. In the last case the saved 1500 is invalid but unused,
// because CONFIG_LIST takes precedence.
TEST_F(Encoder, StartRefusesLevelsOutsideTheTableAndCompressorRefusals) {
    struct Case {
        DWORD saved;
        EncoderConfig config;
        int startResult;
        HRESULT expected;
        int startCalls;
    } cases[] = {
        {2000, {CONFIG_LIST, 5, 0}, 0, SND_E_ENC_FORMAT, 0},
        {2000, {CONFIG_LIST, -1, 0}, 0, SND_E_ENC_FORMAT, 0},
        {1500, {CONFIG_DEFAULT, 0, 0}, 0, SND_E_ENC_FORMAT, 0},
        {0, {CONFIG_DEFAULT, 0, 0}, 0, SND_E_ENC_FORMAT, 0},
        {2000, {CONFIG_DEFAULT, 0, 0}, ERROR_UNSUPPORTED_CHANNEL_COUNT, SND_E_ENC_FORMAT, 1},
        {1500, {CONFIG_LIST, 0, 0}, 0, S_OK, 1},
    };
    for (const Case& c : cases) {
        script_ = CompressorScript();
        script_.startResult = c.startResult;
        Module().savedLevel = c.saved;
        SetConfig(&c.config);
        CAPEEncoder* e = Opened(Pcm(WAVE_FORMAT_PCM, 2, 44100, 16));
        EXPECT_EQ(e->Start(), c.expected) << c.saved << "/" << c.config.index;
        EXPECT_EQ(script_.startCalls, c.startCalls);
        EXPECT_NE(e->compressor(), nullptr);  // a refused start keeps the compressor
        encoder_->Release();
        encoder_ = nullptr;
    }
}

TEST_F(Encoder, SixChannelsAtStartWithTheCodecCompressor) {
    // The real compressor refuses more than two channels when it starts.
    encoder_ = new CAPEEncoder(AddInEncoderSeams());
    const WAVEFORMATEX six = Pcm(WAVE_FORMAT_PCM, 6, 48000, 16);
    // Open accepts six channels, so the limit of two shows up only in Start.
    ASSERT_EQ(encoder_->Open(stream_, &six), S_OK);
    EXPECT_EQ(encoder_->Start(), SND_E_ENC_FORMAT);
}

TEST_F(Encoder, WriteConvertsEveryInputKindIntoOneAddData) {
    // Expected sizes count whole samples at 2 bytes each. For 24-bit input, 1000 / 3 is 333
    // samples, or 666 bytes, with one byte left over; for doubles, 1000 / 8 is 125 samples, or 250
    // bytes; 8-bit input doubles to 2000.
    struct Case {
        WAVEFORMATEX format;
        bool extensibleFloat;
        size_t bytes;
        int expected;
    } cases[] = {
        {Pcm(WAVE_FORMAT_PCM, 2, 44100, 8), false, 1000, 2000},
        {Pcm(WAVE_FORMAT_PCM, 2, 44100, 16), false, 1000, 1000},
        {Pcm(WAVE_FORMAT_PCM, 2, 44100, 24), false, 1000, 666},
        {Pcm(WAVE_FORMAT_PCM, 2, 44100, 32), false, 1000, 500},
        {Pcm(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 64), false, 1000, 250},
        {Pcm(WAVE_FORMAT_EXTENSIBLE, 2, 44100, 64), true, 1000, 250},
    };
    for (const Case& c : cases) {
        script_ = CompressorScript();
        // The full structure is rebuilt here so that the SubFormat really lies behind the header
        // that Started receives.
        WAVEFORMATEXTENSIBLE ext = {};
        ext.Format = c.format;
        if (c.extensibleFloat) {
            ext.Format.cbSize = 22;
            ext.SubFormat = kSubtypeIeeeFloat;
        }
        CAPEEncoder* e = Started(ext.Format);
        std::vector<BYTE> in(c.bytes, 0x40);
        ASSERT_EQ(WriteBytes(in), S_OK) << c.format.wBitsPerSample;
        ASSERT_EQ(script_.addBytes, std::vector<int>{c.expected}) << c.format.wBitsPerSample;
        // Even 16-bit input, which needs no change of width, goes through the conversion buffer
        // instead of being handed over from the host's memory.
        EXPECT_EQ(script_.addPointers[0], e->conversion_buffer());
        encoder_->Release();
        encoder_ = nullptr;
    }
}

TEST_F(Encoder, WriteHandsOverTheConvertedSamples) {
    Started(Pcm(WAVE_FORMAT_PCM, 1, 8000, 8));
    // 8-bit PCM is unsigned with its middle at 0x80, so a sample becomes (b - 128) * 256. For 0xFF
    // that is 127 * 256 = 32512, or 0x7F00, stored low byte first.
    std::vector<BYTE> in = {0x00, 0x80, 0xFF};
    ASSERT_EQ(WriteBytes(in), S_OK);
    const std::vector<BYTE> expected = {0x00, 0x80, 0x00, 0x00, 0x00, 0x7F};  // -32768, 0, 32512
    EXPECT_EQ(script_.added, expected);
}

// Open rewrites its copy of the header to describe the output, not the input: the block shrinks
// from 16 bytes to 4, and 96000 * 4 gives 384000. The float subtype still decides the converter,
// although the copy's tag now says PCM.
TEST_F(Encoder, ExtensibleFloatOpensWithAFortyByteCopyDescribingPlainPcm) {
    WAVEFORMATEXTENSIBLE ext = {};
    ext.Format = Pcm(WAVE_FORMAT_EXTENSIBLE, 2, 96000, 64);
    ext.Format.cbSize = 22;
    ext.dwChannelMask = 3;
    ext.SubFormat = kSubtypeIeeeFloat;
    CAPEEncoder* e = Opened(ext.Format);
    EXPECT_EQ(e->converter(), &DoubleToPcm);
    const WAVEFORMATEXTENSIBLE* copy = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(e->format());
    EXPECT_EQ(copy->Format.cbSize, 0);
    EXPECT_EQ(copy->Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(copy->Format.nBlockAlign, 4);
    EXPECT_EQ(copy->Format.nAvgBytesPerSec, 384000u);
    // The rest of the 40-byte block was copied along.
    EXPECT_EQ(copy->dwChannelMask, 3u);
    EXPECT_TRUE(IsEqualGUID(copy->SubFormat, kSubtypeIeeeFloat));
}

// Capacity is twice the input length because 8-bit samples double in size, and the same factor
// applies to other widths. 1000 bytes need 2000; 800 need 1600 and reuse the same block; 1200 need
// 2400 and force a larger one.
TEST_F(Encoder, ConversionBufferGrowsToTwiceTheLargestWriteOnly) {
    CAPEEncoder* e = Started(Pcm(WAVE_FORMAT_PCM, 2, 44100, 16));
    EXPECT_EQ(e->buffer_capacity(), 0u);
    std::vector<BYTE> a(1000), b(800), c(1200);
    ASSERT_EQ(WriteBytes(a), S_OK);
    EXPECT_EQ(e->buffer_capacity(), 2000u);
    const void* first = e->conversion_buffer();
    ASSERT_EQ(WriteBytes(b), S_OK);
    EXPECT_EQ(e->buffer_capacity(), 2000u);
    EXPECT_EQ(e->conversion_buffer(), first);
    ASSERT_EQ(WriteBytes(c), S_OK);
    EXPECT_EQ(e->buffer_capacity(), 2400u);
    EXPECT_EQ(script_.addBytes, (std::vector<int>{1000, 800, 1200}));
}

TEST_F(Encoder, WriteRefusals) {
    CAPEEncoder* e = Make();
    std::vector<BYTE> some(64, 1);
    // The null check comes before the state check, so this gives E_POINTER even though nothing is
    // open yet.
    EXPECT_EQ(e->Write(nullptr, 0), E_POINTER);
    EXPECT_EQ(WriteBytes(some), E_UNEXPECTED);  // before Open
    EXPECT_EQ(e->Finish(), E_UNEXPECTED);
    EXPECT_EQ(e->Start(), E_UNEXPECTED);

    const WAVEFORMATEX f = Pcm(WAVE_FORMAT_PCM, 2, 44100, 16);
    ASSERT_EQ(e->Open(stream_, &f), S_OK);
    EXPECT_EQ(WriteBytes(some), E_FAIL);  // opened, not started
    EXPECT_TRUE(script_.addBytes.empty());
    EXPECT_EQ(e->Finish(), S_OK);  // nothing was started: nothing is written
    EXPECT_EQ(script_.finishCalls, 0);
    EXPECT_TRUE(stream_->data.empty());

    // The Finish above did not close anything, so the encoder can still be started.
    ASSERT_EQ(e->Start(), S_OK);
    EXPECT_EQ(e->Start(), E_UNEXPECTED);  // once only
    EXPECT_EQ(script_.startCalls, 1);

    // An empty buffer and a buffer without bytes do nothing.
    std::vector<BYTE> none;
    EXPECT_EQ(WriteBytes(none), S_OK);
    MediaBuffer* nullBytes = new MediaBuffer(nullptr, 100);
    EXPECT_EQ(e->Write(nullBytes, 0), S_OK);
    EXPECT_TRUE(script_.addBytes.empty());
    EXPECT_EQ(e->buffer_capacity(), 128u);  // from the write before Start, which converted

    // The buffer's own failure comes back unchanged.
    nullBytes->result = STG_E_READFAULT;
    EXPECT_EQ(e->Write(nullBytes, 7), STG_E_READFAULT);
    nullBytes->Release();

    // A length no conversion buffer can serve: refused before anything is read.
    MediaBuffer* huge = new MediaBuffer(reinterpret_cast<BYTE*>(16), 0x40000000u);
    EXPECT_EQ(e->Write(huge, 0), E_OUTOFMEMORY);
    EXPECT_EQ(e->buffer_capacity(), 0u);
    huge->Release();

    script_.addResult = ERROR_APE_COMPRESS_TOO_MUCH_DATA;
    EXPECT_EQ(WriteBytes(some), E_FAIL);
    // A failed AddData does not lock the encoder: the next Write goes through again.
    script_.addResult = 0;
    EXPECT_EQ(WriteBytes(some), S_OK);
}

// A failing Finish still ends the file. Later writes are refused, and a second Finish returns S_OK
// without calling the compressor again, so the failure is reported once.
TEST_F(Encoder, FinishReportsAFileTheCompressorCouldNotComplete) {
    CAPEEncoder* e = Started(Pcm(WAVE_FORMAT_PCM, 2, 44100, 16));
    script_.finishResult = ERROR_IO_READ;
    EXPECT_EQ(e->Finish(), E_FAIL);
    EXPECT_EQ(script_.finishCalls, 1);
    std::vector<BYTE> some(8);
    EXPECT_EQ(WriteBytes(some), E_FAIL);  // finished: the file takes nothing more
    EXPECT_EQ(e->Finish(), S_OK);
    EXPECT_EQ(script_.finishCalls, 1);

    encoder_->Release();
    // Reset after the release, so that the deletion of the first compressor is not counted in the
    // new script.
    script_ = CompressorScript();
    e = Started(Pcm(WAVE_FORMAT_PCM, 2, 44100, 16));
    EXPECT_EQ(e->Finish(), S_OK);
    EXPECT_EQ(script_.finishCalls, 1);
}

// A sample cut between Writes reaches the compressor whole, in order, for every converter:
// the bytes handed on are those of one Write of everything, however the writes cut it, and
// no call hands on a partial sample.
TEST_F(Encoder, SamplesCutBetweenWritesAreCarriedOverByEveryConverter) {
    // keep is passed to SetKeepFormat, and outputSample is the size of one converted sample: 2
    // bytes for 16-bit output, 4 when doubles become floats.
    struct Case {
        const char* name;
        WAVEFORMATEX format;
        bool keep;
        size_t outputSample;
    } cases[] = {
        {"16-bit", Pcm(WAVE_FORMAT_PCM, 2, 44100, 16), false, 2},
        {"24-bit", Pcm(WAVE_FORMAT_PCM, 2, 44100, 24), false, 2},
        {"32-bit", Pcm(WAVE_FORMAT_PCM, 1, 44100, 32), false, 2},
        {"doubles", Pcm(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 64), false, 2},
        {"doubles kept as floats", Pcm(WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 64), true, 4},
    };
    // 1157 bytes. 48 is a multiple of each block size in the table (4, 6, 16 and 8), so the extra
    // 5 bytes make the input end inside a block in each case.
    std::vector<BYTE> input(48 * 24 + 5);
    // 37 is odd, so the byte values repeat only after 256 steps, and a lost, doubled or swapped
    // byte changes the output.
    for (size_t i = 0; i < input.size(); ++i) input[i] = BYTE(i * 37 + 11);
    for (const Case& c : cases) {
        std::vector<BYTE> whole;
        // The whole input has to come first, because its output is the reference for the other
        // sizes. Pieces of 1 byte never hold a complete sample, 3 fits just the 24-bit case, and
        // 10 holds whole 16-bit samples but cuts a stereo block.
        for (const size_t piece : {input.size(), size_t(1), size_t(3), size_t(7), size_t(10)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            script_ = CompressorScript();
            CAPEEncoder* e = Make();
            // Set before Open, because Open is where the converter is chosen.
            ASSERT_EQ(e->SetKeepFormat(c.keep ? TRUE : FALSE), S_OK);
            ASSERT_EQ(e->Open(stream_, &c.format), S_OK);
            ASSERT_EQ(e->Start(), S_OK);
            for (size_t at = 0; at < input.size(); at += piece) {
                // The min shortens the last piece: with pieces of 10, the 116th has 7 bytes.
                std::vector<BYTE> part(input.begin() + at,
                                       input.begin() + std::min(input.size(), at + piece));
                ASSERT_EQ(WriteBytes(part), S_OK);
            }
            for (const int n : script_.addBytes) EXPECT_EQ(size_t(n) % c.outputSample, 0u);
            if (piece == input.size()) whole = script_.added;
            EXPECT_EQ(script_.added, whole);
            // 5 bytes past the last whole sample: dropped, and Finish says so.
            EXPECT_EQ(e->Finish(), SND_E_ENC_FORMAT);
            EXPECT_EQ(script_.finishCalls, 1);
            encoder_->Release();
            encoder_ = nullptr;
        }
        // Guards against all runs agreeing on a wrong length. Integer division drops the partial
        // sample: 1157 / 3 is 385 samples, or 770 bytes, for 24-bit input, and 1157 / 8 is 144
        // samples, or 576 bytes, for doubles kept as floats.
        EXPECT_EQ(whole.size(), input.size() / (c.format.wBitsPerSample / 8u) * c.outputSample);
    }
}

// Finish: S_OK when the input ended on a whole block; SND_E_ENC_FORMAT when it ended inside
// one (a whole sample of a stereo block included), the compressor finishing the file all the
// same; E_FAIL whenever the compressor reports a failure (input past its limit, a file it
// could not complete).
TEST_F(Encoder, FinishReportsAnInputEndingInsideABlock) {
    // A 24-bit stereo block is 6 bytes, so 600 is exactly 100 blocks, while 601 and 602 stop one
    // and two bytes into the next. In the last case both problems occur, and the compressor's
    // failure takes precedence.
    struct Case {
        size_t bytes;
        int finishResult;
        HRESULT expected;
    } cases[] = {
        {600, 0, S_OK},
        {601, 0, SND_E_ENC_FORMAT},
        {602, 0, SND_E_ENC_FORMAT},  // one 24-bit sample of a stereo block
        {600, ERROR_APE_COMPRESS_TOO_MUCH_DATA, E_FAIL},
        {601, ERROR_IO_READ, E_FAIL},
    };
    for (const Case& c : cases) {
        script_ = CompressorScript();
        script_.finishResult = c.finishResult;
        CAPEEncoder* e = Started(Pcm(WAVE_FORMAT_PCM, 2, 44100, 24));
        std::vector<BYTE> bytes(c.bytes, 1);
        ASSERT_EQ(WriteBytes(bytes), S_OK);
        EXPECT_EQ(e->Finish(), c.expected) << c.bytes << " bytes, compressor " << c.finishResult;
        EXPECT_EQ(script_.finishCalls, 1);
        encoder_->Release();
        encoder_ = nullptr;
    }
}

TEST_F(Encoder, SecondOpenChangesNothing) {
    Module().createStdContent = &fakes::FakeCreateStdContent;
    CAPEEncoder* e = Opened(Pcm(WAVE_FORMAT_PCM, 2, 44100, 16));
    const WAVEFORMATEX* copy = e->format();
    IAPECompress* compressor = e->compressor();
    ISoundContent* content = e->delegation().content();
    MemoryStream* other = new MemoryStream;
    // A format that Open would accept on a fresh encoder, so the refusal comes from the state and
    // not from the arguments.
    const WAVEFORMATEX f8 = Pcm(WAVE_FORMAT_PCM, 1, 8000, 8);
    EXPECT_EQ(e->Open(other, &f8), E_UNEXPECTED);
    EXPECT_EQ(e->format(), copy);
    EXPECT_EQ(e->compressor(), compressor);
    EXPECT_EQ(e->delegation().content(), content);
    EXPECT_EQ(e->converter(), &PcmToPcm16);
    EXPECT_EQ(e->io().holder().stream(), static_cast<IStream*>(stream_));
    EXPECT_EQ(fakes::Content().created, 1);
    // A count of 0 shows that the refused Open took no reference on the second stream.
    EXPECT_EQ(other->Release(), 0u);
}

TEST_F(Encoder, FailuresAfterTheChecksKeepWhatOpenMade) {
    Module().createStdContent = &fakes::FakeCreateStdContent;
    const WAVEFORMATEX f = Pcm(WAVE_FORMAT_PCM, 2, 44100, 16);

    CAPEEncoder* e = Make(&FailingAllocator);
    EXPECT_EQ(e->Open(stream_, &f), E_OUTOFMEMORY);
    // The format copy is what the failing allocator was asked for, and the compressor is not
    // created without it.
    EXPECT_EQ(e->format(), nullptr);
    EXPECT_EQ(e->compressor(), nullptr);
    EXPECT_EQ(e->Start(), E_UNEXPECTED);
    encoder_->Release();
    encoder_ = nullptr;

    script_.refuseCreate = true;
    fakes::Content().created = 0;
    e = Make();
    EXPECT_EQ(e->Open(stream_, &f), SND_E_ENC_CREATE);
    // The compressor is created last, so when that fails the format copy, the content object and
    // the stream reference already exist. They stay, but Start still refuses without a compressor.
    EXPECT_NE(e->format(), nullptr);
    EXPECT_NE(e->delegation().content(), nullptr);
    EXPECT_EQ(e->io().holder().stream(), static_cast<IStream*>(stream_));
    EXPECT_EQ(e->Start(), E_UNEXPECTED);
    // A later Open may still succeed; it replaces what the failed one made.
    script_.refuseCreate = false;
    EXPECT_EQ(e->Open(stream_, &f), S_OK);
    EXPECT_EQ(fakes::Content().created, 2);
}

// CallSlot calls a method by its position in the interface's table, where 0 to 2 belong to
// IUnknown. Slots 3 to 5 of the content interface are answered by the encoder itself, as
// contentOps staying 0 shows; slot 6 and the thumbnail slots return the fake's own values, which
// proves that the call arrived.
TEST_F(Encoder, ContentIsPassedThroughWithTheFirstThreeOperationsRefused) {
    Module().createStdContent = &fakes::FakeCreateStdContent;
    CAPEEncoder* e = Opened(Pcm(WAVE_FORMAT_PCM, 2, 44100, 16));
    EXPECT_EQ(fakes::Content().stream, static_cast<IStream*>(stream_));
    EXPECT_EQ(fakes::Content().kind, 4u);
    EXPECT_EQ(fakes::Content().extra, nullptr);

    ISoundContent* content = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_ISoundContent, reinterpret_cast<void**>(&content)), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(content, 3, UINT_PTR{1}), E_NOTIMPL);
    EXPECT_EQ(CallSlot<HRESULT>(content, 4, UINT_PTR{1}, UINT_PTR{2}, UINT_PTR{3}), E_NOTIMPL);
    EXPECT_EQ(CallSlot<HRESULT>(content, 5, UINT_PTR{1}, UINT_PTR{2}), E_NOTIMPL);
    EXPECT_EQ(fakes::Content().contentOps, 0);
    EXPECT_EQ(CallSlot<HRESULT>(content, 6, UINT_PTR{0}, UINT_PTR{0}), static_cast<HRESULT>(0x20D));
    content->Release();

    ISoundThumbnail* thumb = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_ISoundThumbnail, reinterpret_cast<void**>(&thumb)), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(thumb, 3, UINT_PTR{1}), static_cast<HRESULT>(0x10A));
    EXPECT_EQ(CallSlot<HRESULT>(thumb, 9, UINT_PTR{0}), static_cast<HRESULT>(0x110));
    thumb->Release();
}

TEST_F(Encoder, QueryInterfaceRules) {
    CAPEEncoder* e = Make();
    ISoundEncoder2* primary = static_cast<ISoundEncoder2*>(e);
    // A non-null start value, so that the later null check proves a failed query clears the output
    // pointer.
    void* out = reinterpret_cast<void*>(1);

    // Without a content object: no ISoundContent, ISoundThumbnail always, failing.
    EXPECT_EQ(e->QueryInterface(IID_ISoundContent, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ISoundThumbnail* thumb = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_ISoundThumbnail, reinterpret_cast<void**>(&thumb)), S_OK);
    for (int slot = 3; slot <= 9; ++slot) {
        // Each slot gets its own number of arguments, because on 32-bit Windows a COM method
        // removes them from the stack itself and a wrong count would corrupt it.
        HRESULT hr = slot == 6   ? CallSlot<HRESULT>(thumb, slot, UINT_PTR{1}, UINT_PTR{1})
                     : slot == 7 ? CallSlot<HRESULT>(thumb, slot, UINT_PTR{1}, UINT_PTR{1}, UINT_PTR{1})
                                 : CallSlot<HRESULT>(thumb, slot, UINT_PTR{1});
        EXPECT_EQ(hr, E_FAIL) << slot;
    }

    // Every way to the identity gives the primary pointer; the counts are one.
    for (const IID* iid : {&IID_IUnknown, &IID_ISoundEncoder, &IID_ISoundEncoder2}) {
        void* p = nullptr;
        ASSERT_EQ(CallSlot<HRESULT>(thumb, 0, iid, &p), S_OK);
        EXPECT_EQ(p, static_cast<void*>(primary));
        static_cast<IUnknown*>(p)->Release();
    }
    // The fixture and thumb hold one reference each, so this AddRef makes 3. Releasing through the
    // primary pointer gives 2 and through the thumbnail 1, which is possible only with a shared
    // count.
    EXPECT_EQ(CallSlot<ULONG>(thumb, 1), 3u);
    EXPECT_EQ(primary->Release(), 2u);
    EXPECT_EQ(CallSlot<ULONG>(thumb, 2), 1u);

    // IEncoderConfig is a base but has no identifier; nothing else is answered either.
    const IID unknown = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    for (const IID* iid :
         {&unknown, &IID_ISoundAddIn, &IID_IEncoderCreator, &IID_ISoundReader, &IID_IStream}) {
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(e->QueryInterface(*iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    // Going from 1 to 2 shows that none of the refused queries left a reference behind.
    EXPECT_EQ(primary->AddRef(), 2u);
    EXPECT_EQ(primary->Release(), 1u);
}

TEST_F(Encoder, ReservedSlotsAndTheConfigInterface) {
    CAPEEncoder* e = Make();
    EXPECT_EQ(CallSlot<HRESULT>(static_cast<ISoundEncoder2*>(e), 3, DWORD{1}, DWORD{2}), E_NOTIMPL);
    EXPECT_EQ(CallSlot<HRESULT>(static_cast<ISoundEncoder2*>(e), 7, DWORD{9}), E_NOTIMPL);
    // Reached by a cast because QueryInterface has no identifier for it. This base has its own
    // table pointer, so asking it for IUnknown must lead back to the primary interface.
    IEncoderConfig* config = static_cast<IEncoderConfig*>(e);
    EXPECT_EQ(CallSlot<HRESULT>(config, 3, static_cast<const EncoderConfig*>(nullptr)), E_POINTER);
    const EncoderConfig high = {CONFIG_LIST, 2, 0};
    EXPECT_EQ(CallSlot<HRESULT>(config, 3, &high), S_OK);
    // The configuration set through one encoder is the module-wide one, which is why TearDown
    // resets it.
    EXPECT_EQ(CurrentLevel(), 3000u);
    void* p = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(config, 0, &IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, static_cast<void*>(static_cast<ISoundEncoder2*>(e)));
    static_cast<IUnknown*>(p)->Release();
}

TEST_F(Encoder, DestructionReleasesInOrder) {
    Module().createStdContent = &fakes::FakeCreateStdContent;
    CAPEEncoder* e = Started(Pcm(WAVE_FORMAT_PCM, 2, 44100, 16));
    std::vector<BYTE> some(100);
    ASSERT_EQ(WriteBytes(some), S_OK);
    // Cleared so that the list holds teardown events alone. The fixture keeps its own reference on
    // the stream, so the stream object survives the release recorded here.
    fakes::Events().clear();
    EXPECT_EQ(e->Release(), 0u);
    encoder_ = nullptr;
    const std::vector<std::string> expected = {"stream release", "compressor delete", "thumbnail release",
                                               "content release"};
    EXPECT_EQ(fakes::Events(), expected);
    EXPECT_EQ(script_.deleted, 1);
    EXPECT_EQ(script_.finishCalls, 0);  // releasing does not finish the file
}

// Goes through the public factory with the normal seams. The pointer never enters encoder_, so the
// test has to bring the count down to 0 itself.
TEST_F(Encoder, CreateHandsOutOneReference) {
    ISoundEncoder* p = nullptr;
    ASSERT_EQ(CreateAPEEncoder(AddInEncoderSeams(), &p), S_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_EQ(p->Release(), 0u);
}

}  // namespace
