// The two channels of a stereo frame coded side by side on the worker pool: a frame encoded
// and decoded with its NN stages handed to idle workers is the same, byte for byte and sample
// for sample, as one coded on a single thread, and so is one coded with every worker busy (the
// stages then stay on the coding thread, or, for a decoder told of workers to spare, are queued
// and run by that thread when no worker takes them); a sub-job no worker has taken is run by
// the thread that collects it; without the memory for its chunks a coder simply keeps to its
// own thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec/base/alloc.h"
#include "codec/frames/classic_frame_decoder.h"
#include "codec/entropy/encode_stream.h"
#include "codec/frames/frame_encoder.h"
#include "codec/entropy/stream_reader.h"
#include "codec/format/stream_traits.h"
#include "codec/threads/worker_pool.h"
#include "codec_io/memory_io.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Values of each channel in one chunk of the coders' pipeline (with a worker idle).
constexpr int kChunk = ChannelSplit::kChunk;

// A job that holds its worker until released, to make the pool busy on demand.
class Blocker final : public PoolJob {
public:
    void Run() override {
        std::unique_lock<std::mutex> lock(mutex_);
        running_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    void WaitRunning() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return running_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false, released_ = false;
};

class RecordThread final : public PoolJob {
public:
    void Run() override { ranOn = std::this_thread::get_id(); }
    std::thread::id ranOn;
};

// Every worker of `pool` held by a blocker of `blockers` until they are released.
void OccupyWorkers(WorkerPool* pool, std::vector<Blocker>* blockers) {
    for (Blocker& b : *blockers) pool->Submit(&b);
    for (Blocker& b : *blockers) b.WaitRunning();
}
void FreeWorkers(WorkerPool* pool, std::vector<Blocker>* blockers) {
    for (Blocker& b : *blockers) b.Release();
    for (Blocker& b : *blockers) pool->Wait(&b);
}

// Waits until a worker of the pool waits for work (it may not have got there yet).
void WaitForIdleWorker(WorkerPool* pool) {
    while (!pool->HasIdleWorker()) std::this_thread::yield();
}

// Noise over two tones, the channels different, of `bits` bits, interleaved stereo.
Bytes Signal(int bits, int blocks) {
    Bytes pcm;
    uint32_t seed = 2024;
    const int64_t full = (int64_t(1) << (bits - 1)) - 1;
    for (int i = 0; i < blocks; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            const int64_t tone = ((i * (7 + ch)) % 400 - 200) * full / 450;
            const int64_t noise = int64_t(seed % 2001) - 1000;
            int64_t s = tone + noise * full / 8000;
            if (s > full) s = full;
            if (s < -full) s = -full;
            if (bits == 8) s += 128;
            for (int k = 0; k < bits / 8; ++k) pcm.push_back(uint8_t(uint64_t(s) >> (8 * k)));
        }
    }
    return pcm;
}

// One frame coded into memory, and how many chunks went to the pool.
// With `failChunks`, the allocation of the chunks fails.
Bytes EncodeFrame(const Bytes& pcm, int level, int bits, WorkerPool* pool, long* split = nullptr,
                  bool failChunks = false) {
    FrameEncoder encoder(level, 2, bits);
    EXPECT_TRUE(encoder.Valid());
    if (failChunks) apealloc::FailAllocationAt(1);
    encoder.UseWorkers(pool);
    if (failChunks) {
        EXPECT_TRUE(apealloc::ThreadHook().failed);
    }
    apealloc::FailAllocationAt(0);
    EncodeStream out;
    const int blocks = int(pcm.size() / size_t(2 * (bits / 8)));
    encoder.Encode(pcm.data(), blocks, out);
    EXPECT_EQ(out.Error(), 0);
    const Bytes coded(out.Data(), out.Data() + out.Size());
    if (split != nullptr) *split = encoder.SplitChunks();
    return coded;
}

