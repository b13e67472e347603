// The reader's own logic over a fake codec: open modes, getters, Read in whole blocks, Seek by
// milliseconds, failures, replacement on a second Open, and the order of destruction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "addin/base/module_state.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "host/recording_content.h"
#include "reader/ape_reader.h"
#include "tests/reader/fake_decoder.h"

using fake::FakeFactory;
using fake::FakeFile;
using hostkit::MediaBuffer;
using hostkit::MemoryStream;

namespace {

// Drives a reader built on a fake decompressor factory, so that results and calls to the codec can
// be compared with exact numbers. The fixture owns the factory, the memory stream and the current
// reader; tests describe a file, open it through the fixture and then look at the reader's answers
// and at the factory's record. The content hook in the shared module state is swapped for a
// recording one during each test. Teardown releases the reader first and then checks that no
// reference or object is left, so every test is also a leak check.
constexpr DWORD kDecode = 1;
constexpr DWORD kInfoOnly = 0;

// Keeps the low byte of each character, which is enough for the ASCII codec names compared here; a
// null pointer gives an empty string.
std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; s && *s; ++s) out.push_back(static_cast<char>(*s));
    return out;
}

class ReaderTest : public ::testing::Test {
protected:
    // The hook is global state, so the old value is kept for TearDown. The recording host is reset
    // before anything is created, so that counts start from this test.
    void SetUp() override {
        saved_ = Module().createStdContent;
        Module().createStdContent = hostkit::RecordingCreateStdContent;
        hostkit::TheStdContentHost().Reset();
        stream_ = MemoryStream::Create(fake::AcceptedStreamBytes());
    }
    // The reader has to go before the counts are checked, because it holds the stream, the content
    // objects and the decompressor. A test that releases the reader itself must set `reader_` to
    // null, or it would be released twice here.
    void TearDown() override {
        if (reader_) {
            EXPECT_EQ(reader_->Release(), 0u);
        }
        // Nothing of the host's is held after the last Release.
        EXPECT_EQ(stream_->references(), 1);
        EXPECT_EQ(hostkit::LiveContentObjects(), 0);
        EXPECT_EQ(factory_.record.live, 0);
        stream_->Release();
        Module().createStdContent = saved_;
        hostkit::TheStdContentHost().Reset();
    }
    // Overwrites `reader_` without releasing the old one, so a test that loops must release and
    // clear it before the next round.
    ISoundReader* Make() {
        EXPECT_EQ(CreateAPEReaderWith(&factory_, &reader_), S_OK);
        return reader_;
    }
    // The file is put into the factory before the reader exists, so the decompressor made during
    // Open sees it. An unexpected result is recorded but does not stop the test, and the reader is
    // kept after a failed Open too.
    ISoundReader* Open(const FakeFile& file, DWORD mode, HRESULT expect = S_OK) {
        factory_.file = file;
        Make();
        EXPECT_EQ(reader_->Open(stream_, mode), expect);
        return reader_;
    }
    // The string belongs to the caller once returned, hence the copy and CoTaskMemFree.
    std::string CodecName() {
        LPWSTR name = nullptr;
        EXPECT_EQ(reader_->GetCodecName(&name), S_OK);
        const std::string s = Narrow(name);
        CoTaskMemFree(name);
        return s;
    }
    // Returns a copy so that tests need not free anything. If the reader gives no format, the copy
    // stays all zero.
    WAVEFORMATEX Format() {
        WAVEFORMATEX* f = nullptr;
        WAVEFORMATEX copy = {};
        EXPECT_EQ(reader_->GetFormat(&f), S_OK);
        if (f) {
            std::memcpy(&copy, f, sizeof copy);
            CoTaskMemFree(f);
        }
        return copy;
    }

    CreateStdContentFn saved_ = nullptr;
    FakeFactory factory_{FakeFile()};
    // One reference belongs to the fixture. A test may release it and put another stream here
    // before opening; TearDown then checks and releases the new one.
    MemoryStream* stream_ = nullptr;
    ISoundReader* reader_ = nullptr;
};

