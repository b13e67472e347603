// The stream bridge against a recording host stream: what reaches the stream for each codec
// call, and what the bridge makes of each answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/ape_io.h"
#include "host/recording_stream.h"
#include "tests/support/temp_files.h"

using hostkit::Op;
using hostkit::RecordedCall;
using hostkit::RecordingStream;
using hostkit::StreamScript;

namespace {

// The top bit makes it a failure, unlike S_FALSE, which is a success other than S_OK. The cast is
// needed because the literal doesn't fit a signed 32-bit value.
constexpr HRESULT kStreamFailure = static_cast<HRESULT>(0x80030103L);

// A bridge with a recording stream attached; the stream is released at the end.
struct Attached {
    explicit Attached(const StreamScript& script = {}) : stream(RecordingStream::Create(script)) {
        io.AttachStream(stream);
        // Forgets the calls that attaching made, so a test's counts start with its own first call.
        stream->Clear();
    }
    // The bridge lets go first, while the stream is still alive through the fixture's own
    // reference; releasing that one comes last.
    ~Attached() {
        io.AttachStream(nullptr);
        stream->Release();
    }
    // Carries the reference that Create returned. With the bridge's own it makes the count of 2
    // that the tests expect while attached.
    RecordingStream* stream;
    CAPEIO io;
};

// For each answer to Stat and to the probing Seek, checks AttachStream's result, the name kept and
// the flags. The two answers act separately: Stat decides the name and with it the URL flag, the
// probe decides SEEKABLE.
TEST(StreamBridge, AttachReadsNameAndProbesSeeking) {
    struct Case {
        const char* what;
        HRESULT statResult;
        const char* name;  // null: Stat names nothing
        HRESULT seekResult;
        DWORD flags;
        bool nameKept;
    };
    // Both answers must be exactly S_OK to count, so S_FALSE is treated like a failure. A URL is
    // told by "://" anywhere in the name, which is why "c:/a.ape" isn't one.
    const Case cases[] = {
        {"local file", S_OK, "/music/a.ape", S_OK, STREAMFLAG_SEEKABLE, true},
        {"url", S_OK, "http://host/a.ape", S_OK, STREAMFLAG_URL | STREAMFLAG_SEEKABLE, true},
        {"url anywhere in the name", S_OK, "cache:x-mms://h/a", S_OK, STREAMFLAG_URL | STREAMFLAG_SEEKABLE,
         true},
        {"one slash is no url", S_OK, "c:/a.ape", S_OK, STREAMFLAG_SEEKABLE, true},
        {"Stat S_FALSE is not trusted", S_FALSE, "http://host/a.ape", S_OK, STREAMFLAG_SEEKABLE, false},
        {"Stat fails", kStreamFailure, "http://host/a.ape", S_OK, STREAMFLAG_SEEKABLE, false},
        {"no name", S_OK, nullptr, S_OK, STREAMFLAG_SEEKABLE, false},
        {"probe S_FALSE is not seeking", S_OK, "http://h/a", S_FALSE, STREAMFLAG_URL, true},
        {"probe fails", S_OK, "http://h/a", kStreamFailure, STREAMFLAG_URL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamScript script;
        script.statResult = c.statResult;
        script.statHasName = c.name != nullptr;
        // A string can't be assigned from null, so the missing name is carried by statHasName
        // alone.
        script.name = c.name ? c.name : "";
        script.seekResult = c.seekResult;
        RecordingStream* stream = RecordingStream::Create(script);
        {
            CAPEIO io;
            // The result is the probe's, not Stat's: in the "Stat fails" case attaching still
            // returns S_OK.
            EXPECT_EQ(io.AttachStream(stream), c.seekResult);
            // One reference from Create and one taken by the bridge.
            EXPECT_EQ(stream->references(), 2);
            const std::vector<RecordedCall> ops = stream->Operations();
            ASSERT_EQ(ops.size(), 2u);
            EXPECT_EQ(ops[0].op, Op::Stat);
            EXPECT_EQ(ops[0].a, static_cast<ULONGLONG>(STATFLAG_DEFAULT));
            EXPECT_EQ(ops[1].op, Op::Seek);
            // Moving by 0 from the current position asks whether the stream can seek without
            // disturbing where it stands.
            EXPECT_EQ(ops[1].a, 0u);
            EXPECT_EQ(ops[1].b, static_cast<ULONGLONG>(STREAM_SEEK_CUR));
            EXPECT_EQ(io.holder().name() != nullptr, c.nameKept);
            if (c.nameKept) {
                EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(io.holder().name())),
                          testsupport::Wide(c.name));
            }
            stream->Clear();
            // A URL is never probed in the file system: GetFlags makes no stream call either.
            EXPECT_EQ(io.GetFlags(), c.flags);
            EXPECT_TRUE(stream->calls.empty());
        }
        // The destroyed bridge let go of its reference.
        EXPECT_EQ(stream->references(), 1);
        // Gives back the reference from Create, the last one left.
        stream->Release();
    }
}

