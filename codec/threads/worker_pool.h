// The codec's worker threads: one pool per process, shared by every compressor and
// decompressor that codes frames on more than one thread.
//
// The pool exists only while someone uses it: the first Acquire starts it, the last Release
// ends it (its threads are joined on the releasing thread). Nothing starts or ends a thread
// at any other time, so loading and unloading the library never does (no thread is created,
// waited for or ended under the system's loader lock). A user that needs more threads than
// the pool has makes it grow; it never shrinks while in use.
//
// Jobs are the users' own objects: the pool never allocates for them, never deletes them and
// runs each one once, on one of its threads. A job is owned by its user throughout; the user
// must see it finished (Wait) or taken back (Cancel) before freeing it.
//
// A running job may hand parts of its own work to the pool (sub-jobs, such as one channel's
// filter stages of the frame it codes) and must see them finished before it returns. It
// collects them with RunOrWait, which runs a sub-job that no worker has taken yet on the
// waiting thread itself: a job never waits for work that sits in the queue behind it, so all
// workers busy with frames whose sub-jobs are still queued is no deadlock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/base/alloc.h"

class PoolJob {
public:
    // Runs on a worker thread (or, for a sub-job taken back by RunOrWait, on the thread
    // collecting it). Must not throw; may only submit and collect sub-jobs of its own.
    virtual void Run() = 0;

protected:
    ~PoolJob() = default;

private:
    friend class WorkerPool;
    enum class State { kIdle, kQueued, kRunning };
    // Written under the pool's lock; read without it only by a thread spinning for the job
    // to finish (the store that makes it idle publishes the job's work).
    std::atomic<State> state_{State::kIdle};
    PoolJob* next_ = nullptr;
};

class WorkerPool {
public:
    // Threads for a requested count: 0 means one per processor; the result is at least 1.
    static int ResolveThreads(int requested);

    // Registers a user that codes up to `threads` frames at once, starting or growing the
    // pool. Null when no thread could be started (the caller then works alone).
    static WorkerPool* Acquire(int threads);
    // Ends a user's registration; the last one ends the pool. Every job of the user must be
    // finished or cancelled before.
    static void Release(WorkerPool* pool);

    // Threads of the pool now (0 when there is none); for tests.
    static int LiveThreads();

    // Queues an idle job. Never blocks.
    void Submit(PoolJob* job);
    // Blocks until the job is idle again (run, or never submitted).
    void Wait(PoolJob* job);
    // Takes a queued job back (it will not run); waits for one already running. Afterwards
    // the job is idle either way.
    void Cancel(PoolJob* job);
    // Whether the job is idle (finished); does not block.
    bool Done(PoolJob* job);
    // Makes the job idle with its work done: a queued job is taken back and run on the calling
    // thread; one already running is waited for.
    void RunOrWait(PoolJob* job);
    // Runs the job on the calling thread when no worker has taken it yet (true); false when it
    // is running or idle. A user collecting several sub-jobs runs the queued ones first and
    // only then waits for those a worker has, instead of waiting while work sits in the queue.
    bool RunIfQueued(PoolJob* job);
    // Whether a worker waits for work with nothing queued for it, so that a job submitted now
    // would start at once. A hint only: the answer may be stale when it arrives.
    bool HasIdleWorker();

private:
    WorkerPool() = default;
    ~WorkerPool() = default;
    bool Grow(int threads);  // false when no new thread could be started and none exist
    void Work();
    void Stop();
    void Unqueue(PoolJob* job);
    void WaitIdle(std::unique_lock<std::mutex>& lock, PoolJob* job);

    std::mutex mutex_;
    std::condition_variable work_;      // a job was queued, or the pool is stopping
    std::condition_variable finished_;  // a job became idle
    PoolJob* head_ = nullptr;
    PoolJob* tail_ = nullptr;
    bool stopping_ = false;
    int idle_ = 0;                    // workers waiting for a job, spinning or asleep
    int spinning_ = 0;                // of those, the ones spinning: a job queued for them needs no wake-up
    int queued_ = 0;                  // jobs in the queue
    std::atomic<int> queuedHint_{0};  // queued_, for the spinning workers (who hold no lock)
    std::vector<std::thread> threads_;
    int users_ = 0;  // guarded by the registry's lock, not mutex_
};

// `count` job slots of a user of the pool. Each slot is small (its buffers come when it is
// first used); on failure (the allocation limit, or memory that ran out) `slots` stays empty.
template <typename Slot>
void MakeSlots(size_t count, std::vector<std::unique_ptr<Slot>>* slots) {
    if (!apealloc::Permitted(count * sizeof(Slot))) return;
    try {
        slots->resize(count);
        for (auto& slot : *slots) slot.reset(new Slot());
    } catch (...) {
        slots->clear();
    }
}
