// The add-in as real players drive it, through the loaded library only: one table of
// behaviours, each run against a file of every vector family (each format, level, encoder and
// file version the manifests hold) on one thread and with decode-ahead. What a behaviour
// delivers is checked against the whole-block, undisturbed decode (one Read into a buffer that
// holds the whole file), which is itself checked against the manifest's MD5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "addin/interfaces/guids.h"
#include "codec/base/md5.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "host/stream_base.h"
#include "tests/e2e_encoder/addin_host.h"
#include "tests/support/vectors.h"

namespace {

using e2e::Call;
using e2e::Release;

// A file of one vector family and what its manifest says.
struct Vector {
    std::string name;  // folder/file
    std::vector<uint8_t> bytes;
    std::string md5;
    size_t pcmBytes = 0;  // total blocks x block align
};

std::string PcmMd5(const std::vector<uint8_t>& pcm) {
    Md5 md5;
    md5.Update(pcm.data(), pcm.size());
    uint8_t digest[16];
    md5.Final(digest);
    return Md5Hex(digest);
}

// One file per family: per manifest, per (bits, channels, rate, level, encoder, version), the
// largest below 1 MiB (the most frames at a size that keeps the suite quick under Wine).
std::vector<Vector> Families() {
    std::vector<Vector> out;
    for (const char* dir : {"", "legacy", "modern"}) {
        std::map<std::string, testsupport::VectorEntry> pick;
        for (const testsupport::VectorEntry& e : testsupport::LoadManifest(dir)) {
            if (e.pcm_md5.empty() || e.pcm_md5 == "-" || e.bytes > (1 << 20)) continue;
            const std::string key = std::to_string(e.bits) + "/" + std::to_string(e.channels) + "/" +
                                    std::to_string(e.rate) + "/" + std::to_string(e.level) + "/" + e.encoder +
                                    "/" + e.Column("encoder_version") + "/" + e.Column("float");
            auto it = pick.find(key);
            if (it == pick.end() || it->second.bytes < e.bytes) pick[key] = e;
        }
        for (const auto& p : pick) {
            Vector v;
            v.name = std::string(dir) + (*dir ? "/" : "") + p.second.file;
            v.md5 = p.second.pcm_md5;
            v.pcmBytes =
                size_t(p.second.total_blocks) * size_t(p.second.channels) * size_t(p.second.bits / 8);
            if (testsupport::ReadFile(p.second.path, &v.bytes)) out.push_back(v);
        }
    }
    return out;
}

// A stream that reports no size: Stat fails, or gives 0 (a download without a length).
// Everything else goes to the inner stream.
class SizelessStream final : public hostkit::StreamBase {
public:
    SizelessStream(IStream* inner, bool statFails) : inner_(inner), statFails_(statFails) {
        inner_->AddRef();
    }
    HRESULT STDMETHODCALLTYPE Read(void* b, ULONG n, ULONG* got) override { return inner_->Read(b, n, got); }
    HRESULT STDMETHODCALLTYPE Write(const void* b, ULONG n, ULONG* put) override {
        return inner_->Write(b, n, put);
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* to) override {
        return inner_->Seek(move, origin, to);
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        std::memset(stat, 0, sizeof(*stat));
        return statFails_ ? STG_E_READFAULT : S_OK;
    }

private:
    ~SizelessStream() override { inner_->Release(); }
    IStream* inner_;
    const bool statFails_;
};

// A reader of the loaded add-in, driven by slot number.
class Reader {
public:
    Reader(void* creator, IStream* stream) {
        if (Call<HRESULT>(creator, 3, &reader_) != S_OK) reader_ = nullptr;
        if (reader_) open_ = Call<HRESULT>(reader_, 3, stream, DWORD{1});
        WAVEFORMATEX* f = nullptr;
        if (open_ == S_OK && Call<HRESULT>(reader_, 6, &f) == S_OK && f) {
            format_ = *f;
            CoTaskMemFree(f);
        }
    }
    ~Reader() {
        if (reader_) Release(reader_);
    }
    bool ok() const { return reader_ && open_ == S_OK && format_.nBlockAlign > 0; }
    HRESULT open() const { return open_; }
    const WAVEFORMATEX& format() const { return format_; }
    // One Read into `buffer`; its bytes appended to `pcm` on S_OK.
    HRESULT Read(hostkit::MediaBuffer* buffer, std::vector<uint8_t>* pcm) {
        buffer->set_length(0);
        const HRESULT hr = Call<HRESULT>(reader_, 14, static_cast<IMediaBuffer*>(buffer));
        if (hr == S_OK) {
            const std::vector<uint8_t> got = buffer->Contents();
            pcm->insert(pcm->end(), got.begin(), got.end());
        }
        return hr;
    }
    HRESULT Seek(LONG ms) { return Call<HRESULT>(reader_, 15, &ms); }

private:
    void* reader_ = nullptr;
    HRESULT open_ = E_FAIL;
    WAVEFORMATEX format_ = {};
};

// Reads to the end in buffers of `capacity(i)` bytes for the i-th Read, calling `between`
// after every Read; the PCM, and whether the end came as S_FALSE.
std::vector<uint8_t> ReadToEnd(Reader& reader, const std::function<DWORD(int)>& capacity,
                               const std::function<void()>& between, bool* clean) {
    std::vector<uint8_t> pcm;
    *clean = false;
    for (int i = 0; i < 10000000; ++i) {
        hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(capacity(i));
        const HRESULT hr = reader.Read(buffer, &pcm);
        const bool guard = buffer->GuardIntact();
        buffer->Release();
        EXPECT_TRUE(guard) << "written past the buffer";
        if (hr != S_OK) {
            *clean = hr == S_FALSE;
            break;
        }
        if (between) between();
    }
    return pcm;
}

// What every behaviour gets: the family's file, its undisturbed PCM, the reader creator.
struct Context {
    const Vector* vector;
    const std::vector<uint8_t>* pcm;
    void* creator;
};

using Behaviour = void (*)(const Context&);

// Reads what a content object reads for tags and the cover: the head and the tail of the
// file, leaving the stream wherever that ends.
void ReadHeadAndTail(IStream* stream) {
    uint8_t bytes[128];
    ULONG got = 0;
    LARGE_INTEGER at;
    at.QuadPart = 0;
    stream->Seek(at, STREAM_SEEK_SET, nullptr);
    stream->Read(bytes, 10, &got);
    at.QuadPart = -128;
    stream->Seek(at, STREAM_SEEK_END, nullptr);
    stream->Read(bytes, 128, &got);
    at.QuadPart = -32;
    stream->Seek(at, STREAM_SEEK_END, nullptr);
    stream->Read(bytes, 32, &got);
}

DWORD PlayerBuffer(int) {
    return 4 * 4096;
}

void ContentReadsBetweenReads(const Context& c) {
    for (bool soundStream : {false, true}) {
        SCOPED_TRACE(soundStream ? "ISoundStream" : "IStream");
        hostkit::MemoryStreamOptions options;
        options.soundStream = soundStream;
        hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(c.vector->bytes, options);
        {
            Reader reader(c.creator, stream);
            ASSERT_TRUE(reader.ok()) << std::hex << reader.open();
            bool clean = false;
            const std::vector<uint8_t> pcm = ReadToEnd(
                reader, PlayerBuffer, [stream] { ReadHeadAndTail(stream); }, &clean);
            EXPECT_TRUE(clean);
            EXPECT_EQ(pcm.size(), c.pcm->size());
            EXPECT_TRUE(pcm == *c.pcm);
        }
        EXPECT_EQ(stream->Release(), 0u);
    }
}

void TwoReadersOfOneStream(const Context& c) {
    hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(c.vector->bytes);
    {
        // Both on the same stream, their Reads taking turns (a player playing one while it
        // scans the other for loudness), the second starting a few Reads later.
        Reader first(c.creator, stream), second(c.creator, stream);
        ASSERT_TRUE(first.ok());
        ASSERT_TRUE(second.ok());
        std::vector<uint8_t> pcm[2];
        bool done[2] = {false, false};
        for (int i = 0; !(done[0] && done[1]); ++i) {
            for (int r = 0; r < 2; ++r) {
                if (done[r] || (r == 1 && i < 3)) continue;
                hostkit::MediaBuffer* buffer =
                    hostkit::MediaBuffer::Create(r == 0 ? 4 * 4096 : 4 * 10000 + 3);
                const HRESULT hr = (r == 0 ? first : second).Read(buffer, &pcm[r]);
                buffer->Release();
                if (hr != S_OK) {
                    EXPECT_EQ(hr, S_FALSE);
                    done[r] = true;
                }
            }
        }
        EXPECT_TRUE(pcm[0] == *c.pcm);
        EXPECT_TRUE(pcm[1] == *c.pcm);
    }
    EXPECT_EQ(stream->Release(), 0u);
}

// The block a Seek to `ms` goes to: the time in samples rounded to the nearest (halves away
// from zero), kept within the file.
int64_t SeekBlock(LONG ms, const WAVEFORMATEX& f, int64_t total) {
    int64_t block = (int64_t(ms) * f.nSamplesPerSec + 500) / 1000;
    if (block >= total) block = total - 1;
    if (block < 0) block = 0;
    return block;
}

void SeeksDuringPlayback(const Context& c) {
    hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(c.vector->bytes);
    {
        Reader reader(c.creator, stream);
        ASSERT_TRUE(reader.ok());
        const WAVEFORMATEX& f = reader.format();
        const int64_t total = int64_t(c.pcm->size() / f.nBlockAlign);
        const LONG lengthMs = LONG(total * 1000 / f.nSamplesPerSec);
        std::mt19937 random(uint32_t(c.vector->bytes.size()));
        int64_t position = 0;
        for (int step = 0; step < 24; ++step) {
            // A few Reads of random sizes, each checked where it must be in the file ...
            const int reads = int(random() % 4);
            for (int r = 0; r < reads && position < total; ++r) {
                const DWORD capacity = f.nBlockAlign * (1 + random() % 9000);
                hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(capacity);
                std::vector<uint8_t> got;
                const HRESULT hr = reader.Read(buffer, &got);
                buffer->Release();
                ASSERT_EQ(hr, S_OK) << "at block " << position;
                ASSERT_TRUE(
                    std::equal(got.begin(), got.end(), c.pcm->begin() + size_t(position) * f.nBlockAlign))
                    << "at block " << position;
                position += int64_t(got.size() / f.nBlockAlign);
            }
            // ... then a Seek to a random time, past the end now and then.
            const LONG ms = LONG(random() % uint32_t(lengthMs + 200 + 1)) - (step % 7 == 0 ? 100 : 0);
            ASSERT_EQ(reader.Seek(ms), S_OK);
            position = SeekBlock(ms, f, total);
        }
        bool clean = false;
        const std::vector<uint8_t> rest = ReadToEnd(reader, PlayerBuffer, nullptr, &clean);
        EXPECT_TRUE(clean);
        EXPECT_EQ(rest.size(), c.pcm->size() - size_t(position) * f.nBlockAlign);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), c.pcm->begin() + size_t(position) * f.nBlockAlign));
    }
    EXPECT_EQ(stream->Release(), 0u);
}

