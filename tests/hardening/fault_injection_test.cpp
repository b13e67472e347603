// Host streams that fail, one kind of call at a time: the reader and the encoder objects over
// a stream whose Nth read, write, seek, stat, set-size or ReadWait fails (that call only, or
// every one from it on), for every N a whole run makes. Failures are errors or "success with
// nothing done" (a read that delivers nothing, a write that writes nothing).
//
// Every run ends in result codes, leaves no reference on the host's objects, and nothing is
// reported as success that is not: each buffer a Read answers S_OK for holds exactly the
// file's PCM at that position, and an encode whose every call succeeded wrote a file that
// decodes to its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "addin/base/module_state.h"
#include "addin/encoder_seams.h"
#include "addin/settings_store.h"
#include "encoder/ape_encoder.h"
#include "host/failing_stream.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "host/recording_content.h"
#include "reader/ape_reader.h"
#include "tests/hardening/hardening_support.h"

namespace {

using hostkit::FailingStream;
using hostkit::FailurePlan;
using hostkit::MemoryStream;

constexpr DWORD kDecode = 1;
constexpr DWORD kInfoOnly = 0;

struct Kind {
    const char* name;
    unsigned calls;
    bool emptySuccess;  // also fail it as "S_OK, nothing transferred"
};

struct Tally {
    size_t cases = 0, faultsHit = 0, reported = 0, succeededVerified = 0;
    void Print(const char* what) const {
        std::printf(
            "%s: %zu cases, %zu with the fault reached, %zu reported by a result code, %zu "
            "succeeded and verified\n",
            what, cases, faultsHit, reported, succeededVerified);
    }
};

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override {
        savedContent_ = Module().createStdContent;
        savedLevel_ = Module().savedLevel;
        Module().createStdContent = hostkit::RecordingCreateStdContent;
        hostkit::TheStdContentHost().Reset();
    }
    void TearDown() override {
        EXPECT_EQ(hostkit::LiveContentObjects(), 0);
        Module().createStdContent = savedContent_;
        Module().savedLevel = savedLevel_;
        const EncoderConfig initial = {CONFIG_DEFAULT, 0, 0};
        SetConfig(&initial);
        hostkit::TheStdContentHost().Reset();
    }
    CreateStdContentFn savedContent_ = nullptr;
    DWORD savedLevel_ = 0;
};

// ---- reader --------------------------------------------------------------------------------

struct ReaderRun {
    HRESULT open = E_FAIL;
    bool failureReported = false;  // some call answered other than S_OK
};

// Open, then reads, seeks to the middle and to the start with reads after each; every S_OK
// buffer is compared with `pcm` at the position the reader must be at. After a Read that
// does not answer S_OK the host stops reading until its next seek. With `cutShort` the
// stream has answered a read with success and no bytes, so that the file looks cut short
// there: frames decoded from that point may be silence (as damaged frames are, and a seek
// through one does not report it). `threads` > 1: frames are decoded ahead by the pool.
ReaderRun DriveReader(IStream* stream, DWORD mode, const std::vector<uint8_t>& pcm, const WAVEFORMATEX& f,
                      bool cutShort = false, LONG firstSeekMs = -1, int threads = 1) {
    ReaderRun run;
    ISoundReader* reader = nullptr;
    EXPECT_EQ(CreateAPEReader(&reader, threads), S_OK);
    run.open = reader->Open(stream, mode);
    if (mode == kDecode)
        EXPECT_TRUE(run.open == S_OK || run.open == SND_E_DEC_CREATE || run.open == SND_E_DEC_FORMAT)
            << std::hex << run.open;
    else
        EXPECT_TRUE(run.open == S_OK || run.open == SND_E_DEC_INFO) << std::hex << run.open;
    if (run.open != S_OK) run.failureReported = true;
    const bool decoding = run.open == S_OK && mode == kDecode;
    const size_t align = f.nBlockAlign;
    const size_t totalBlocks = pcm.size() / align;
    hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(DWORD(align * 3000));
    auto readFrom = [&](size_t block, int reads) {
        for (int i = 0; i < reads; ++i) {
            buffer->set_length(0);
            const HRESULT hr = reader->Read(buffer);
            if (!decoding) {
                EXPECT_EQ(hr, E_UNEXPECTED);
                return;
            }
            if (hr != S_OK) {
                EXPECT_EQ(hr, S_FALSE);
                if (block < totalBlocks) run.failureReported = true;
                return;
            }
            const size_t bytes = buffer->length();
            ASSERT_TRUE(bytes > 0 && bytes % align == 0 && block * align + bytes <= pcm.size())
                << bytes << " bytes at block " << block;
            for (size_t b = 0; b < bytes / align; ++b, ++block) {
                const uint8_t* got = buffer->bytes() + b * align;
                const bool exact = std::equal(got, got + align, pcm.begin() + block * align);
                const bool silent =
                    cutShort && std::all_of(got, got + align, [](uint8_t v) { return v == 0; });
                ASSERT_TRUE(exact || silent)
                    << "a buffer reported as read differs from the file's PCM at block " << block;
            }
        }
    };
    readFrom(0, 8);
    LONG duration = 0;
    reader->GetDuration(&duration);
    for (LONG ms : {firstSeekMs >= 0 ? firstSeekMs : duration / 2, LONG{0}}) {
        const HRESULT hr = reader->Seek(&ms);
        EXPECT_EQ(hr, decoding ? S_OK : E_UNEXPECTED);
        const size_t block = size_t((LONGLONG(ms) * f.nSamplesPerSec + 500) / 1000);
        readFrom(block < totalBlocks ? block : totalBlocks - 1, 4);
    }
    EXPECT_TRUE(buffer->GuardIntact());
    buffer->Release();
    EXPECT_EQ(reader->Release(), 0u);
    return run;
}

