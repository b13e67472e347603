// The reader on input that is not what it should be: streams that hold no APE file, files cut
// short at every 64th of their length, and streams that fail at each of their calls during
// Open, Read and Seek. Every case ends in the reader's own results, and nothing of the host's
// is held after the last Release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/failing_stream.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "reader/ape_reader.h"
#include "tests/reader/reader_support.h"

namespace {

// Pushes damaged input through the reader and checks that it answers only with its own result
// codes and lets go of the stream. The tests differ in how they spoil the stream: foreign bytes, a
// cut file, or a call that fails. They share Drive, which runs a whole session of open, read, seek
// and read, and judges each answer by whether Open succeeded and in which mode. Each test then
// releases its stream and expects 0, which proves that no reader still holds it.
constexpr DWORD kDecode = 1;
constexpr DWORD kInfoOnly = 0;

// The failure codes depend on the mode: a decoding open may fail on creating the decoder or on the
// format, an info-only open with SND_E_DEC_INFO alone.
bool IsOpenResult(HRESULT hr, DWORD mode) {
    if (hr == S_OK) return true;
    return mode == kDecode ? (hr == SND_E_DEC_CREATE || hr == SND_E_DEC_FORMAT) : hr == SND_E_DEC_INFO;
}

class BadInput : public reader_test::RecordingContentTest {
protected:
    static std::vector<uint8_t> Vector(const std::string& name) {
        std::vector<uint8_t> bytes;
        // A failed read is reported but does not stop the test, as ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(testsupport::ReadFile(testsupport::VectorsDir() + "/" + name, &bytes)) << name;
        return bytes;
    }