void SoundStreamInSmallPieces(const Context& c) {
    for (ULONG chunk : {1u, 7u, 1000u}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << chunk);
        hostkit::MemoryStreamOptions options;
        options.soundStream = true;
        options.chunk = chunk;
        hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(c.vector->bytes, options);
        {
            Reader reader(c.creator, stream);
            ASSERT_TRUE(reader.ok());
            bool clean = false;
            const std::vector<uint8_t> pcm = ReadToEnd(reader, PlayerBuffer, nullptr, &clean);
            EXPECT_TRUE(clean);
            EXPECT_TRUE(pcm == *c.pcm);
            EXPECT_GT(stream->readWaitCalls(), 0u);
        }
        EXPECT_EQ(stream->Release(), 0u);
    }
}

void StreamWithoutSize(const Context& c) {
    for (bool statFails : {true, false}) {
        SCOPED_TRACE(statFails ? "Stat fails" : "Stat gives size 0");
        hostkit::MemoryStream* inner = hostkit::MemoryStream::Create(c.vector->bytes);
        IStream* stream = new SizelessStream(inner, statFails);
        {
            Reader reader(c.creator, stream);
            ASSERT_TRUE(reader.ok()) << std::hex << reader.open();
            bool clean = false;
            const std::vector<uint8_t> pcm = ReadToEnd(reader, PlayerBuffer, nullptr, &clean);
            EXPECT_TRUE(clean);
            EXPECT_EQ(pcm.size(), c.pcm->size());
            EXPECT_TRUE(pcm == *c.pcm);
        }
        EXPECT_EQ(stream->Release(), 0u);
        EXPECT_EQ(inner->Release(), 0u);
    }
}