TEST_F(FaultInjection, ReaderOverStreamsFailingOneKindOfCallAtATime) {
    struct File {
        const char* what;
        int channels, level, blocks;
        bool readsOnly;    // only reads fail (the others are the same as for the files above)
        LONG firstSeekMs;  // where the first seek goes (-1: the middle)
    };
    // Several frames (with a short last one), one frame of the filter-heavy level, and one
    // frame of the insane level (the seek stays inside it: the frame decoded once serves it).
    // The file of several frames is read once more with frames decoded ahead by three threads.
    const File files[] = {{"stereo c2000, 3 frames", 2, 2000, 2 * 73728 + 5000, false, -1},
                          {"mono c4000", 1, 4000, 30000, false, -1},
                          {"stereo c5000, one frame", 2, 5000, 200000, true, 1000}};
    const Kind kinds[] = {{"read", hostkit::kCallRead, true},
                          {"seek", hostkit::kCallSeek, false},
                          {"stat", hostkit::kCallStat, false},
                          {"ReadWait", hostkit::kCallReadWait, true},
                          {"any call", hostkit::kCallAll, false}};
    Tally tally;
    for (const File& file : files) {
        const std::vector<uint8_t> pcm = hardening::Signal16(file.blocks, file.channels, 7);
        const std::vector<uint8_t> ape = hardening::Compress16(pcm, file.channels, file.level);
        ASSERT_FALSE(ape.empty());
        const WAVEFORMATEX f = hardening::Pcm16(file.channels);
        for (const Kind& kind : kinds)
            for (int threads : {1, 3}) {
                if (threads > 1 && &file != &files[0]) continue;
                if (file.readsOnly && kind.calls != hostkit::kCallRead) continue;
                for (bool waitable : {false, true}) {
                    if ((kind.calls == hostkit::kCallReadWait && !waitable) ||
                        (kind.calls == hostkit::kCallRead && waitable))
                        continue;  // the reader reads through ReadWait exactly when it is offered
                    hostkit::MemoryStreamOptions options;
                    options.soundStream = waitable;
                    MemoryStream* inner = MemoryStream::Create(ape, options);
                    FailurePlan counting;
                    counting.kinds = kind.calls;
                    FailingStream* counter = FailingStream::Create(inner, counting);
                    ASSERT_EQ(DriveReader(counter, kDecode, pcm, f, false, file.firstSeekMs, threads).open,
                              S_OK);
                    const size_t calls = counter->counted();
                    EXPECT_EQ(counter->Release(), 0u);
                    for (HRESULT failure : {HRESULT(STG_E_READFAULT), HRESULT(S_OK)}) {
                        if (failure == S_OK && !kind.emptySuccess) continue;
                        for (size_t n = 1; n <= calls; ++n) {
                            for (bool sticky : {false, true}) {
                                for (DWORD mode : {kDecode, kInfoOnly}) {
                                    SCOPED_TRACE(testing::Message()
                                                 << file.what << ", " << threads << " threads, " << kind.name
                                                 << (waitable ? " (ReadWait)" : "") << " call " << n
                                                 << (sticky ? " and after" : " only") << " fails with "
                                                 << std::hex << failure
                                                 << (mode == kDecode ? ", decode" : ", info"));
                                    LARGE_INTEGER zero;
                                    zero.QuadPart = 0;
                                    inner->Seek(zero, STREAM_SEEK_SET, nullptr);
                                    FailurePlan plan;
                                    plan.kinds = kind.calls;
                                    plan.failAt = n;
                                    plan.sticky = sticky;
                                    plan.failure = failure;
                                    FailingStream* failing = FailingStream::Create(inner, plan);
                                    const ReaderRun run = DriveReader(failing, mode, pcm, f, failure == S_OK,
                                                                      file.firstSeekMs, threads);
                                    ++tally.cases;
                                    if (failing->failed()) ++tally.faultsHit;
                                    if (run.failureReported)
                                        ++tally.reported;
                                    else
                                        ++tally.succeededVerified;
                                    EXPECT_EQ(failing->Release(), 0u);
                                }
                            }
                        }
                    }
                    EXPECT_EQ(inner->Release(), 0u);
                }
            }
    }
    tally.Print("reader fault injection");
}

// ---- encoder -------------------------------------------------------------------------------

