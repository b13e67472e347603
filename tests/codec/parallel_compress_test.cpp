// Frames coded by the worker pool: the file is the same, byte for byte, as the one a single
// thread writes, at every level, width and channel count, for any AddData chunking and both
// ways of starting; the limits and failures answer as on one thread; a compressor deleted
// with frames in flight takes them back and calls its output no more; the pool ends with
// its last user.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "codec/base/alloc.h"
#include "codec/base/md5.h"
#include "codec/threads/stream_digest.h"
#include "codec/threads/worker_pool.h"
#include "encoder_support.h"

namespace {
using encodertest::Encode;
using encodertest::Format;
using encodertest::Mode;
using encodertest::TestIO;
using Bytes = std::vector<uint8_t>;

constexpr int kFrame = 73728;  // blocks per frame up to the high level

// Tones, noise and a stretch of silence (a special frame), near full scale.
Bytes Signal(int bits, int channels, int blocks, uint32_t seed = 12345) {
    Bytes pcm;
    pcm.reserve(size_t(blocks) * channels * (bits / 8));
    const double full = double((1 << (bits - 1)) - 1);
    for (int i = 0; i < blocks; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            const double t = double(i) / 44100.0;
            const double tone =
                0.45 * std::sin(2 * M_PI * (330.0 + 5 * ch) * t) + 0.2 * std::sin(2 * M_PI * 61.0 * t);
            const double noise = (double(seed) / 4294967296.0 - 0.5) * 0.3;
            int64_t s = std::llround(full * (tone + noise));
            if (i >= kFrame && i < 2 * kFrame) s = 0;  // the second fast-level frame is silent
            if (bits == 8) s += 128;
            for (int k = 0; k < bits / 8; ++k) pcm.push_back(uint8_t(uint64_t(s) >> (8 * k)));
        }
    }
    return pcm;
}

std::string Describe(int level, int bits, int channels, int threads) {
    return "level " + std::to_string(level) + ", " + std::to_string(bits) + "-bit, " +
           std::to_string(channels) + " ch, " + std::to_string(threads) + " threads";
}

void ExpectSameFile(const Bytes& pcm, WAVEFORMATEX format, int level, Mode mode, size_t chunk, int threads,
                    const encodertest::Encoded& one, const std::string& what) {
    const auto many = Encode(pcm, format, level, mode, chunk, threads);
    EXPECT_EQ(many.startRc, 0) << what;
    EXPECT_EQ(many.addRc, 0) << what;
    EXPECT_EQ(many.finishRc, 0) << what;
    EXPECT_TRUE(many.file == one.file)
        << what << ": " << many.file.size() << " bytes against " << one.file.size();
}

TEST(ParallelCompress, SameFileAtEveryLevelWidthAndChannelCount) {
    struct Case {
        int level, bits, channels, blocks;
    };
    const Case cases[] = {
        {COMPRESSION_LEVEL_FAST, 16, 2, 5 * kFrame + 1001},
        {COMPRESSION_LEVEL_FAST, 8, 1, 3 * kFrame + 7},
        {COMPRESSION_LEVEL_NORMAL, 16, 2, 4 * kFrame},
        {COMPRESSION_LEVEL_NORMAL, 24, 2, 3 * kFrame + 3},
        {COMPRESSION_LEVEL_NORMAL, 16, 1, 3 * kFrame + 11},
        {COMPRESSION_LEVEL_HIGH, 8, 2, 3 * kFrame + 100},
        {COMPRESSION_LEVEL_HIGH, 24, 1, 3 * kFrame + 5},
        {COMPRESSION_LEVEL_EXTRA_HIGH, 16, 2, 8 * kFrame + 9},
        {COMPRESSION_LEVEL_EXTRA_HIGH, 24, 2, 4 * kFrame + 1},
        {COMPRESSION_LEVEL_INSANE, 16, 2, 16 * kFrame + 4321},
    };
    for (const Case& c : cases) {
        const Bytes pcm = Signal(c.bits, c.channels, c.blocks);
        const WAVEFORMATEX format = Format(44100, c.bits, c.channels);
        const auto one = Encode(pcm, format, c.level, Mode::kStream);
        ASSERT_EQ(one.finishRc, 0);
        for (int threads : {2, 3, 8})
            ExpectSameFile(pcm, format, c.level, Mode::kStream, 0, threads, one,
                           Describe(c.level, c.bits, c.channels, threads));
    }
}