// The PCM of one frame decoded from memory; empty when the frame did not decode cleanly.
// `spare`: as decode-ahead tells a decoder when its frames leave workers free.
Bytes DecodeFrame(const Bytes& coded, int level, int bits, int blocks, WorkerPool* pool,
                  long* split = nullptr, bool failChunks = false, bool spare = false) {
    // The file's layout: the stream bytes in words, each stored with its first byte last.
    Bytes padded = coded;
    padded.resize((coded.size() + 3) / 4 * 4 + 64, 0);
    for (size_t i = 0; i < padded.size(); i += 4) {
        std::swap(padded[i], padded[i + 3]);
        std::swap(padded[i + 1], padded[i + 2]);
    }
    CMemoryIO io(padded);
    StreamReader reader(&io, 0, uint32_t(coded.size()));
    ClassicFrameDecoder decoder(&reader, TraitsOf(3990, level, 2, bits, 0));
    EXPECT_TRUE(decoder.Valid());
    if (failChunks) apealloc::FailAllocationAt(1);
    decoder.UseWorkers(pool, spare);
    if (failChunks) {
        EXPECT_TRUE(apealloc::ThreadHook().failed);
    }
    apealloc::FailAllocationAt(0);
    decoder.Begin(FrameExtent{blocks, uint32_t(coded.size()), 0});
    Bytes pcm(size_t(blocks) * 2 * (bits / 8));
    const bool ok = decoder.Decode(pcm.data(), blocks) && decoder.End();
    if (split != nullptr) *split = decoder.SplitChunks();
    return ok ? pcm : Bytes();
}
}  // namespace

TEST(ChannelSplit, SubJobNoWorkerTookRunsOnTheCollectingThread) {
    WorkerPool* pool = WorkerPool::Acquire(1);
    ASSERT_NE(pool, nullptr);
    std::vector<Blocker> blockers(size_t(WorkerPool::LiveThreads()));
    OccupyWorkers(pool, &blockers);
    EXPECT_FALSE(pool->HasIdleWorker());
    RecordThread job;
    pool->Submit(&job);
    pool->RunOrWait(&job);
    EXPECT_EQ(job.ranOn, std::this_thread::get_id());
    EXPECT_TRUE(pool->Done(&job));
    RecordThread queued;
    pool->Submit(&queued);
    EXPECT_TRUE(pool->RunIfQueued(&queued));
    EXPECT_EQ(queued.ranOn, std::this_thread::get_id());
    EXPECT_TRUE(pool->Done(&queued));
    EXPECT_FALSE(pool->RunIfQueued(&queued));  // idle: nothing to run
    FreeWorkers(pool, &blockers);
    WaitForIdleWorker(pool);
    // Taken by a worker: collected once it has run there.
    RecordThread taken;
    pool->Submit(&taken);
    pool->RunOrWait(&taken);
    EXPECT_NE(taken.ranOn, std::thread::id());
    EXPECT_FALSE(pool->RunIfQueued(&taken));
    WorkerPool::Release(pool);
    EXPECT_EQ(WorkerPool::LiveThreads(), 0);
}

