// Many readers and encoders at once, as a host with several players and converters runs
// them: each object is driven by one thread, objects of one thread take turns call by call,
// the creators are shared by every thread, and another thread changes the level through the
// encoder creator's SetConfig all the while. Every decode is bit-exact and every encode
// decodes to its input (at whatever table level its Start saw). With the codec's worker pool
// in use, files of several frames are read with seeks while frames are decoded ahead, and
// readers and encoders are released mid-file with frames in flight. The ThreadSanitizer build
// runs this suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addin/creators.h"
#include "addin/interfaces/guids.h"
#include "addin/settings_store.h"
#include "codec/threads/worker_pool.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "tests/hardening/hardening_support.h"

namespace {

constexpr int kThreads = 8;
constexpr int kReadersPerThread = 4;
constexpr int kEncodersPerThread = 2;

struct Sample {
    int channels, level;
    std::vector<uint8_t> pcm, file;
};

// Releases a COM-style pointer at scope end.
template <class T>
struct Held {
    T* p = nullptr;
    ~Held() {
        if (p) p->Release();
    }
};

// One thread's share: its readers decode their files while its encoders encode theirs, a
// call of each object in turn. Returns false at the first difference or failure.
bool RunWorker(IReaderCreator* readers, IEncoderCreatorTable* encoders, const std::vector<Sample>& samples,
               int worker, std::string* why) {
    struct ReaderJob {
        const Sample* sample;
        ISoundReader* reader = nullptr;
        IStream* stream = nullptr;
        hostkit::MediaBuffer* buffer = nullptr;
        std::vector<uint8_t> got;
        bool done = false;
    };
    struct EncoderJob {
        const Sample* sample;
        ISoundEncoder2* encoder = nullptr;
        hostkit::MemoryStream* out = nullptr;
        size_t at = 0;
        bool done = false;
    };
    std::vector<ReaderJob> rjobs(kReadersPerThread);
    std::vector<EncoderJob> ejobs(kEncodersPerThread);
    bool ok = true;
    auto fail = [&](const std::string& what) {
        if (ok) *why = "worker " + std::to_string(worker) + ": " + what;
        ok = false;
    };
    for (int i = 0; i < kReadersPerThread; ++i) {
        ReaderJob& j = rjobs[i];
        j.sample = &samples[(worker + i) % samples.size()];
        j.stream = hostkit::MemoryStream::Create(j.sample->file);
        if (readers->CreateReader(&j.reader) != S_OK || j.reader->Open(j.stream, 1) != S_OK)
            fail("reader open");
        j.buffer = hostkit::MediaBuffer::Create(DWORD(1000 + 517 * i) * DWORD(j.sample->channels * 2));
    }
    for (int i = 0; i < kEncodersPerThread; ++i) {
        EncoderJob& j = ejobs[i];
        j.sample = &samples[(worker * 2 + i + 1) % samples.size()];
        j.out = hostkit::MemoryStream::Create({});
        ISoundEncoder* plain = nullptr;
        if (encoders->CreateEncoder(&plain) != S_OK ||
            plain->QueryInterface(IID_ISoundEncoder2, reinterpret_cast<void**>(&j.encoder)) != S_OK) {
            fail("encoder create");
        }
        if (plain) plain->Release();
        const WAVEFORMATEX f = hardening::Pcm16(j.sample->channels);
        if (!j.encoder || j.encoder->Open(j.out, &f) != S_OK || j.encoder->Start() != S_OK)
            fail("encoder start");
    }
    for (bool busy = ok; busy && ok;) {
        busy = false;
        for (ReaderJob& j : rjobs) {
            if (j.done) continue;
            busy = true;
            j.buffer->set_length(0);
            const HRESULT hr = j.reader->Read(j.buffer);
            if (hr == S_OK) {
                j.got.insert(j.got.end(), j.buffer->bytes(), j.buffer->bytes() + j.buffer->length());
            } else {
                j.done = true;
                if (hr != S_FALSE || j.got != j.sample->pcm) fail("decode differs");
            }
        }
        for (EncoderJob& j : ejobs) {
            if (j.done) continue;
            busy = true;
            const size_t n = std::min<size_t>(6000 + 4 * j.at % 1000, j.sample->pcm.size() - j.at);
            hostkit::MediaBuffer* b = hostkit::MediaBuffer::Create(DWORD(n));
            std::copy(j.sample->pcm.begin() + j.at, j.sample->pcm.begin() + j.at + n, b->bytes());
            b->set_length(DWORD(n));
            if (j.encoder->Write(b, 0) != S_OK) fail("encoder write");
            b->Release();
            j.at += n;
            if (j.at == j.sample->pcm.size()) {
                j.done = true;
                if (j.encoder->Finish() != S_OK) fail("encoder finish");
                std::vector<uint8_t> back;
                if (!hardening::Decode(j.out->data(), &back) || back != j.sample->pcm) fail("encode differs");
            }
        }
    }
    for (ReaderJob& j : rjobs) {
        if (j.reader) j.reader->Release();
        j.stream->Release();
        j.buffer->Release();
    }
    for (EncoderJob& j : ejobs) {
        if (j.encoder) j.encoder->Release();
        j.out->Release();
    }
    return ok;
}

TEST(Concurrency, ReadersAndEncodersOnManyThreadsWhileTheLevelChanges) {
    const DWORD savedThreads = CurrentThreads();
    SetThreads(3);  // every encoder codes on the pool
    std::vector<Sample> samples;
    const int shapes[][2] = {{2, 1000}, {1, 2000}, {2, 3000}, {2, 4000}, {1, 5000}};
    for (const auto& s : shapes) {
        Sample sample;
        sample.channels = s[0];
        sample.level = s[1];
        sample.pcm = hardening::Signal16(30000 + 7000 * int(samples.size()), s[0], uint32_t(s[1]));
        sample.file = hardening::Compress16(sample.pcm, s[0], s[1]);
        ASSERT_FALSE(sample.file.empty());
        samples.push_back(std::move(sample));
    }
    Held<CAPEReaderCreator> readers{new CAPEReaderCreator()};
    Held<CAPEEncoderCreator> encoders{new CAPEEncoderCreator()};

    std::atomic<int> running{kThreads};
    std::atomic<bool> go{false};
    std::thread levels([&] {
        // Every combination of fields it writes is a valid choice (the default or a table row).
        for (LONG i = 0; running.load() > 0; ++i) {
            const EncoderConfig c = {i % 7 == 0 ? CONFIG_DEFAULT : CONFIG_LIST, i % 5, 0};
            encoders.p->SetConfig(&c);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    std::vector<std::string> why(kThreads);
    std::vector<char> ok(kThreads, 0);
    for (int w = 0; w < kThreads; ++w) {
        workers.emplace_back([&, w] {
            while (!go.load()) std::this_thread::yield();
            ok[w] = RunWorker(readers.p, encoders.p, samples, w, &why[w]);
            running.fetch_sub(1);
        });
    }
    go.store(true);
    for (std::thread& t : workers) t.join();
    levels.join();
    for (int w = 0; w < kThreads; ++w) EXPECT_TRUE(ok[w]) << why[w];
    const EncoderConfig initial = {CONFIG_DEFAULT, 0, 0};
    SetConfig(&initial);
    SetThreads(savedThreads);
    EXPECT_EQ(WorkerPool::LiveThreads(), 0);
}

// One host thread's share with the pool: two readers of a file of several frames, one read
// through with a seek into another frame on the way, the other released mid-file; an encoder
// released with frames in flight; one that finishes and decodes back.
bool RunPoolWorker(IReaderCreator* readers, IEncoderCreatorTable* encoders, const Sample& sample, int worker,
                   std::string* why) {
    const int align = sample.channels * 2;
    const int64_t blocks = int64_t(sample.pcm.size()) / align;
    auto fail = [&](const std::string& what) {
        *why = "worker " + std::to_string(worker) + ": " + what;
        return false;
    };
    auto read = [&](ISoundReader* reader, hostkit::MediaBuffer* buffer, std::vector<uint8_t>* got) {
        buffer->set_length(0);
        const HRESULT hr = reader->Read(buffer);
        if (hr == S_OK) got->insert(got->end(), buffer->bytes(), buffer->bytes() + buffer->length());
        return hr;
    };
    // Reader 1: a stretch from the start, a seek ahead into a later frame, then to the end.
    {
        hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(sample.file);
        ISoundReader* reader = nullptr;
        hostkit::MediaBuffer* buffer =
            hostkit::MediaBuffer::Create(DWORD(4096 + 333 * worker) * DWORD(align));
        bool ok = readers->CreateReader(&reader) == S_OK && reader->Open(stream, 1) == S_OK;
        std::vector<uint8_t> got;
        for (int i = 0; ok && i < 5; ++i) ok = read(reader, buffer, &got) == S_OK;
        ok = ok && got.size() <= sample.pcm.size() && std::equal(got.begin(), got.end(), sample.pcm.begin());
        LONG ms = LONG((blocks * 3 / 4 + 1000 * worker) * 1000 / 44100);
        ok = ok && reader->Seek(&ms) == S_OK;
        const int64_t from = (int64_t(ms) * 44100 + 500) / 1000;
        got.clear();
        HRESULT hr = S_OK;
        while (ok && (hr = read(reader, buffer, &got)) == S_OK) {
        }
        ok = ok && hr == S_FALSE && got.size() == sample.pcm.size() - size_t(from) * align &&
             std::equal(got.begin(), got.end(), sample.pcm.begin() + from * align);
        if (reader) reader->Release();
        stream->Release();
        buffer->Release();
        if (!ok) return fail("reader with a seek");
    }
    // Reader 2: released after a few reads, frames ahead in flight.
    {
        hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(sample.file);
        ISoundReader* reader = nullptr;
        hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(DWORD(30000) * DWORD(align));
        bool ok = readers->CreateReader(&reader) == S_OK && reader->Open(stream, 1) == S_OK;
        std::vector<uint8_t> got;
        for (int i = 0; ok && i < 1 + worker % 4; ++i) ok = read(reader, buffer, &got) == S_OK;
        if (reader) reader->Release();
        stream->Release();
        buffer->Release();
        if (!ok) return fail("reader released mid-file");
    }
    // Two encoders: the first released after a frame and a half, the second finished.
    for (int e = 0; e < 2; ++e) {
        hostkit::MemoryStream* out = hostkit::MemoryStream::Create({});
        ISoundEncoder* plain = nullptr;
        ISoundEncoder2* encoder = nullptr;
        bool ok = encoders->CreateEncoder(&plain) == S_OK &&
                  plain->QueryInterface(IID_ISoundEncoder2, reinterpret_cast<void**>(&encoder)) == S_OK;
        if (plain) plain->Release();
        const WAVEFORMATEX f = hardening::Pcm16(sample.channels);
        ok = ok && encoder->Open(out, &f) == S_OK && encoder->Start() == S_OK;
        const size_t stop = e == 0 ? size_t(73728 * 3 / 2) * align : sample.pcm.size();
        for (size_t at = 0; ok && at < stop;) {
            const size_t n = std::min<size_t>(size_t(20000 + 101 * worker) * align, stop - at);
            hostkit::MediaBuffer* b = hostkit::MediaBuffer::Create(DWORD(n));
            std::copy(sample.pcm.begin() + at, sample.pcm.begin() + at + n, b->bytes());
            b->set_length(DWORD(n));
            ok = encoder->Write(b, 0) == S_OK;
            b->Release();
            at += n;
        }
        if (e == 1) {
            ok = ok && encoder->Finish() == S_OK;
            std::vector<uint8_t> back;
            ok = ok && hardening::Decode(out->data(), &back) && back == sample.pcm;
        }
        if (encoder) encoder->Release();
        out->Release();
        if (!ok) return fail(e == 0 ? "encoder released mid-file" : "encoder finished");
    }
    return true;
}

// RunPoolWorker on several host threads at once, with files and encoders of `level` (the
// index of its row in the level table) and `blocks` blocks.
void RunPoolShared(LONG row, int level, int blocks) {
    const DWORD savedThreads = CurrentThreads();
    SetThreads(3);
    const EncoderConfig config = {CONFIG_LIST, row, 0};
    SetConfig(&config);
    Sample sample;
    sample.channels = 2;
    sample.level = level;
    sample.pcm = hardening::Signal16(blocks, 2, 7);
    sample.file = hardening::Compress16(sample.pcm, 2, level);
    ASSERT_FALSE(sample.file.empty());
    Held<CAPEReaderCreator> readers{new CAPEReaderCreator()};
    Held<CAPEEncoderCreator> encoders{new CAPEEncoderCreator()};
    constexpr int kHostThreads = 4;
    std::vector<std::thread> hosts;
    std::vector<std::string> why(kHostThreads);
    std::vector<char> ok(kHostThreads, 0);
    for (int w = 0; w < kHostThreads; ++w)
        hosts.emplace_back([&, w] { ok[w] = RunPoolWorker(readers.p, encoders.p, sample, w, &why[w]); });
    for (std::thread& t : hosts) t.join();
    for (int w = 0; w < kHostThreads; ++w) EXPECT_TRUE(ok[w]) << why[w];
    const EncoderConfig initial = {CONFIG_DEFAULT, 0, 0};
    SetConfig(&initial);
    SetThreads(savedThreads);
    EXPECT_EQ(WorkerPool::LiveThreads(), 0);
}

TEST(Concurrency, PoolSharedByReadersAndEncodersWithSeeksAndReleases) {
    RunPoolShared(0, 1000, 73728 * 3 + 4321);
}

// At extra high the frames' two channels are coded side by side as well (sub-jobs on the same
// pool): two frames, so that the readers decode ahead.
TEST(Concurrency, PoolSharedWithEachFramesChannelsSideBySide) {
    RunPoolShared(3, 4000, 294912 + 40000);
}

}  // namespace