TEST(ParallelCompress, SameFileForAnyChunkingAndBothStarts) {
    const Bytes pcm = Signal(16, 2, 3 * kFrame + 333);
    const WAVEFORMATEX format = Format(44100, 16, 2);
    for (Mode mode : {Mode::kStream, Mode::kWavFile}) {
        const auto one = Encode(pcm, format, COMPRESSION_LEVEL_NORMAL, mode);
        ASSERT_EQ(one.finishRc, 0);
        for (size_t chunk : {size_t(1), size_t(1000), size_t(100000)})
            for (int threads : {1, 3})
                ExpectSameFile(pcm, format, COMPRESSION_LEVEL_NORMAL, mode, chunk, threads, one,
                               "chunks of " + std::to_string(chunk) + " blocks, " + std::to_string(threads) +
                                   " threads, mode " + std::to_string(int(mode)));
    }
}

// Announced room for two frames, three given: refused when the third frame is due, the same
// answers as on one thread.
TEST(ParallelCompress, TooMuchDataAnswersAsOnOneThread) {
    const WAVEFORMATEX format = Format(44100, 16, 2);
    const Bytes pcm = Signal(16, 2, 3 * kFrame);
    for (int threads : {1, 4}) {
        TestIO io;
        IAPECompress* c = CreateIAPECompress(nullptr, threads);
        ASSERT_EQ(c->StartEx(&io, &format, 2 * kFrame * 4, COMPRESSION_LEVEL_FAST, nullptr, -1), 0);
        unsigned char* data = const_cast<unsigned char*>(pcm.data());
        EXPECT_EQ(c->AddData(data, 2 * kFrame * 4), 0) << threads;
        EXPECT_EQ(c->AddData(data, kFrame * 4), ERROR_APE_COMPRESS_TOO_MUCH_DATA) << threads;
        EXPECT_EQ(c->AddData(data, 4), ERROR_UNDEFINED) << threads;
        EXPECT_EQ(c->Finish(nullptr, 0, 0), ERROR_APE_COMPRESS_TOO_MUCH_DATA) << threads;
        delete c;
    }
    EXPECT_EQ(WorkerPool::LiveThreads(), 0);
}

// A write failing at each call of the output: the call that meets it (or a later one)
// reports a failure, nothing hangs, and no call reaches the output once the compressor has
// been deleted. A file written after a failure is never claimed finished.
TEST(ParallelCompress, OutputFailingAtEachCall) {
    const WAVEFORMATEX format = Format(44100, 16, 2);
    const Bytes pcm = Signal(16, 2, 6 * kFrame + 5);
    TestIO probe;
    {
        IAPECompress* c = CreateIAPECompress(nullptr, 3);
        c->StartEx(&probe, &format, -1, COMPRESSION_LEVEL_FAST, nullptr, -1);
        c->AddData(const_cast<unsigned char*>(pcm.data()), int(pcm.size()));
        c->Finish(nullptr, 0, 0);
        delete c;
    }
    ASSERT_GT(probe.calls, 10);
    for (int failAt = 1; failAt <= probe.calls; ++failAt) {
        TestIO io;
        io.failAt = failAt;
        IAPECompress* c = CreateIAPECompress(nullptr, 3);
        int rc = c->StartEx(&io, &format, -1, COMPRESSION_LEVEL_FAST, nullptr, -1);
        for (size_t at = 0; rc == 0 && at < pcm.size(); at += 40000 * 4)
            rc = c->AddData(const_cast<unsigned char*>(pcm.data()) + at,
                            int(std::min<size_t>(40000 * 4, pcm.size() - at)));
        if (rc == 0) rc = c->Finish(nullptr, 0, 0);
        // How many calls a run makes depends on which frames are done when each AddData
        // returns (one position check for a call that writes): a run may end before failAt.
        if (io.calls >= failAt) {
            EXPECT_NE(rc, 0) << "call " << failAt;
        }
        const int calls = io.calls;
        delete c;
        EXPECT_EQ(io.calls, calls) << "call " << failAt;
    }
    EXPECT_EQ(WorkerPool::LiveThreads(), 0);
}

// Each allocation the workers make failing in turn: the failure is reported by a later call
// (never a finished file), and the compressor is deleted without a leak.
TEST(ParallelCompress, WorkerAllocationFailingInTurn) {
    const WAVEFORMATEX format = Format(44100, 16, 2);
    const Bytes pcm = Signal(16, 2, 4 * kFrame + 5);
    long counted = 0;
    {
        apealloc::FailWorkerAllocationAt(0);
        const auto run = Encode(pcm, format, COMPRESSION_LEVEL_NORMAL, Mode::kStream, 0, 2);
        ASSERT_EQ(run.finishRc, 0);
        counted = apealloc::WorkerAllocationsCounted();
    }
    ASSERT_GT(counted, 0);
    for (long n = 1; n <= counted; ++n) {
        apealloc::FailWorkerAllocationAt(n);
        const auto run = Encode(pcm, format, COMPRESSION_LEVEL_NORMAL, Mode::kStream, 50000, 2);
        const bool failed = apealloc::WorkerAllocationFailed();
        apealloc::FailWorkerAllocationAt(0);
        if (!failed) continue;  // the workers needed fewer allocations this time
        EXPECT_TRUE(run.addRc == ERROR_INSUFFICIENT_MEMORY || run.finishRc == ERROR_INSUFFICIENT_MEMORY)
            << "allocation " << n << ": " << run.addRc << " " << run.finishRc;
    }
    EXPECT_EQ(WorkerPool::LiveThreads(), 0);
}

