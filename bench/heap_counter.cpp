// Heap accounting of the benchmarks: every operator new and delete of the program (plain,
// nothrow and over-aligned) is counted, so a benchmark can show the peak heap that one codec
// object held while it worked.
#include "bench/heap_counter.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
// Replaces the global operator new and delete so that a shared live count grows by the bytes
// requested, headers excluded, and shrinks on release. Each block keeps its size just ahead of the
// pointer handed out, so deletion can look it up. Plain and over-aligned blocks have different
// headers and must be freed by the matching kind of delete. The array, nothrow and sized forms end
// up in these two pairs. A measurement calls HeapPeakStart first and passes its result to
// HeapPeakSince.
std::atomic<int64_t> g_live{0}, g_peak{0};
void Track(int64_t delta) {
    const int64_t now = g_live += delta;
    int64_t peak = g_peak.load();
    // A failed exchange reloads `peak`, so the loop ends once this thread has stored `now` or
    // another has stored at least as much.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
}  // namespace

int64_t HeapPeakStart() {
    const int64_t live = g_live.load();
    g_peak.store(live);
    return live;
}

// The peak outlives the blocks that caused it: start 1000, a rise to 5000 and a fall back to 1000
// still give 4000.
int64_t HeapPeakSince(int64_t start) {
    return g_peak.load() - start;
}

void* operator new(size_t bytes) {
    // A full 16 bytes for the size, so that the caller's pointer keeps malloc's alignment where
    // that is 16.
    void* p = std::malloc(bytes + 16);
    if (p == nullptr) throw std::bad_alloc();
    *static_cast<size_t*>(p) = bytes;
    Track(int64_t(bytes));
    return static_cast<char*>(p) + 16;
}
void* operator new[](size_t bytes) {
    return operator new(bytes);
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return operator new(bytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    return operator new(bytes, std::nothrow);
}
void* operator new(size_t bytes, std::align_val_t align) {
    // Over-aligned objects: allocate with room to align and remember the base.
    const size_t a = size_t(align) < 16 ? 16 : size_t(align);
    char* base = static_cast<char*>(std::malloc(bytes + a + 16));
    if (base == nullptr) throw std::bad_alloc();
    // Skips 16 bytes for the header, then rounds up to a multiple of `a`. With base 0x1010 and a =
    // 64, 0x105F is masked to 0x1040. At most a - 1 bytes are lost, which the allocation allows
    // for.
    char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + 16 + a - 1) & ~(uintptr_t(a) - 1));
    reinterpret_cast<void**>(p)[-1] = base;
    reinterpret_cast<size_t*>(p)[-2] = bytes;
    Track(int64_t(bytes));
    return p;
}
void* operator new[](size_t bytes, std::align_val_t align) {
    return operator new(bytes, align);
}
void* operator new(size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return operator new(bytes, align);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
    return operator new(bytes, align, std::nothrow);
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    char* base = static_cast<char*>(p) - 16;
    Track(-int64_t(*reinterpret_cast<size_t*>(base)));
    std::free(base);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    if (p == nullptr) return;
    // The size must be read before the block that holds it is freed; free needs the remembered
    // base, not `p`.
    Track(-int64_t(reinterpret_cast<size_t*>(p)[-2]));
    std::free(reinterpret_cast<void**>(p)[-1]);
}
void operator delete[](void* p, std::align_val_t a) noexcept {
    operator delete(p, a);
}
void operator delete(void* p, size_t, std::align_val_t a) noexcept {
    operator delete(p, a);
}
void operator delete[](void* p, size_t, std::align_val_t a) noexcept {
    operator delete(p, a);
}

