// Event objects: manual- or auto-reset, waitable with a time-out.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/win32.h"

namespace {
// Each handle points to a heap-allocated Event whose flag is guarded by that event's own mutex.
// SetEvent raises the flag and wakes the waiters, and a successful wait on an auto-reset event
// lowers it again before returning. Handles are cast back unchecked, so they must come from
// CreateEventW and not yet be closed.
struct Event {
    std::mutex lock;
    std::condition_variable changed;
    bool manualReset;
    bool signalled;
};
}  // namespace

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR) {
    Event* e = new (std::nothrow) Event;
    if (!e) return nullptr;
    e->manualReset = manualReset != FALSE;
    e->signalled = initialState != FALSE;
    return e;
}

BOOL SetEvent(HANDLE handle) {
    if (!handle) return FALSE;
    Event* e = static_cast<Event*>(handle);
    std::lock_guard<std::mutex> guard(e->lock);
    e->signalled = true;
    // Waking everyone suits both kinds: with auto-reset, the first waiter to regain the lock
    // clears the flag, and the rest find it down and keep waiting.
    e->changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    if (!handle) return FALSE;
    Event* e = static_cast<Event*>(handle);
    std::lock_guard<std::mutex> guard(e->lock);
    e->signalled = false;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    if (!handle) return FALSE;
    delete static_cast<Event*>(handle);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (!handle) return WAIT_TIMEOUT;
    Event* e = static_cast<Event*>(handle);
    std::unique_lock<std::mutex> guard(e->lock);
    auto ready = [e] { return e->signalled; };
    if (milliseconds == INFINITE) {
        e->changed.wait(guard, ready);
    } else if (!e->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    if (!e->manualReset) e->signalled = false;
    return WAIT_OBJECT_0;
}