// Flips the attribute of a real file between calls to GetFlags. The bridge finds the file by the
// name Stat reported, so the script has to carry the path before the stream is attached.
TEST(StreamBridge, WritableFollowsTheFilesReadOnlyAttributeAtEveryGetFlags) {
    testsupport::TempDir dir;
    const std::string path = dir.File("track.ape");
    ASSERT_TRUE(testsupport::WriteText(path, "MAC "));
    ASSERT_TRUE(testsupport::SetReadOnly(path, true));
    StreamScript script;
    script.name = path;
    Attached a(script);
    EXPECT_EQ(a.io.GetFlags(), STREAMFLAG_SEEKABLE);
    ASSERT_TRUE(testsupport::SetReadOnly(path, false));
    EXPECT_EQ(a.io.GetFlags(), STREAMFLAG_SEEKABLE | STREAMFLAG_WRITABLE);
    // A deleted file can't be asked: the bit keeps its last value.
    ASSERT_TRUE(testsupport::RemoveFile(path));
    EXPECT_EQ(a.io.GetFlags(), STREAMFLAG_SEEKABLE | STREAMFLAG_WRITABLE);
    // Attaching again starts the flags from 0: WRITABLE goes until the next GetFlags.
    ASSERT_TRUE(testsupport::WriteText(path, "MAC "));
    ASSERT_TRUE(testsupport::SetReadOnly(path, true));
    a.io.AttachStream(a.stream);
    EXPECT_EQ(a.io.GetFlags(), STREAMFLAG_SEEKABLE);
    ASSERT_TRUE(testsupport::SetReadOnly(path, false));
    EXPECT_EQ(a.stream->Operations().size(), 2u);  // the re-attach's Stat and probe: GetFlags calls nothing
}