void OddBufferSizes(const Context& c) {
    hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(c.vector->bytes);
    {
        Reader reader(c.creator, stream);
        ASSERT_TRUE(reader.ok());
        const DWORD align = reader.format().nBlockAlign;
        // Capacities that are no multiple of the block: one block and a byte, a prime, a
        // byte under 64 KiB, and random ones.
        std::mt19937 random(7);
        const DWORD fixed[] = {align + 1, 4093, 65535, 2 * align + align / 2, 65537};
        bool clean = false;
        const std::vector<uint8_t> pcm = ReadToEnd(
            reader, [&](int i) { return i < 5 ? fixed[i] : align + DWORD(random() % 30011); }, nullptr,
            &clean);
        EXPECT_TRUE(clean);
        EXPECT_TRUE(pcm == *c.pcm);
    }
    EXPECT_EQ(stream->Release(), 0u);
}

struct Row {
    const char* name;
    Behaviour run;
};
// Test names show the behaviour, not the row's bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

const Row kBehaviours[] = {
    {"ContentReadsHeadAndTailBetweenReads", ContentReadsBetweenReads},
    {"TwoReadersOfOneStream", TwoReadersOfOneStream},
    {"SeeksDuringPlaybackAtRandomTimes", SeeksDuringPlayback},
    {"SoundStreamDeliversInSmallPieces", SoundStreamInSmallPieces},
    {"StreamWithoutSize", StreamWithoutSize},
    {"MediaBuffersOfOddSizes", OddBufferSizes},
};

