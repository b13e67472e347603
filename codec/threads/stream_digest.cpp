// The whole-file MD5 behind the writer (see stream_digest.h).
#include "codec/threads/stream_digest.h"

#include <algorithm>
#include <cstring>

#include "codec/base/alloc.h"

namespace {
// Room for several frames of the shorter levels' data: the job keeps up between frames.
constexpr size_t kRingBytes = size_t(1) << 20;
// The job hands ring space back in pieces of this size, so that a waiting writer goes on soon.
constexpr size_t kDigestPiece = size_t(64) << 10;
}  // namespace

void StreamDigest::UseWorkers(WorkerPool* pool) {
    if (pool == nullptr || pool_ != nullptr) return;
    // No ring, no pool: digesting at once is only slower.
    if (!apealloc::Resize(&ring_, kRingBytes)) return;
    pool_ = pool;
}

void StreamDigest::Update(const void* message, size_t bytes) {
    if (pool_ == nullptr) {
        md5_->Update(message, bytes);
        return;
    }
    const uint8_t* data = static_cast<const uint8_t*>(message);
    const size_t size = ring_.size();
    while (bytes > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t held = size_t(produced_ - digested_);
        if (held == size) {
            // Full, so the job is active. Queued behind frames being coded: digest here rather
            // than wait for a worker; running: wait for the room it hands back.
            if (!running_) {
                lock.unlock();
                pool_->RunOrWait(&job_);
            } else {
                consumed_.wait(lock, [&] { return produced_ - digested_ < size || !active_; });
            }
            continue;
        }
        const size_t at = size_t(produced_ % size);
        const size_t take = std::min({bytes, size - held, size - at});
        lock.unlock();
        // The job reads only what lies between digested_ and produced_: this part is ours.
        std::memcpy(ring_.data() + at, data, take);
        lock.lock();
        produced_ += take;
        const bool start = !active_;
        active_ = true;
        lock.unlock();
        if (start) {
            pool_->Wait(&job_);  // the last run may still be returning
            pool_->Submit(&job_);
        }
        data += take;
        bytes -= take;
    }
}

void StreamDigest::DigestQueued() {
    const size_t size = ring_.size();
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = true;
    while (digested_ < produced_) {
        const size_t at = size_t(digested_ % size);
        const size_t take = std::min({size_t(produced_ - digested_), size - at, kDigestPiece});
        lock.unlock();
        md5_->Update(ring_.data() + at, take);
        lock.lock();
        digested_ += take;
        consumed_.notify_all();
    }
    running_ = false;
    active_ = false;
    consumed_.notify_all();
}

void StreamDigest::Drain() {
    // The writer produces nothing meanwhile, so the job, queued (run here) or running (waited
    // for), ends with the ring empty.
    if (pool_ != nullptr) pool_->RunOrWait(&job_);
}