// Deleted mid-file with frames in flight: it waits for its own frames, writes nothing more,
// and the pool ends with it.
TEST(ParallelCompress, DeletedWithFramesInFlight) {
    const WAVEFORMATEX format = Format(44100, 16, 2);
    const Bytes pcm = Signal(16, 2, 9 * kFrame);
    for (int frames : {1, 3, 9}) {
        TestIO io;
        IAPECompress* c = CreateIAPECompress(nullptr, 8);
        ASSERT_EQ(c->StartEx(&io, &format, -1, COMPRESSION_LEVEL_HIGH, nullptr, -1), 0);
        EXPECT_GT(WorkerPool::LiveThreads(), 0);
        ASSERT_EQ(c->AddData(const_cast<unsigned char*>(pcm.data()), frames * kFrame * 4), 0);
        const int calls = io.calls;
        delete c;
        EXPECT_EQ(io.calls, calls);
        EXPECT_EQ(WorkerPool::LiveThreads(), 0);
    }
}

// A job that holds its worker until released, to fill the pool.
struct HoldingJob final : PoolJob {
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    void Run() override {
        started = true;
        while (!release) std::this_thread::yield();
    }
};

std::string DigestOf(const Bytes& message) {
    Md5 md5;
    md5.Update(message.data(), message.size());
    uint8_t digest[16];
    md5.Final(digest);
    return Md5Hex(digest);
}

// Feeds `message` in pieces of the given sizes in turn (more than the ring holds, so that it
// wraps and fills), draining once on the way, and returns the digest.
std::string DigestBehind(WorkerPool* pool, const Bytes& message, bool failRing = false) {
    Md5 md5;
    {
        StreamDigest digest(&md5);
        if (failRing) apealloc::FailAllocationAt(1);
        digest.UseWorkers(pool);
        apealloc::FailAllocationAt(0);
        const size_t pieces[] = {1, 7, 16384, 300001, 2 << 20, 63};
        size_t at = 0;
        for (int k = 0; at < message.size(); ++k) {
            const size_t n = std::min(pieces[k % 6], message.size() - at);
            digest.Update(message.data() + at, n);
            at += n;
            if (k == 3) digest.Drain();
        }
        digest.Drain();
    }
    uint8_t out[16];
    md5.Final(out);
    return Md5Hex(out);
}

TEST(StreamDigestTest, SameDigestBehindTheWriterAsAtOnce) {
    const Bytes message = Signal(16, 2, 1000000);  // 4 MB
    const std::string expected = DigestOf(message);
    WorkerPool* pool = WorkerPool::Acquire(2);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(DigestBehind(pool, message), expected) << "on the pool";
    EXPECT_EQ(DigestBehind(pool, message, true), expected) << "no ring: at once";
    EXPECT_EQ(DigestBehind(nullptr, message), expected) << "no pool";

    // Every worker busy with other jobs: a full ring is digested by the writer itself rather
    // than waiting for a worker.
    HoldingJob a, b;
    pool->Submit(&a);
    pool->Submit(&b);
    while (!a.started || !b.started) std::this_thread::yield();
    EXPECT_EQ(DigestBehind(pool, message), expected) << "every worker held";
    a.release = b.release = true;
    pool->Wait(&a);
    pool->Wait(&b);
    WorkerPool::Release(pool);
    EXPECT_EQ(WorkerPool::LiveThreads(), 0);
}

TEST(WorkerPoolTest, SharedByUsersAndEndedByTheLast) {
    EXPECT_EQ(WorkerPool::LiveThreads(), 0);
    WorkerPool* a = WorkerPool::Acquire(2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(WorkerPool::LiveThreads(), 2);
    WorkerPool* b = WorkerPool::Acquire(5);
    EXPECT_EQ(a, b);
    EXPECT_EQ(WorkerPool::LiveThreads(), 5);
    WorkerPool::Release(a);
    EXPECT_EQ(WorkerPool::LiveThreads(), 5);
    WorkerPool::Release(b);
    EXPECT_EQ(WorkerPool::LiveThreads(), 0);
    EXPECT_GE(WorkerPool::ResolveThreads(0), 1);
    EXPECT_EQ(WorkerPool::ResolveThreads(3), 3);
}

}  // namespace