class PlayerBehaviour : public ::testing::TestWithParam<std::tuple<Row, DWORD>> {};

TEST_P(PlayerBehaviour, EveryVectorFamily) {
    REQUIRE_VECTORS("");
    const Row& row = std::get<0>(GetParam());
    const DWORD threads = std::get<1>(GetParam());
    e2e::LoadedAddIn host;
    ASSERT_TRUE(host.Load()) << host.library().Error();
    void* addIn = host.AddIn();
    ASSERT_NE(addIn, nullptr);
    void* threading = nullptr;
    ASSERT_EQ(e2e::Query(addIn, IID_IAPEThreads, &threading), S_OK);
    DWORD saved = 0;
    Call<HRESULT>(threading, 4, &saved);
    ASSERT_EQ(Call<HRESULT>(threading, 3, threads), S_OK);
    void* creator = host.ReaderCreator();
    ASSERT_NE(creator, nullptr);
    const std::vector<Vector> families = Families();
    EXPECT_GT(families.size(), 30u);
    for (const Vector& v : families) {
        SCOPED_TRACE(v.name);
        // The expected PCM: one Read into a buffer of the whole file.
        hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(v.bytes);
        std::vector<uint8_t> pcm;
        {
            Reader reader(creator, stream);
            ASSERT_TRUE(reader.ok()) << std::hex << reader.open();
            hostkit::MediaBuffer* whole = hostkit::MediaBuffer::Create(DWORD(v.pcmBytes));
            ASSERT_EQ(reader.Read(whole, &pcm), S_OK);
            whole->Release();
        }
        stream->Release();
        ASSERT_EQ(pcm.size(), v.pcmBytes);
        ASSERT_EQ(PcmMd5(pcm), v.md5);
        const Context c = {&v, &pcm, creator};
        row.run(c);
    }
    Release(creator);
    Call<HRESULT>(threading, 3, saved);
    Release(threading);
    Release(addIn);
}

INSTANTIATE_TEST_SUITE_P(Table, PlayerBehaviour,
                         ::testing::Combine(::testing::ValuesIn(kBehaviours),
                                            ::testing::Values(DWORD(1), DWORD(4))),
                         [](const ::testing::TestParamInfo<std::tuple<Row, DWORD>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_threads" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