// Each read first asks the stream for its extension, then uses ReadWait if it was offered and Read
// otherwise. Result and count are treated alike on both ways.
TEST(StreamBridge, ReadsGoToReadWaitWhenOfferedAndReportWhatTheStreamSays) {
    struct Case {
        const char* what;
        bool soundStream;
        HRESULT result;
        long long reported;  // -1: the stream leaves the count alone
        unsigned expectBytes;
        int expectRc;
    };
    // The request is for 100 bytes in each case. A failure gives 0 bytes even when the stream
    // reported 50, and a report of 5000 is cut to 100, so the caller never sees more than its
    // buffer holds.
    const Case cases[] = {
        {"whole read", false, S_OK, 100, 100, 0},
        {"short read", false, S_OK, 37, 37, 0},
        {"count left alone means all of it", false, S_OK, -1, 100, 0},
        {"S_FALSE at the end is a success", false, S_FALSE, 0, 0, 0},
        {"failure", false, kStreamFailure, 50, 0, -1},
        {"more than asked is cut to the request", false, S_OK, 5000, 100, 0},
        {"ReadWait whole", true, S_OK, 100, 100, 0},
        {"ReadWait short", true, S_OK, 3, 3, 0},
        {"ReadWait S_FALSE with nothing", true, S_FALSE, 0, 0, 0},
        {"ReadWait count left alone", true, S_OK, -1, 100, 0},
        {"ReadWait failure (time-out)", true, kStreamFailure, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamScript script;
        script.offerSoundStream = c.soundStream;
        script.readResult = c.result;
        script.reportBytes = c.reported;
        Attached a(script);
        std::vector<unsigned char> buffer(100, 0);
        // A value that no case expects, so a count the bridge failed to write would show.
        unsigned got = 12345;
        EXPECT_EQ(a.io.Read(buffer.data(), 100, &got), c.expectRc);
        EXPECT_EQ(got, c.expectBytes);
        const std::vector<RecordedCall> ops = a.stream->Operations();
        // Checked with ASSERT because the lines below index both entries.
        ASSERT_EQ(ops.size(), 2u);
        EXPECT_EQ(ops[0].op, Op::QueryStream);
        EXPECT_EQ(ops[1].op, c.soundStream ? Op::ReadWait : Op::Read);
        EXPECT_EQ(ops[1].a, 100u);
        EXPECT_EQ(ops[1].buffer, buffer.data());
        // The count already holds a value when the stream is called. This is what makes a stream
        // that leaves it alone read as a full 100 bytes.
        EXPECT_TRUE(ops[1].countPreset);
        if (c.soundStream) {
            // The event has to be the one the bridge's holder owns, and it must exist.
            EXPECT_EQ(ops[1].event, a.io.holder().event());
            EXPECT_NE(ops[1].event, nullptr);
            EXPECT_EQ(ops[1].b, 60000u);
        }
        // The extension is released right after the read.
        EXPECT_EQ(a.stream->references(), 2);
    }
}

// Nothing to move is a success with a count of 0, not an error, even for a null buffer with a
// length of 10. The count is set to 99 before each call, so each one has to clear it itself.
TEST(StreamBridge, ZeroLengthAndNullBuffersMakeNoStreamCall) {
    Attached a;
    unsigned char byte = 0;
    unsigned n = 99;
    EXPECT_EQ(a.io.Read(&byte, 0, &n), 0);
    EXPECT_EQ(n, 0u);
    n = 99;
    EXPECT_EQ(a.io.Read(nullptr, 10, &n), 0);
    EXPECT_EQ(n, 0u);
    n = 99;
    EXPECT_EQ(a.io.Write(&byte, 0, &n), 0);
    EXPECT_EQ(n, 0u);
    n = 99;
    EXPECT_EQ(a.io.Write(nullptr, 10, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(a.stream->calls.empty());
}

// Writes follow the rules of reads: an untouched count means all 64 bytes, a short count is passed
// on, and a failure gives 0 whatever was reported.
TEST(StreamBridge, WritesPassShortCountsAndFailures) {
    struct Case {
        HRESULT result;
        long long reported;
        unsigned expectBytes;
        int expectRc;
    };
    const Case cases[] = {
        {S_OK, 64, 64, 0}, {S_OK, 10, 10, 0}, {S_OK, -1, 64, 0}, {kStreamFailure, 64, 0, -1}};
    for (const Case& c : cases) {
        StreamScript script;
        script.writeResult = c.result;
        script.reportWritten = c.reported;
        Attached a(script);
        const std::vector<unsigned char> data(64, 7);
        unsigned put = 999;
        EXPECT_EQ(a.io.Write(data.data(), 64, &put), c.expectRc);
        EXPECT_EQ(put, c.expectBytes);
        // Exactly one call: unlike a read, a write asks for no extension first.
        ASSERT_EQ(a.stream->calls.size(), 1u);
        EXPECT_EQ(a.stream->calls[0].op, Op::Write);
        EXPECT_EQ(a.stream->calls[0].buffer, data.data());
        EXPECT_TRUE(a.stream->calls[0].countPreset);
    }
}

// The int distance must reach the stream as the same signed 64-bit number. Widened without its
// sign, -128 would become 4294967168, a place far past the end.
TEST(StreamBridge, SeeksWidenTheDistanceWithItsSignAndKeepTheMode) {
    struct Case {
        int distance;
        unsigned mode;
        HRESULT result;
        int expectRc;
    };
    // INT32_MIN is the extreme, since its negation doesn't fit an int. S_FALSE counts as a success
    // here, although the probe on attaching doesn't accept it.
    const Case cases[] = {
        {-128, CIO_SEEK_END, S_OK, 0},      {-32, CIO_SEEK_END, S_OK, 0},
        {1000, CIO_SEEK_BEGIN, S_OK, 0},    {-4, CIO_SEEK_CURRENT, S_OK, 0},
        {0, CIO_SEEK_BEGIN, S_FALSE, 0},    {12, CIO_SEEK_BEGIN, kStreamFailure, -1},
        {INT32_MIN, CIO_SEEK_END, S_OK, 0},
    };
    for (const Case& c : cases) {
        StreamScript script;
        Attached a(script);
        // Set only after attaching, because the probe is a Seek too and would otherwise get this
        // answer.
        a.stream->script.seekResult = c.result;
        EXPECT_EQ(a.io.Seek(c.distance, c.mode), c.expectRc);
        ASSERT_EQ(a.stream->calls.size(), 1u);
        EXPECT_EQ(a.stream->calls[0].op, Op::Seek);
        // The record keeps the distance unsigned, so it is turned back to signed before comparing.
        EXPECT_EQ(static_cast<LONGLONG>(a.stream->calls[0].a), static_cast<LONGLONG>(c.distance));
        // The mode's number is handed on unchanged.
        EXPECT_EQ(a.stream->calls[0].b, c.mode);
    }
}

// 5 GiB is 0x140000000. Its low 32 bits are 0x40000000, or 1 << 30, which is what the int forms
// return.
TEST(StreamBridge, SizesAndPositionsAreTheirLow32Bits) {
    const ULONGLONG kFiveGiB = 5ull << 30;
    StreamScript script;
    script.size = kFiveGiB;
    script.position = kFiveGiB + 12;
    Attached a(script);
    EXPECT_EQ(a.io.GetSize(), 1 << 30);
    ASSERT_EQ(a.stream->calls.size(), 1u);
    EXPECT_EQ(a.stream->calls[0].op, Op::Stat);
    // Only the size is wanted, so Stat is told to leave the name out; AttachStream asks for it
    // with STATFLAG_DEFAULT.
    EXPECT_EQ(a.stream->calls[0].a, static_cast<ULONGLONG>(STATFLAG_NONAME));
    EXPECT_EQ(a.io.GetPosition(), (1 << 30) + 12);
    a.stream->script.seekResult = kStreamFailure;
    // A position that can't be had is -1, while a size that can't be had is 0 further down.
    // Callers have to test the two differently.
    EXPECT_EQ(a.io.GetPosition(), -1);
    // A failing Stat reports no size.
    a.stream->script.statResult = kStreamFailure;
    EXPECT_EQ(a.io.GetSize(), 0);
}

// The codec's own calls: the host stream's 64-bit values whole, through the CIO's base.
TEST(StreamBridge, SixtyFourBitFormsCarryTheStreamsValuesWhole) {
    const ULONGLONG kFiveGiB = 5ull << 30;
    StreamScript script;
    script.size = kFiveGiB;
    script.position = kFiveGiB + 12;
    Attached a(script);
    // Called through the base class, so the test also shows that the bridge overrides the 64-bit
    // forms.
    CIO& io = a.io;
    EXPECT_EQ(io.GetSize64(), static_cast<int64_t>(kFiveGiB));
    EXPECT_EQ(io.GetPosition64(), static_cast<int64_t>(kFiveGiB + 12));
    a.stream->Clear();
    // The first two don't fit 32 bits in either direction: 5 GiB + 3 forwards and 8 GiB backwards.
    const int64_t distances[] = {int64_t(kFiveGiB) + 3, -(int64_t(1) << 33), 0};
    for (const int64_t d : distances) {
        EXPECT_EQ(io.Seek64(d, CIO_SEEK_CURRENT), 0);
        ASSERT_EQ(a.stream->calls.size(), 1u);
        EXPECT_EQ(static_cast<LONGLONG>(a.stream->calls[0].a), d);
        EXPECT_EQ(a.stream->calls[0].b, unsigned(CIO_SEEK_CURRENT));
        // Empties the record, so the next round again expects exactly one call.
        a.stream->Clear();
    }
    a.stream->script.seekResult = kStreamFailure;
    EXPECT_EQ(io.Seek64(1, CIO_SEEK_BEGIN), -1);
    EXPECT_EQ(io.GetPosition64(), -1);
    a.stream->script.statResult = kStreamFailure;
    EXPECT_EQ(io.GetSize64(), 0);
    // With no stream attached the answers are the same as for a failing one: -1, -1 and 0.
    CAPEIO detached;
    EXPECT_EQ(detached.Seek64(0, CIO_SEEK_BEGIN), -1);
    EXPECT_EQ(detached.GetPosition64(), -1);
    EXPECT_EQ(detached.GetSize64(), 0);
}

// The stream has to be asked for its position first, by a Seek, and that answer becomes the new
// size: 4242 in, 4242 out. A failure of either step makes SetEOF return -1.
TEST(StreamBridge, SetEofCutsAtTheCurrentPosition) {
    StreamScript script;
    script.position = 4242;
    Attached a(script);
    EXPECT_EQ(a.io.SetEOF(), 0);
    std::vector<RecordedCall> ops = a.stream->Operations();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].op, Op::Seek);
    EXPECT_EQ(ops[1].op, Op::SetSize);
    EXPECT_EQ(ops[1].a, 4242u);
    a.stream->script.setSizeResult = kStreamFailure;
    EXPECT_EQ(a.io.SetEOF(), -1);
    // Without a position there is no size to set.
    a.stream->Clear();
    a.stream->script.seekResult = kStreamFailure;
    EXPECT_EQ(a.io.SetEOF(), -1);
    // The return value alone wouldn't show whether a size had been set after the failed Seek, so
    // the record is searched for it.
    EXPECT_EQ(a.stream->Count(Op::SetSize), 0u);
}

// The name, open, close, create and delete calls give fixed answers without reaching the stream.
TEST(StreamBridge, FileOperationsTouchNoStream) {
    Attached a;
    // Starts with text in it, so the check that the first character is 0 proves that GetName wrote
    // the empty name.
    WCHAR name[8] = {'x', 'y', 0};
    EXPECT_EQ(a.io.GetName(name), 1);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(a.io.GetName(nullptr), 1);
    EXPECT_EQ(a.io.Open(WIDE("a.ape"), true), 0);
    EXPECT_EQ(a.io.Close(), 0);
    EXPECT_EQ(a.io.Create(WIDE("a.ape")), 0);
    EXPECT_EQ(a.io.Delete(), 0);
    EXPECT_TRUE(a.stream->calls.empty());
}

// Reads, writes, seeks and the position report -1, but size and flags are 0 and a notification
// gives S_FALSE. The byte counts start at 7 to show that a failing call clears them too.
TEST(StreamBridge, WithoutAStreamEveryStreamOperationFails) {
    CAPEIO io;
    unsigned char buffer[4];
    unsigned n = 7;
    EXPECT_EQ(io.Read(buffer, 4, &n), -1);
    EXPECT_EQ(n, 0u);
    n = 7;
    EXPECT_EQ(io.Write(buffer, 4, &n), -1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(io.Seek(0, CIO_SEEK_BEGIN), -1);
    EXPECT_EQ(io.SetEOF(), -1);
    EXPECT_EQ(io.GetPosition(), -1);
    EXPECT_EQ(io.GetSize(), 0);
    EXPECT_EQ(io.GetFlags(), 0u);
    EXPECT_EQ(io.NotifyStream(5), S_FALSE);
}

// The stream changes its name and its probe answer while held. Attaching it again must pick up
// both, so the URL and SEEKABLE flags both go, without touching the reference count.
TEST(StreamBridge, ReattachingTheHeldStreamKeepsItsCountAndRecomputesTheFlags) {
    StreamScript script;
    script.name = "http://h/a.ape";
    Attached a(script);
    EXPECT_EQ(a.stream->references(), 2);
    a.stream->script.name = "/local/b.ape";
    a.stream->script.seekResult = S_FALSE;
    a.stream->Clear();
    EXPECT_EQ(a.io.AttachStream(a.stream), S_FALSE);
    EXPECT_EQ(a.stream->references(), 2);
    // The count of 2 alone would also come out of an AddRef paired with a Release, so the absence
    // of each is checked.
    EXPECT_EQ(a.stream->Count(Op::AddRef), 0u);
    EXPECT_EQ(a.stream->Count(Op::Release), 0u);
    EXPECT_EQ(a.stream->Count(Op::Stat), 1u);
    // Masked to the two flags that Stat and the probe decide, since WRITABLE depends on the file
    // system.
    EXPECT_EQ(a.io.GetFlags() & (STREAMFLAG_URL | STREAMFLAG_SEEKABLE), 0u);
}

TEST(StreamBridge, AttachingAnotherStreamSwapsReferences) {
    RecordingStream* first = RecordingStream::Create();
    RecordingStream* second = RecordingStream::Create();
    {
        CAPEIO io;
        io.AttachStream(first);
        EXPECT_EQ(io.AttachStream(second), S_OK);
        // Only Create's reference is left: the bridge dropped its own when it took the second
        // stream.
        EXPECT_EQ(first->references(), 1);
        EXPECT_EQ(second->references(), 2);
        // Detaching releases exactly once; destroying the detached bridge releases nothing more.
        second->Clear();
        // Detaching is a success although there is no stream to probe.
        EXPECT_EQ(io.AttachStream(nullptr), S_OK);
        EXPECT_EQ(second->Count(Op::Release), 1u);
        EXPECT_EQ(second->references(), 1);
        EXPECT_EQ(io.holder().name(), nullptr);
        // Name and flags go with the stream, so nothing of the second one is reported after it is
        // detached.
        EXPECT_EQ(io.GetFlags(), 0u);
    }
    // Still 1 after the bridge's destructor; a second release there would have used up the test's
    // own reference.
    EXPECT_EQ(second->references(), 1);
    first->Release();
    second->Release();
}

// Without the extension the answer is S_FALSE, and nothing but the query is made. With it, the
// stream's own result comes back unchanged, failures included.
TEST(StreamBridge, NotifyReachesTheExtensionOnlyWhenOffered) {
    struct Case {
        bool offer;
        HRESULT notifyResult;
        HRESULT expect;
    };
    const Case cases[] = {{false, S_OK, S_FALSE}, {true, S_OK, S_OK}, {true, kStreamFailure, kStreamFailure}};
    for (const Case& c : cases) {
        StreamScript script;
        script.offerNotify = c.offer;
        script.notifyResult = c.notifyResult;
        Attached a(script);
        EXPECT_EQ(a.io.NotifyStream(0xC0FFEE), c.expect);
        EXPECT_EQ(a.stream->Count(Op::QueryNotify), 1u);
        EXPECT_EQ(a.stream->Count(Op::Notify), c.offer ? 1u : 0u);
        if (c.offer) {
            // The notification is the last operation only when the extension was offered;
            // otherwise the query is.
            EXPECT_EQ(a.stream->Operations().back().a, 0xC0FFEEu);
        }
        // A count above 2 would mean that the extension obtained for the call had not been
        // released.
        EXPECT_EQ(a.stream->references(), 2);
    }
}

}  // namespace