    // Drives a reader over `stream` through Open, reads, seeks and reads again, checking that
    // each answer is one the reader may give; returns Open's result.
    static HRESULT Drive(IStream* stream, DWORD mode, size_t maxReads) {
        ISoundReader* reader = nullptr;
        EXPECT_EQ(CreateAPEReader(&reader), S_OK);
        // A failed Open does not end the session: the calls after it must still answer properly.
        const HRESULT opened = reader->Open(stream, mode);
        EXPECT_TRUE(IsOpenResult(opened, mode)) << std::hex << opened;
        // An info-only open can succeed and still not decode, so Read and Seek are then expected
        // to give E_UNEXPECTED.
        const bool decoding = opened == S_OK && mode == kDecode;
        const WAVEFORMATEX f = reader_test::FormatOf(reader);
        // Room for 1024 blocks, for example 6144 bytes at 6 bytes a block. Without a format the
        // block size is 0 and a fixed 4096 bytes is used.
        hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(f.nBlockAlign ? f.nBlockAlign * 1024u : 4096u);
        auto readSome = [&](size_t n) {
            for (size_t i = 0; i < n; ++i) {
                // Cleared before each read so that a length left from the previous one cannot
                // satisfy the checks below.
                buffer->set_length(0);
                const HRESULT hr = reader->Read(buffer);
                if (!decoding) {
                    EXPECT_EQ(hr, E_UNEXPECTED);
                    return;
                }
                // While decoding, a cut or failing stream may only show as S_FALSE, the end of the
                // data; an error code fails the test.
                EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
                if (hr != S_OK) return;
                // S_OK promises data, and whole blocks of it; an empty buffer with S_OK could keep
                // a host reading forever.
                EXPECT_GT(buffer->length(), 0u);
                EXPECT_EQ(buffer->length() % f.nBlockAlign, 0u);
            }
        };
        readSome(maxReads);
        LONG duration = 0;
        reader->GetDuration(&duration);
        // Seeks to the middle, back to the start and one second past the end; even the last must
        // succeed while decoding. If the duration is -1, these become 0, 0 and 999. The loop
        // variable is a copy whose address can be handed to Seek.
        for (LONG ms : {duration / 2, LONG{0}, duration + 1000}) {
            const HRESULT hr = reader->Seek(&ms);
            EXPECT_EQ(hr, decoding ? S_OK : E_UNEXPECTED);
            readSome(3);
        }
        EXPECT_TRUE(buffer->GuardIntact());
        buffer->Release();
        // The session holds the only reference, so anything but 0 means the reader was leaked.
        EXPECT_EQ(reader->Release(), 0u);
        return opened;
    }
};

TEST_F(BadInput, StreamsWithoutAnApeFile) {
    std::vector<uint8_t> noise(65536);
    // A fixed seed makes the noise the same in every run, so a failure can be repeated.
    uint32_t x = 2463534242u;
    for (uint8_t& b : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    std::vector<uint8_t> wave = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    // Padded with zeros to 44 bytes: a header with no sound data behind it.
    wave.resize(44, 0);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {{"empty", {}}, {"a WAV header", wave}, {"noise", noise}, {"one byte", {'M'}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (DWORD mode : {kDecode, kInfoOnly}) {
            hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(c.bytes);
            ISoundReader* reader = nullptr;
            ASSERT_EQ(CreateAPEReader(&reader), S_OK);
            EXPECT_EQ(reader->Open(stream, mode), mode == kDecode ? SND_E_DEC_CREATE : SND_E_DEC_INFO);
            LONG duration = 0;
            reader->GetDuration(&duration);
            // -1 is the answer for an unknown length; the variable starts at 0, so the reader must
            // have written it.
            EXPECT_EQ(duration, -1);
            EXPECT_EQ(reader->Release(), 0u);
            // The same stream is used again from wherever the first reader left it, and the result
            // must not change.
            EXPECT_EQ(Drive(stream, mode, 4), mode == kDecode ? SND_E_DEC_CREATE : SND_E_DEC_INFO);
            EXPECT_EQ(stream->Release(), 0u);
        }
    }
}

// Paths are relative to the vectors directory, where Vector looks them up.
const char* const kDamageFiles[] = {
    "music-s16-44100-2ch-c2000-len369640.ape", "music-s16-44100-2ch-c5000.ape", "music-s24-48000-2ch-c5000.ape",
    "music-u8-22050-2ch-c2000.ape", "legacy/v3960-music-s16-44100-2ch-c2000.ape",
    "legacy/v3970-music-s16-44100-1ch-c4000.ape",
};

TEST_F(BadInput, FilesCutShortAtEvery64thOfTheirLength) {
    REQUIRE_VECTORS("");
    for (const char* name : kDamageFiles) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole = Vector(name);
        ASSERT_FALSE(whole.empty());
        for (size_t k = 0; k <= 64; ++k) {
            SCOPED_TRACE(k);
            // Multiplying before dividing spreads the cuts evenly and makes the last one exact:
            // 1000 bytes give 15 at k = 1 and all 1000 at k = 64.
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + whole.size() * k / 64);
            for (DWORD mode : {kDecode, kInfoOnly}) {
                hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(cut);
                // The read limit is only a stop for a reader that never reports the end.
                const HRESULT opened = Drive(stream, mode, 100000);
                // Only the two extremes have a fixed result. In between, it depends on how much of
                // the file Open needs, so Drive's own check of the result has to do.
                if (k == 64) {
                    EXPECT_EQ(opened, S_OK);
                } else if (k == 0) {
                    EXPECT_NE(opened, S_OK);
                }
                EXPECT_EQ(stream->Release(), 0u);
            }
        }
    }
}

TEST_F(BadInput, StreamsFailingAtEachCall) {
    REQUIRE_VECTORS("");
    for (const char* name : {"music-s16-44100-2ch-c2000-len73729.ape", "legacy/v3970-music-s16-44100-2ch-c2000.ape"}) {
        for (bool waitable : {false, true}) {
            SCOPED_TRACE(std::string(name) + (waitable ? " through ReadWait" : " through Read"));
            hostkit::MemoryStreamOptions options;
            options.soundStream = waitable;
            hostkit::MemoryStream* inner = hostkit::MemoryStream::Create(Vector(name), options);
            // How many calls a whole run makes, when none fails.
            hostkit::FailingStream* counting = hostkit::FailingStream::Create(inner, hostkit::FailurePlan());
            // The default plan fails nothing, so this run must open, and its call count sets the
            // range of the loop below.
            EXPECT_EQ(Drive(counting, kDecode, 8), S_OK);
            const size_t calls = counting->counted();
            EXPECT_EQ(counting->Release(), 0u);
            // Guards against a count so low that the loop would test next to nothing.
            ASSERT_GT(calls, 5u);
            std::printf("%zu calls\n", calls);
            for (size_t n = 1; n <= calls; ++n) {
                // A single failure tests how the reader goes on once the stream works again; a
                // sticky one tests a stream that stays broken.
                for (bool sticky : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "call " << n << (sticky ? " and after" : " only"));
                    for (DWORD mode : {kDecode, kInfoOnly}) {
                        LARGE_INTEGER zero;
                        zero.QuadPart = 0;
                        // All runs share the inner stream, so it is rewound to give each the same
                        // starting position.
                        inner->Seek(zero, STREAM_SEEK_SET, nullptr);
                        hostkit::FailurePlan plan;
                        plan.failAt = n;
                        plan.sticky = sticky;
                        hostkit::FailingStream* failing = hostkit::FailingStream::Create(inner, plan);
                        // The result of Open is not compared here, because call n may fall in Open
                        // or only in a later read or seek.
                        Drive(failing, mode, 8);
                        EXPECT_EQ(failing->Release(), 0u);
                    }
                }
            }
            // 0 here shows that none of the wrappers made above still holds the inner stream.
            EXPECT_EQ(inner->Release(), 0u);
        }
    }
}

}  // namespace
