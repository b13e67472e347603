// The whole-file MD5 of what a compressor writes, computed either at once or on the worker pool.
//
// Digesting the frame data costs the writing thread about as much as writing it: with frames
// coded on every core, that thread feeds all the workers and is the one to keep light. With
// the pool, Update only copies the bytes into a ring and a pool job digests them behind the
// writer, in order. The ring is bounded: when it is full, the writer waits for the job, or
// runs it itself when no worker has taken it yet (so it never waits for frames queued before
// the digest). Drain gives the digest back to the writer, every byte given so far in it.
//
// Without the pool, or when the ring cannot be had, Update digests at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "codec/base/md5.h"
#include "codec/threads/worker_pool.h"

class StreamDigest {
public:
    // Digests into `md5`, which stays the caller's; it must not be used between UseWorkers and
    // Drain except through this object.
    explicit StreamDigest(Md5* md5) : md5_(md5), job_(this) {}
    // Drains: the job never outlives the digest it writes.
    ~StreamDigest() { Drain(); }
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // Digests behind the writer on `pool` from now on, where memory for the ring can be had.
    // The pool must outlive this object's use of it (the last Drain).
    void UseWorkers(WorkerPool* pool);
    // Appends bytes to the message. Called by the writing thread only.
    void Update(const void* data, size_t bytes);
    // Returns once every byte given so far is in the digest; the job is idle afterwards.
    void Drain();

private:
    struct Job final : PoolJob {
        explicit Job(StreamDigest* owner) : owner(owner) {}
        void Run() override { owner->DigestQueued(); }
        StreamDigest* const owner;
    };
    void DigestQueued();

    Md5* const md5_;
    WorkerPool* pool_ = nullptr;
    std::vector<uint8_t> ring_;
    std::mutex mutex_;
    std::condition_variable consumed_;  // the job digested bytes, or went idle
    uint64_t produced_ = 0;             // bytes copied into the ring so far
    uint64_t digested_ = 0;             // bytes of the ring in the digest so far
    bool active_ = false;               // the job is queued or running and will look again
    bool running_ = false;              // the job is running (no longer queued)
    Job job_;
};
