// The process-wide worker pool (see worker_pool.h).
#include "codec/threads/worker_pool.h"

#include <chrono>
#include <new>

#include "codec/base/alloc.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace {
// More threads than this are never started, whatever a setting asks for.
constexpr int kMaxThreads = 64;

// How long a thread that runs out of work, or waits for a job, spins before it sleeps. Frame
// coders hand their sub-jobs over every fraction of a millisecond; waking a sleeping thread
// takes the system tens to hundreds of microseconds (on a virtual machine, the most), which
// the frame's thread would wait on every time. A short spin costs an idle processor little.
constexpr auto kSpinTime = std::chrono::microseconds(100);

inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until `ready` holds or kSpinTime has passed; what `ready` said last.
template <typename Ready>
bool SpinFor(Ready ready) {
    const auto end = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= end) return ready();
    }
}

// The one pool and the lock that guards making, growing and ending it. A mutex with a
// constant initialiser: no code runs for it when the library loads.
std::mutex registryLock;
WorkerPool* registry = nullptr;

// Processors the process may run on: those of its affinity mask (a host or a user that
// confines the process gets that many threads, not one per processor of the machine).
int UsableProcessors() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
#elif defined(CPU_COUNT)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : int(processors);
}
}  // namespace

int WorkerPool::ResolveThreads(int requested) {
    if (requested <= 0) requested = UsableProcessors();
    return requested > kMaxThreads ? kMaxThreads : requested;
}

WorkerPool* WorkerPool::Acquire(int threads) {
    threads = ResolveThreads(threads);
    std::lock_guard<std::mutex> lock(registryLock);
    WorkerPool* pool = registry;
    if (pool == nullptr) {
        if (!apealloc::Permitted(sizeof(WorkerPool))) return nullptr;
        pool = new (std::nothrow) WorkerPool();
        if (pool == nullptr) return nullptr;
    }
    if (!pool->Grow(threads)) {
        if (pool != registry) delete pool;
        return nullptr;
    }
    registry = pool;
    ++pool->users_;
    return pool;
}

void WorkerPool::Release(WorkerPool* pool) {
    if (pool == nullptr) return;
    std::lock_guard<std::mutex> lock(registryLock);
    if (--pool->users_ > 0) return;
    // The last user: its jobs are done, so the queue is empty and the workers idle.
    pool->Stop();
    registry = nullptr;
    delete pool;
}

int WorkerPool::LiveThreads() {
    std::lock_guard<std::mutex> lock(registryLock);
    return registry == nullptr ? 0 : int(registry->threads_.size());
}

bool WorkerPool::Grow(int threads) {
    while (int(threads_.size()) < threads) {
        // A thread that cannot be started leaves the pool as it is: fewer threads only slow
        // the users down.
        if (!apealloc::Permitted()) break;
        try {
            threads_.reserve(size_t(threads));
            threads_.emplace_back(&WorkerPool::Work, this);
        } catch (...) {
            break;
        }
    }
    return !threads_.empty();
}

void WorkerPool::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void WorkerPool::Work() {
    apealloc::MarkWorkerThread();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        if (head_ == nullptr && !stopping_) {
            // Spin for the next job before sleeping (Submit wakes no one for a spinning worker).
            ++spinning_;
            lock.unlock();
            SpinFor([this] { return queuedHint_.load(std::memory_order_relaxed) > 0; });
            lock.lock();
            --spinning_;
        }
        work_.wait(lock, [this] { return stopping_ || head_ != nullptr; });
        --idle_;
        if (head_ == nullptr) return;  // stopping, nothing left
        PoolJob* job = head_;
        head_ = job->next_;
        if (head_ == nullptr) tail_ = nullptr;
        queuedHint_.store(--queued_, std::memory_order_relaxed);
        job->next_ = nullptr;
        job->state_ = PoolJob::State::kRunning;
        lock.unlock();
        job->Run();
        lock.lock();
        job->state_ = PoolJob::State::kIdle;
        finished_.notify_all();
    }
}

void WorkerPool::Submit(PoolJob* job) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job->state_ = PoolJob::State::kQueued;
        job->next_ = nullptr;
        if (tail_ != nullptr)
            tail_->next_ = job;
        else
            head_ = job;
        tail_ = job;
        queuedHint_.store(++queued_, std::memory_order_relaxed);
        // A spinning worker takes the job without a wake-up: it checks the queue under the lock
        // before it sleeps, and each takes one job.
        wake = queued_ > spinning_;
    }
    if (wake) work_.notify_one();
}

// Waits (the lock held) until the job is idle: spinning a little first, as a sub-job
// collected by its frame's thread is usually about to finish.
void WorkerPool::WaitIdle(std::unique_lock<std::mutex>& lock, PoolJob* job) {
    if (job->state_ == PoolJob::State::kIdle) return;
    lock.unlock();
    SpinFor([job] { return job->state_.load(std::memory_order_acquire) == PoolJob::State::kIdle; });
    lock.lock();
    finished_.wait(lock, [job] { return job->state_ == PoolJob::State::kIdle; });
}

void WorkerPool::Wait(PoolJob* job) {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock, job);
}

// Unlinks a queued job (the lock held); it is idle afterwards.
void WorkerPool::Unqueue(PoolJob* job) {
    PoolJob* before = nullptr;
    for (PoolJob* at = head_; at != nullptr; before = at, at = at->next_) {
        if (at != job) continue;
        if (before != nullptr)
            before->next_ = job->next_;
        else
            head_ = job->next_;
        if (tail_ == job) tail_ = before;
        queuedHint_.store(--queued_, std::memory_order_relaxed);
        break;
    }
    job->next_ = nullptr;
    job->state_ = PoolJob::State::kIdle;
}

void WorkerPool::Cancel(PoolJob* job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (job->state_ == PoolJob::State::kQueued) {
        Unqueue(job);
        return;
    }
    WaitIdle(lock, job);
}

void WorkerPool::RunOrWait(PoolJob* job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (job->state_ == PoolJob::State::kQueued) {
        Unqueue(job);
        lock.unlock();
        job->Run();  // idle already: no worker can reach it any more
        return;
    }
    WaitIdle(lock, job);
}

bool WorkerPool::RunIfQueued(PoolJob* job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (job->state_ != PoolJob::State::kQueued) return false;
        Unqueue(job);
    }
    job->Run();  // idle already: no worker can reach it any more
    return true;
}

bool WorkerPool::HasIdleWorker() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_ > queued_;
}

bool WorkerPool::Done(PoolJob* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return job->state_ == PoolJob::State::kIdle;
}