// The thread count reaches the decompressor, except over a stream whose reads wait for data
// (ISoundStream): decode-ahead would read frames the host may not have yet.
TEST_F(ReaderTest, ThreadsReachTheDecompressorUnlessTheStreamWaitsForData) {
    EXPECT_EQ(CreateAPEReaderWith(&factory_, &reader_, 4), S_OK);
    EXPECT_EQ(reader_->Open(stream_, kDecode), S_OK);
    EXPECT_EQ(factory_.record.threads, 4);
    EXPECT_EQ(reader_->Release(), 0u);
    // Cleared so that the second creation starts from an empty pointer and TearDown does not
    // release the first reader again.
    reader_ = nullptr;
    hostkit::MemoryStreamOptions options;
    options.soundStream = true;
    MemoryStream* waiting = MemoryStream::Create(fake::AcceptedStreamBytes(), options);
    EXPECT_EQ(CreateAPEReaderWith(&factory_, &reader_, 4), S_OK);
    EXPECT_EQ(reader_->Open(waiting, kDecode), S_OK);
    // The same request for 4 threads comes down to 1, purely because of the stream's kind.
    EXPECT_EQ(factory_.record.threads, 1);
    EXPECT_EQ(reader_->Release(), 0u);
    reader_ = nullptr;
    // A count of 0 shows that the reader had given back every reference it took on this stream.
    EXPECT_EQ(waiting->Release(), 0u);
}

// Without a stream the getters fall into two groups: duration, codec name, bit rate and flags
// succeed with neutral values, while format, buffer size and bits per sample answer E_UNEXPECTED.
TEST_F(ReaderTest, BeforeOpen) {
    Make();
    LONG duration = 0;
    EXPECT_EQ(reader_->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, -1);
    EXPECT_EQ(CodecName(), "APE|Monkey's Audio 0.00");
    WAVEFORMATEX* format = reinterpret_cast<WAVEFORMATEX*>(1);
    DWORD size = 7;
    WORD bits = 7;
    // Starts at a value that is not the expected one, so the 0 checked below must have been
    // written by the reader. The flags start at 9 for the same reason.
    LONG rate = 7;
    EXPECT_EQ(reader_->GetFormat(&format), E_UNEXPECTED);
    EXPECT_EQ(reader_->GetBufferSize(&size), E_UNEXPECTED);
    EXPECT_EQ(reader_->GetBitsPerSample(&bits), E_UNEXPECTED);
    EXPECT_EQ(reader_->GetBitrate(&rate), S_OK);
    EXPECT_EQ(rate, 0);
    DWORD flags = 9;
    EXPECT_EQ(reader_->GetStreamFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(reader_->ForwardToStream(3), S_OK);
    EXPECT_EQ(reader_->Reserved1(), S_OK);
    EXPECT_EQ(reader_->Reserved2(), S_OK);
    MediaBuffer* buffer = MediaBuffer::Create(4096);
    EXPECT_EQ(reader_->Read(buffer), E_UNEXPECTED);
    // Read checks its state before its argument, so a null buffer still gives E_UNEXPECTED here.
    // Seek does it the other way round and answers E_POINTER for null even before Open.
    EXPECT_EQ(reader_->Read(nullptr), E_UNEXPECTED);
    LONG ms = 0;
    EXPECT_EQ(reader_->Seek(&ms), E_UNEXPECTED);
    EXPECT_EQ(reader_->Seek(nullptr), E_POINTER);
    buffer->Release();
}

TEST_F(ReaderTest, NullOutPointersAreRefused) {
    Open(FakeFile(), kDecode);
    EXPECT_EQ(reader_->GetStreamFlags(nullptr), E_POINTER);
    EXPECT_EQ(reader_->GetDuration(nullptr), E_POINTER);
    EXPECT_EQ(reader_->GetFormat(nullptr), E_POINTER);
    EXPECT_EQ(reader_->GetBufferSize(nullptr), E_POINTER);
    EXPECT_EQ(reader_->GetCodecName(nullptr), E_POINTER);
    EXPECT_EQ(reader_->GetBitrate(nullptr), E_POINTER);
    EXPECT_EQ(reader_->GetBitsPerSample(nullptr), E_POINTER);
    // With a decompressor present the state check passes, and only now does the null buffer itself
    // decide the result.
    EXPECT_EQ(reader_->Read(nullptr), E_POINTER);
    EXPECT_EQ(reader_->Seek(nullptr), E_POINTER);
}

// The null check comes before any work: neither a content object nor a decompressor is made, and
// the reader still behaves as if never opened.
TEST_F(ReaderTest, OpenWithoutStreamChangesNothing) {
    Make();
    EXPECT_EQ(reader_->Open(nullptr, kDecode), E_POINTER);
    EXPECT_TRUE(hostkit::TheStdContentHost().created.empty());
    EXPECT_EQ(factory_.record.created, 0);
    DWORD size = 0;
    EXPECT_EQ(reader_->GetBufferSize(&size), E_UNEXPECTED);
}

TEST_F(ReaderTest, BothModesReportTheHeadersFormat) {
    for (DWORD mode : {kDecode, kInfoOnly}) {
        SCOPED_TRACE(mode);
        Open(FakeFile(), mode);
        const WAVEFORMATEX f = Format();
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, 2);
        EXPECT_EQ(f.nSamplesPerSec, 44100u);
        // 44100 blocks a second times 4 bytes a block (2 channels of 16 bits) is 176400.
        EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
        EXPECT_EQ(f.nBlockAlign, 4);
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(f.cbSize, 0);
        DWORD size = 0;
        WORD bits = 0;
        LONG bitrate = 0;
        EXPECT_EQ(reader_->GetBufferSize(&size), S_OK);
        // The recommended buffer holds 1024 blocks: 1024 * 4 = 4096 bytes.
        EXPECT_EQ(size, 4096u);
        EXPECT_EQ(reader_->GetBitsPerSample(&bits), S_OK);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(reader_->GetBitrate(&bitrate), S_OK);
        EXPECT_EQ(bitrate, 870000);
        EXPECT_EQ(reader_->Release(), 0u);
        reader_ = nullptr;
    }
}

