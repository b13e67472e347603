// Allocation in the codec. Every object and table the codec makes goes through these
// functions: they never throw, and give null (or false) when memory is short, which the
// caller turns into ERROR_INSUFFICIENT_MEMORY.
//
// Tests can make the Nth allocation of the calling thread fail (FailAllocationAt), to reach
// every out-of-memory path, and see the largest allocation a run asked for. The hook is per
// thread, so decoders on other threads are not disturbed; it is the codec's only mutable
// state outside its objects. The worker threads of the pool (worker_pool.h) count their
// allocations together, on one process-wide plan (FailWorkerAllocationAt), since a test
// cannot reach their own threads' hooks.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

namespace apealloc {

struct FailureHook {
    long failAt = 0;      // the counted allocation (1-based) that fails; 0: none fails
    bool sticky = false;  // every allocation after it fails as well
    long counted = 0;     // allocations asked for since the hook was last set
    bool failed = false;  // whether a planned failure has happened
    size_t largest = 0;   // bytes of the largest allocation asked for since then
    bool worker = false;  // a pool thread: counted on the workers' plan instead
};

struct WorkerFailurePlan {
    std::atomic<long> failAt{0};
    std::atomic<long> counted{0};
    std::atomic<bool> failed{false};
};

inline WorkerFailurePlan& WorkerPlan() {
    static WorkerFailurePlan plan;
    return plan;
}

inline FailureHook& ThreadHook() {
    static thread_local FailureHook hook;
    return hook;
}

// Counts one allocation of `bytes` (0: not measured); false when the hook says it is to fail.
inline bool Permitted(size_t bytes = 0) noexcept {
    FailureHook& hook = ThreadHook();
    if (hook.worker) {
        WorkerFailurePlan& plan = WorkerPlan();
        const long at = plan.failAt.load(std::memory_order_relaxed);
        const long n = plan.counted.fetch_add(1, std::memory_order_relaxed) + 1;
        if (at == 0 || n != at) return true;
        plan.failed.store(true, std::memory_order_relaxed);
        return false;
    }
    ++hook.counted;
    if (bytes > hook.largest) hook.largest = bytes;
    if (hook.failAt == 0) return true;
    if (hook.counted == hook.failAt || (hook.sticky && hook.counted > hook.failAt)) {
        hook.failed = true;
        return false;
    }
    return true;
}

// Test hook: from now on the `n`th allocation of this thread fails (and, with `sticky`,
// every later one); n = 0 lets all succeed. Resets the count either way.
inline void FailAllocationAt(long n, bool sticky = false) noexcept {
    FailureHook& hook = ThreadHook();
    hook = FailureHook();
    hook.failAt = n;
    hook.sticky = sticky;
}
// Marks the calling thread as a pool worker (see WorkerPlan).
inline void MarkWorkerThread() noexcept {
    ThreadHook().worker = true;
}
// Test hook: the `n`th allocation made on any worker thread from now on fails; 0: none.
inline void FailWorkerAllocationAt(long n) noexcept {
    WorkerFailurePlan& plan = WorkerPlan();
    plan.failAt.store(0, std::memory_order_relaxed);
    plan.counted.store(0, std::memory_order_relaxed);
    plan.failed.store(false, std::memory_order_relaxed);
    plan.failAt.store(n, std::memory_order_relaxed);
}
inline long WorkerAllocationsCounted() noexcept {
    return WorkerPlan().counted.load(std::memory_order_relaxed);
}
inline bool WorkerAllocationFailed() noexcept {
    return WorkerPlan().failed.load(std::memory_order_relaxed);
}

inline long AllocationsCounted() noexcept {
    return ThreadHook().counted;
}
inline bool AllocationFailed() noexcept {
    return ThreadHook().failed;
}
inline size_t LargestAllocation() noexcept {
    return ThreadHook().largest;
}

// A new T, or null.
template <class T, class... Args>
T* New(Args&&... args) noexcept {
    if (!Permitted(sizeof(T))) return nullptr;
    return new (std::nothrow) T(std::forward<Args>(args)...);
}

// A new array of `n` default-initialised T, or null.
template <class T>
T* NewArray(size_t n) noexcept {
    if (!Permitted(n * sizeof(T))) return nullptr;
    return new (std::nothrow) T[n];
}

// Runs `grow` (which may throw) once `bytes` are permitted; false when they are not or it
// threw, so that the container is left as it was.
template <class Grow>
bool Guarded(size_t bytes, Grow grow) noexcept {
    if (!Permitted(bytes)) return false;
    try {
        grow();
    } catch (...) {
        return false;
    }
    return true;
}

// container->resize(n) / reserve(n) / assign(n, value); false (container unchanged) when memory
// is short.
template <class C>
bool Resize(C* container, size_t n) noexcept {
    return Guarded(n * sizeof(typename C::value_type), [&] { container->resize(n); });
}
template <class C>
bool Reserve(C* container, size_t n) noexcept {
    return Guarded(n * sizeof(typename C::value_type), [&] { container->reserve(n); });
}
template <class C, class V>
bool Assign(C* container, size_t n, const V& value) noexcept {
    return Guarded(n * sizeof(typename C::value_type), [&] { container->assign(n, value); });
}

}  // namespace apealloc