void UseLevel(int level) {
    const EncoderConfig c = {CONFIG_LIST, LONG(level / 1000 - 1), 0};
    ASSERT_EQ(SetConfig(&c), S_OK);
}

// Every call of each kind failing in turn (once, and from then on) while `pcm` in `f` is
// encoded, the source format kept or not: a run that reports success wrote a file that decodes
// to `stored`.
void EncoderFaults(const WAVEFORMATEX& f, const std::vector<uint8_t>& pcm, const std::vector<uint8_t>& stored,
                   bool keep, int level, Tally* tally) {
    const Kind kinds[] = {{"write", hostkit::kCallWrite, true},       {"read", hostkit::kCallRead, true},
                          {"seek", hostkit::kCallSeek, false},        {"stat", hostkit::kCallStat, false},
                          {"set-size", hostkit::kCallSetSize, false}, {"any call", hostkit::kCallAll, false}};
    const auto encoder = [keep] {
        CAPEEncoder* e = new CAPEEncoder(AddInEncoderSeams());
        EXPECT_EQ(e->SetKeepFormat(keep ? TRUE : FALSE), S_OK);
        return e;
    };
    for (const Kind& kind : kinds) {
        size_t calls = 0;
        {
            MemoryStream* inner = MemoryStream::Create({});
            FailurePlan counting;
            counting.kinds = kind.calls;
            FailingStream* counter = FailingStream::Create(inner, counting);
            ASSERT_TRUE(hardening::EncodeWith(encoder(), counter, f, pcm, 16384).AllOk());
            calls = counter->counted();
            EXPECT_EQ(counter->Release(), 0u);
            std::vector<uint8_t> back;
            EXPECT_TRUE(hardening::Decode(inner->data(), &back) && back == stored);
            EXPECT_EQ(inner->Release(), 0u);
        }
        for (HRESULT failure : {HRESULT(STG_E_WRITEFAULT), HRESULT(S_OK)}) {
            if (failure == S_OK && !kind.emptySuccess) continue;
            for (size_t n = 1; n <= calls; ++n) {
                for (bool sticky : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "level " << level << ", " << kind.name << " call " << n
                                                    << (sticky ? " and after" : " only") << " fails with "
                                                    << std::hex << failure);
                    MemoryStream* inner = MemoryStream::Create({});
                    FailurePlan plan;
                    plan.kinds = kind.calls;
                    plan.failAt = n;
                    plan.sticky = sticky;
                    plan.failure = failure;
                    FailingStream* failing = FailingStream::Create(inner, plan);
                    const hardening::EncodeOutcome out =
                        hardening::EncodeWith(encoder(), failing, f, pcm, 16384);
                    ++tally->cases;
                    if (failing->failed()) ++tally->faultsHit;
                    EXPECT_EQ(failing->Release(), 0u);
                    if (out.AllOk()) {
                        std::vector<uint8_t> back;
                        EXPECT_TRUE(hardening::Decode(inner->data(), &back) && back == stored)
                            << "Finish reported success for a file that does not decode to the input";
                        ++tally->succeededVerified;
                    } else {
                        ++tally->reported;
                    }
                    EXPECT_EQ(inner->Release(), 0u);
                }
            }
        }
    }
}

TEST_F(FaultInjection, EncoderOverStreamsFailingOneKindOfCallAtATime) {
    struct Run {
        int level, channels, blocks;
    };
    // Two frames where frames are short; one frame (rewritten at Finish) where they are long.
    const Run runs[] = {{1000, 2, 73728 + 3000},
                        {2000, 1, 73728 + 1},
                        {3000, 2, 73728 + 3000},
                        {4000, 2, 20000},
                        {5000, 1, 6000}};
    Tally tally;
    for (const Run& r : runs) {
        UseLevel(r.level);
        const std::vector<uint8_t> pcm = hardening::Signal16(r.blocks, r.channels, uint32_t(r.level));
        EncoderFaults(hardening::Pcm16(r.channels), pcm, pcm, false, r.level, &tally);
    }
    tally.Print("encoder fault injection");
}

// The same with the source format kept, in the newer formats: 32-bit integer and float, more
// than two channels, 24-bit over two frames.
TEST_F(FaultInjection, EncoderKeepingTheSourceFormatOverFailingStreams) {
    struct Run {
        int level, bits;
        bool floating;
        int channels, blocks;
    };
    const Run runs[] = {{2000, 24, false, 2, 73728 + 500},
                        {1000, 32, false, 2, 9000},
                        {4000, 32, true, 6, 3000},
                        {5000, 16, false, 5, 2000},
                        {3000, 8, false, 1, 5000}};
    Tally tally;
    for (const Run& r : runs) {
        UseLevel(r.level);
        const WAVEFORMATEX f = hardening::FormatOf(r.bits, r.floating, r.channels);
        const std::vector<uint8_t> pcm = hardening::SignalOf(r.blocks, f, uint32_t(r.level));
        EncoderFaults(f, pcm, pcm, true, r.level, &tally);
    }
    tally.Print("encoder fault injection, source format kept");
}

}  // namespace