// A version that is a multiple of ten shows two decimals, others show three: 3970 gives 3.97, 3951
// gives 3.951, and 3000 keeps its zeros as 3.00.
TEST_F(ReaderTest, CodecNameFollowsTheVersion) {
    const struct {
        int version;
        const char* tail;
    } cases[] = {{3990, "3.99"}, {3800, "3.80"}, {3951, "3.951"},
                 {3970, "3.97"}, {4110, "4.11"}, {3000, "3.00"}};
    for (const auto& c : cases) {
        for (DWORD mode : {kDecode, kInfoOnly}) {
            FakeFile file;
            file.version = c.version;
            Open(file, mode);
            EXPECT_EQ(CodecName(), std::string("APE|Monkey's Audio ") + c.tail);
            reader_->Release();
            reader_ = nullptr;
        }
    }
}

TEST_F(ReaderTest, DurationsOfBothModes) {
    const struct {
        int blocks, rate, bits, channels;
        // Decode mode rounds to the nearest millisecond and information-only mode cuts: 44123
        // blocks at 44100 Hz last 1000.52 ms, which gives 1001 and 1000. In the two longest rows
        // blocks times 1000 no longer fits in 32 bits, so the calculation needs a wider type.
        LONG decode, info;
    } cases[] = {
        {441000, 44100, 16, 2, 10000, 10000},
        {44123, 44100, 16, 2, 1001, 1000},
        {1, 44100, 16, 2, 0, 0},
        {0, 44100, 16, 2, 0, 0},
        // 2^31 bytes and more of PCM: 62 minutes of 24-bit stereo at 96000 Hz, 3 h 30 min of CD audio.
        {96000 * 3720, 96000, 24, 2, 3720000, 3720000},
        {44100 * 12600, 44100, 16, 2, 12600000, 12600000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        FakeFile file;
        file.totalBlocks = c.blocks;
        file.rate = c.rate;
        file.bits = c.bits;
        file.channels = c.channels;
        for (DWORD mode : {kDecode, kInfoOnly}) {
            Open(file, mode);
            LONG duration = 0;
            EXPECT_EQ(reader_->GetDuration(&duration), S_OK);
            EXPECT_EQ(duration, mode == kDecode ? c.decode : c.info);
            reader_->Release();
            reader_ = nullptr;
        }
    }
}

// The request is the capacity divided by the block size of 4, rounded down: 4095 bytes hold 1023
// blocks, so the length becomes 4092 and 3 bytes stay unused. Below one block Read answers S_FALSE
// without asking the codec.
TEST_F(ReaderTest, ReadAsksForWholeBlocksThatFitAndSetsTheirLength) {
    const struct {
        DWORD capacity;
        HRESULT result;
        int requested;  // 0: GetData is not called
        DWORD length;
    } cases[] = {{4096, S_OK, 1024, 4096},
                 {4095, S_OK, 1023, 4092},
                 {4, S_OK, 1, 4},
                 {3, S_FALSE, 0, 0},
                 {0, S_FALSE, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        Open(FakeFile(), kDecode);
        // Leaves only the request of the Read below to be counted.
        factory_.record.getDataRequests.clear();
        MediaBuffer* buffer = MediaBuffer::Create(c.capacity);
        // A current length that Read must ignore.
        const DWORD before = c.capacity < 3 ? c.capacity : 3;
        buffer->set_length(before);
        EXPECT_EQ(reader_->Read(buffer), c.result);
        if (c.requested) {
            ASSERT_EQ(factory_.record.getDataRequests.size(), 1u);
            EXPECT_EQ(factory_.record.getDataRequests[0], c.requested);
            EXPECT_EQ(buffer->length(), c.length);
            // Overwritten from the first byte with block 0 onwards.
            EXPECT_EQ(buffer->bytes()[0], fake::PatternByte(0, 0));
            // The last byte delivered is byte 3 of the last block; for a length of 4092 that is
            // block 4092 / 4 - 1 = 1022.
            EXPECT_EQ(buffer->bytes()[c.length - 1], fake::PatternByte(c.length / 4 - 1, 3));
        } else {
            EXPECT_TRUE(factory_.record.getDataRequests.empty());
            EXPECT_EQ(buffer->length(), before);
            // Checks that the length was not set at all, which an unchanged value alone would not
            // prove.
            EXPECT_EQ(buffer->setLengthCalls, 0);
        }
        EXPECT_TRUE(buffer->GuardIntact());
        // Read must not keep a reference to the host's buffer after it returns.
        EXPECT_EQ(buffer->references(), 1);
        buffer->Release();
        reader_->Release();
        reader_ = nullptr;
    }
}

// 1500 blocks take two reads: 1024 blocks, then the remaining 476, or 1904 bytes. The end is
// reported by a separate S_FALSE, not together with the short last read.
TEST_F(ReaderTest, ReadToTheEndThenSeekBackToTheStart) {
    FakeFile file;
    file.totalBlocks = 1500;
    Open(file, kDecode);
    MediaBuffer* buffer = MediaBuffer::Create(4096);
    EXPECT_EQ(reader_->Read(buffer), S_OK);
    EXPECT_EQ(buffer->length(), 4096u);
    EXPECT_EQ(reader_->Read(buffer), S_OK);
    EXPECT_EQ(buffer->length(), 476u * 4);
    EXPECT_EQ(buffer->bytes()[0], fake::PatternByte(1024, 0));
    // An arbitrary length, to show that reads at the end leave the buffer's length alone.
    buffer->set_length(123);
    EXPECT_EQ(reader_->Read(buffer), S_FALSE);
    EXPECT_EQ(reader_->Read(buffer), S_FALSE);
    EXPECT_EQ(buffer->length(), 123u);
    // Reaching the end is not final: a successful Seek makes Read deliver again.
    LONG zero = 0;
    EXPECT_EQ(reader_->Seek(&zero), S_OK);
    EXPECT_EQ(reader_->Read(buffer), S_OK);
    EXPECT_EQ(buffer->length(), 4096u);
    EXPECT_EQ(buffer->bytes()[5], fake::PatternByte(1, 1));
    buffer->Release();
}

// Blocks are ms * rate / 1000, rounded to nearest with halves away from zero: 10 ms at 22050 Hz is
// 220.5, so 221. Times whose block number does not fit in 32 bits saturate at the limits instead
// of wrapping. The reader passes negative and too large positions on unclamped; reading then
// resumes at the start, or at the last block, which leaves 4 bytes.
TEST_F(ReaderTest, SeekTurnsMillisecondsIntoBlocks) {
    const struct {
        int rate;
        LONG ms;
        int block;       // what the decompressor is asked for
        DWORD nextRead;  // bytes that the next Read delivers (16-bit stereo, 4096-byte buffer)
    } cases[] = {
        {44100, 1500, 66150, 4096},
        {22050, 10, 221, 4096},
        {44100, -20, -882, 4096},
        {44100, 0, 0, 4096},
        {44100, 20000, 882000, 4},
        {44100, INT32_MAX, INT32_MAX, 4},
        {44100, INT32_MIN, INT32_MIN, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        FakeFile file;
        file.rate = c.rate;
        Open(file, kDecode);
        LONG ms = c.ms;
        EXPECT_EQ(reader_->Seek(&ms), S_OK);
        // The caller's time is not corrected, even when the position lies outside the file.
        EXPECT_EQ(ms, c.ms);
        ASSERT_EQ(factory_.record.seeks.size(), 1u);
        EXPECT_EQ(factory_.record.seeks[0], c.block);
        MediaBuffer* buffer = MediaBuffer::Create(4096);
        EXPECT_EQ(reader_->Read(buffer), S_OK);
        EXPECT_EQ(buffer->length(), c.nextRead);
        buffer->Release();
        // Every round expects exactly one recorded seek, so the list must be empty before the
        // next.
        factory_.record.seeks.clear();
        reader_->Release();
        reader_ = nullptr;
    }
}

// This mode never creates a decompressor, so Read and Seek have nothing to work on. The null cases
// show the same order of checks as before Open.
TEST_F(ReaderTest, InformationOnlyRefusesReadAndSeek) {
    Open(FakeFile(), kInfoOnly);
    EXPECT_EQ(factory_.record.created, 0);
    EXPECT_EQ(reader_->Read(nullptr), E_UNEXPECTED);
    EXPECT_EQ(reader_->Seek(nullptr), E_POINTER);
    LONG ms = 0;
    EXPECT_EQ(reader_->Seek(&ms), E_UNEXPECTED);
}

TEST_F(ReaderTest, OpenFailures) {
    // Not an APE stream.
    stream_->Release();
    stream_ = MemoryStream::Create({'R', 'I', 'F', 'F', 0, 0, 0, 0});
    Open(FakeFile(), kDecode, SND_E_DEC_CREATE);
    LONG duration = 0;
    EXPECT_EQ(reader_->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, -1);
    EXPECT_EQ(reader_->Read(nullptr), E_UNEXPECTED);
    // The content object made before the failure stays.
    void* content = nullptr;
    // Shows that content creation comes before the decompressor and is not undone when that fails.
    // The query adds a reference, which the next line gives back.
    EXPECT_EQ(reader_->QueryInterface(IID_ISoundContent, &content), S_OK);
    static_cast<IUnknown*>(content)->Release();
    reader_->Release();
    reader_ = nullptr;

    // The same bad stream gives a different error in this mode. GetFormat now succeeds with an
    // all-zero structure, whereas before any Open it answers E_UNEXPECTED.
    Open(FakeFile(), kInfoOnly, SND_E_DEC_INFO);
    const WAVEFORMATEX f = Format();
    const WAVEFORMATEX zero = {};
    EXPECT_EQ(std::memcmp(&f, &zero, sizeof f), 0);
    EXPECT_EQ(CodecName(), "APE|Monkey's Audio 0.00");
}

// Without a rate no time can be turned into blocks, and without a block size no capacity can. Open
// therefore fails, and later calls must be refused before they reach the decompressor, which the
// two empty records confirm.
TEST_F(ReaderTest, UnusableFormatRefusesReadAndSeek) {
    const struct {
        const char* what;
        int formatResult, rate, channels;
    } cases[] = {
        {"GetInfo fails", -1, 44100, 2}, {"no sample rate", 0, 0, 2}, {"no block size", 0, 44100, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFile file;
        file.formatResult = c.formatResult;
        file.rate = c.rate;
        file.channels = c.channels;
        Open(file, kDecode, SND_E_DEC_FORMAT);
        MediaBuffer* buffer = MediaBuffer::Create(4096);
        EXPECT_EQ(reader_->Read(buffer), E_UNEXPECTED);
        LONG ms = 100;
        EXPECT_EQ(reader_->Seek(&ms), E_UNEXPECTED);
        EXPECT_TRUE(factory_.record.getDataRequests.empty());
        EXPECT_TRUE(factory_.record.seeks.empty());
        // Starts at 0 so that the -1 for an unknown duration must come from the reader.
        LONG duration = 0;
        reader_->GetDuration(&duration);
        EXPECT_EQ(duration, -1);
        buffer->Release();
        reader_->Release();
        reader_ = nullptr;
    }
}

TEST_F(ReaderTest, DecodingErrorsAndBufferFailures) {
    FakeFile file;
    // The second GetData call fails. Read reports this as S_FALSE, just like the end of the file,
    // and leaves the buffer's length as it was.
    file.failGetDataAt = 2;
    Open(file, kDecode);
    MediaBuffer* buffer = MediaBuffer::Create(4096);
    EXPECT_EQ(reader_->Read(buffer), S_OK);
    buffer->set_length(5);
    EXPECT_EQ(reader_->Read(buffer), S_FALSE);
    EXPECT_EQ(buffer->length(), 5u);
    constexpr HRESULT kBufferFailure = static_cast<HRESULT>(0x80070013L);
    // Failures of the host's buffer, unlike decoding errors, come back to the caller with their
    // own code.
    buffer->bufferAndLengthResult = kBufferFailure;
    EXPECT_EQ(reader_->Read(buffer), kBufferFailure);
    // Cleared so that the next failure can come only from the maximum length query.
    buffer->bufferAndLengthResult = S_OK;
    buffer->maxLengthResult = E_FAIL;
    EXPECT_EQ(reader_->Read(buffer), E_FAIL);
    // Four reads but two requests: both buffer failures were noticed before the codec was asked,
    // so no decoded blocks were lost.
    EXPECT_EQ(factory_.record.getDataRequests.size(), 2u);
    buffer->Release();
}

TEST_F(ReaderTest, StreamFlagsAndForwardingReachTheStream) {
    stream_->Release();
    hostkit::MemoryStreamOptions options;
    // The address in the stream's name is what the URL flag checked below goes with.
    options.name = "http://radio/stream.ape";
    options.notify = true;
    stream_ = MemoryStream::Create(fake::AcceptedStreamBytes(), options);
    Open(FakeFile(), kDecode);
    DWORD flags = 0;
    EXPECT_EQ(reader_->GetStreamFlags(&flags), S_OK);
    EXPECT_EQ(flags, STREAMFLAG_URL | STREAMFLAG_SEEKABLE);
    // The value reaches the stream unchanged. Before Open the same call also returns S_OK, with no
    // stream to pass it to.
    EXPECT_EQ(reader_->ForwardToStream(0x1234), S_OK);
    ASSERT_EQ(stream_->notified().size(), 1u);
    EXPECT_EQ(stream_->notified()[0], 0x1234u);
}

TEST_F(ReaderTest, ContentInterfaceOnlyWithAContentObject) {
    // With no hook there is no content object. TearDown puts the saved hook back, so the change
    // does not outlast this test.
    Module().createStdContent = nullptr;
    Open(FakeFile(), kDecode);
    // A pointer that is not null, to prove that a refused query clears the output.
    void* itf = reinterpret_cast<void*>(1);
    EXPECT_EQ(reader_->QueryInterface(IID_ISoundContent, &itf), E_NOINTERFACE);
    EXPECT_EQ(itf, nullptr);
    ISoundThumbnail* thumbnail = nullptr;
    ASSERT_EQ(reader_->QueryInterface(IID_ISoundThumbnail, reinterpret_cast<void**>(&thumbnail)), S_OK);
    EXPECT_EQ(thumbnail->ThumbnailOpA(1), E_FAIL);
    // One count through every interface.
    EXPECT_EQ(thumbnail->AddRef(), 3u);
    EXPECT_EQ(reader_->Release(), 2u);
    EXPECT_EQ(thumbnail->Release(), 1u);
}

TEST_F(ReaderTest, CreateStdContentGetsTheStreamAndAZero) {
    Open(FakeFile(), kDecode);
    ASSERT_EQ(hostkit::TheStdContentHost().created.size(), 1u);
    const hostkit::StdContentCall& call = hostkit::TheStdContentHost().created[0];
    // The cast gives the same interface pointer that Open received, so the comparison is between
    // like pointers.
    EXPECT_EQ(call.stream, static_cast<IStream*>(stream_));
    EXPECT_EQ(call.kind, 4u);
    EXPECT_NE(call.extra, nullptr);
    EXPECT_TRUE(call.extraWasZero);
}

TEST_F(ReaderTest, ASecondOpenReplacesDecompressorAndContent) {
    Open(FakeFile(), kDecode);
    // One content object and one thumbnail object. The count is 2 again after the next Open, so
    // the old pair was released rather than kept beside the new one.
    EXPECT_EQ(hostkit::LiveContentObjects(), 2);
    MemoryStream* other = MemoryStream::Create(fake::AcceptedStreamBytes());
    EXPECT_EQ(reader_->Open(other, kInfoOnly), S_OK);
    // The new mode needs no decompressor, and the one from the first Open must be gone.
    EXPECT_EQ(factory_.record.live, 0);
    EXPECT_EQ(hostkit::LiveContentObjects(), 2);
    EXPECT_EQ(stream_->references(), 1);  // neither the bridge nor the old content holds it
    EXPECT_EQ(reader_->Open(stream_, kDecode), S_OK);
    EXPECT_EQ(factory_.record.live, 1);
    EXPECT_EQ(other->references(), 1);
    other->Release();
}

// What the stream and the content objects looked like when the decompressor was deleted.
struct AtDelete {
    // Borrowed: the fixture keeps the stream alive for as long as this is used.
    MemoryStream* stream;
    LONG streamReferences = 0;
    size_t releasesLogged = 0;
};
// Runs while the decompressor is being deleted, so it sees what the reader still holds at that
// moment. Slot 2 is Release in the method order of every COM interface.
void NoteDelete(void* context) {
    AtDelete* at = static_cast<AtDelete*>(context);
    at->streamReferences = at->stream->references();
    at->releasesLogged = hostkit::TheStdContentHost().log.Count(hostkit::ContentSide::Thumbnail, 2) +
                         hostkit::TheStdContentHost().log.Count(hostkit::ContentSide::Content, 2);
}

// The order is proved in two parts: the callback captures the state at the decompressor's
// deletion, and the call log gives the order of the releases after it.
TEST_F(ReaderTest, DestructionDeletesDecompressorThenStreamThenThumbnailThenContent) {
    AtDelete at{stream_};
    factory_.onDelete = NoteDelete;
    factory_.onDeleteContext = &at;
    Open(FakeFile(), kDecode);
    // Drops the calls made during Open, so that only those of the destruction remain.
    hostkit::TheStdContentHost().log.calls.clear();
    EXPECT_EQ(stream_->references(), 3);  // ours, the bridge's, the content object's
    EXPECT_EQ(reader_->Release(), 0u);
    reader_ = nullptr;
    // All three references still exist and no content object has been released, so the
    // decompressor went first, while its stream was still usable.
    EXPECT_EQ(at.streamReferences, 3);
    EXPECT_EQ(at.releasesLogged, 0u);
    std::vector<hostkit::ContentSide> releases;
    for (const hostkit::ContentCall& c : hostkit::TheStdContentHost().log.calls)
        if (c.slot == 2) releases.push_back(c.side);
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[0], hostkit::ContentSide::Thumbnail);
    EXPECT_EQ(releases[1], hostkit::ContentSide::Content);
    // The factory outlives `at`, so it must not keep a callback that would write to it.
    factory_.onDelete = nullptr;
}

}  // namespace
