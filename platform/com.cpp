// COM task memory, interlocked counters and the system interface identifiers.
#include <atomic>
#include <cstdlib>

#include "platform/win32.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ISequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
const IID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IMediaBuffer = {0x59eff8b9, 0x938c, 0x4a26, {0x82, 0xf2, 0x95, 0xcb, 0x84, 0xcd, 0xc8, 0x37}};

// Task memory is the C heap here; a zero-byte request still yields a distinct block.
extern "C" void* CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }
extern "C" void CoTaskMemFree(void* pv) { std::free(pv); }

// The counters are plain LONGs shared with code that only ever touches them through these
// two functions, so an atomic_ref-style access over the same storage is sound.
LONG InterlockedIncrement(LONG volatile* addend) {
    return __atomic_add_fetch(const_cast<LONG*>(addend), 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedDecrement(LONG volatile* addend) {
    return __atomic_sub_fetch(const_cast<LONG*>(addend), 1, __ATOMIC_SEQ_CST);
}