TEST(ChannelSplit, FramesAsOnOneThreadWithIdleAndWithBusyWorkers) {
    struct Case {
        int level, bits, blocks;
    };
    // One block, one chunk exactly, a chunk and one, two and a part (every part of the
    // pipeline busy, then draining), at both levels that split and every width.
    const Case cases[] = {
        {COMPRESSION_LEVEL_EXTRA_HIGH, 16, 1},
        {COMPRESSION_LEVEL_EXTRA_HIGH, 16, kChunk},
        {COMPRESSION_LEVEL_EXTRA_HIGH, 16, kChunk + 1},
        {COMPRESSION_LEVEL_EXTRA_HIGH, 8, 2 * kChunk + 5},
        {COMPRESSION_LEVEL_EXTRA_HIGH, 24, kChunk + 7000},
        {COMPRESSION_LEVEL_INSANE, 16, 2 * kChunk + 77},
        {COMPRESSION_LEVEL_INSANE, 24, kChunk + 9000},
    };
    WorkerPool* pool = WorkerPool::Acquire(3);
    ASSERT_NE(pool, nullptr);
    for (const Case& c : cases) {
        const std::string what = "level " + std::to_string(c.level) + ", " + std::to_string(c.bits) +
                                 "-bit, " + std::to_string(c.blocks) + " blocks";
        const Bytes pcm = Signal(c.bits, c.blocks);
        const Bytes one = EncodeFrame(pcm, c.level, c.bits, nullptr);
        ASSERT_EQ(DecodeFrame(one, c.level, c.bits, c.blocks, nullptr), pcm) << what;

        WaitForIdleWorker(pool);
        long split = 0;
        EXPECT_EQ(EncodeFrame(pcm, c.level, c.bits, pool, &split), one) << what;
        EXPECT_GT(split, 0) << what;
        WaitForIdleWorker(pool);
        EXPECT_EQ(DecodeFrame(one, c.level, c.bits, c.blocks, pool, &split), pcm) << what;
        EXPECT_GT(split, 0) << what;
        EXPECT_EQ(DecodeFrame(one, c.level, c.bits, c.blocks, pool, &split, false, true), pcm)
            << what << ", spare";
        EXPECT_GT(split, 0) << what;

        std::vector<Blocker> blockers(size_t(WorkerPool::LiveThreads()));
        OccupyWorkers(pool, &blockers);
        EXPECT_EQ(EncodeFrame(pcm, c.level, c.bits, pool, &split), one) << what << ", workers busy";
        EXPECT_EQ(split, 0) << what;
        EXPECT_EQ(DecodeFrame(one, c.level, c.bits, c.blocks, pool, &split), pcm) << what << ", workers busy";
        EXPECT_EQ(split, 0) << what;
        // Told of workers to spare, the decoder queues its parts anyway; with none free it
        // runs every one of them itself when it collects them.
        EXPECT_EQ(DecodeFrame(one, c.level, c.bits, c.blocks, pool, &split, false, true), pcm)
            << what << ", spare, workers busy";
        EXPECT_GT(split, 0) << what;
        FreeWorkers(pool, &blockers);
    }
    WorkerPool::Release(pool);
}

// Damage found while the stages of chunks are on the pool: the frame fails as on one
// thread, and the decoder collects its sub-jobs before it returns.
TEST(ChannelSplit, DamagedFrameFailsAsOnOneThread) {
    const int level = COMPRESSION_LEVEL_INSANE, bits = 16, blocks = 4 * kChunk;
    const Bytes pcm = Signal(bits, blocks);
    const Bytes coded = EncodeFrame(pcm, level, bits, nullptr);
    WorkerPool* pool = WorkerPool::Acquire(3);
    ASSERT_NE(pool, nullptr);
    for (size_t at : {size_t(9), coded.size() / 3, coded.size() - 20}) {
        Bytes damaged = coded;
        damaged[at] ^= 0x5A;
        const bool one = !DecodeFrame(damaged, level, bits, blocks, nullptr).empty();
        WaitForIdleWorker(pool);
        EXPECT_EQ(!DecodeFrame(damaged, level, bits, blocks, pool).empty(), one) << "byte " << at;
        EXPECT_FALSE(one) << "byte " << at;
    }
    // Cut short: the decoder runs into the zeros past the data and stops.
    const Bytes cut(coded.begin(), coded.begin() + coded.size() / 4);
    WaitForIdleWorker(pool);
    EXPECT_TRUE(DecodeFrame(cut, level, bits, blocks, pool).empty());
    WorkerPool::Release(pool);
}

TEST(ChannelSplit, ChunksThatCannotBeAllocatedKeepTheCoderOnItsThread) {
    const int level = COMPRESSION_LEVEL_EXTRA_HIGH, bits = 16, blocks = 3 * kChunk;
    const Bytes pcm = Signal(bits, blocks);
    const Bytes one = EncodeFrame(pcm, level, bits, nullptr);
    WorkerPool* pool = WorkerPool::Acquire(2);
    ASSERT_NE(pool, nullptr);
    WaitForIdleWorker(pool);
    long split = -1;
    EXPECT_EQ(EncodeFrame(pcm, level, bits, pool, &split, true), one);
    EXPECT_EQ(split, 0);
    EXPECT_EQ(DecodeFrame(one, level, bits, blocks, pool, &split, true), pcm);
    EXPECT_EQ(split, 0);
    WorkerPool::Release(pool);
}
