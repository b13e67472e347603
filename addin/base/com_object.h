// The one way every host-facing object is counted, queried, created and destroyed.
//
// A class derives from ComObject<Self, Primary, Secondary...>: it inherits one interface
// table per base, in that order (the primary first: its pointer is the object's identity),
// and one reference count for the whole object. It declares only what is its own:
//   void* FindInterface(REFIID iid)  the interface pointer for iid, or null to refuse it.
// QueryInterface, AddRef and Release are written once here; the compiler's adjustor thunks
// route the secondary tables' first three slots to them, so every table shares the count.
// Release destroys the object with delete at zero; the class's destructor releases what it
// holds. Counts change only by interlocked increment and decrement.
#pragma once

#include <new>

#include "platform/win32.h"

// True when a reference argument from the host is really a null pointer. The host calls
// through C-style tables, so a null identifier reaches us as a null reference; the barrier
// keeps the compiler from assuming that cannot happen.
inline bool IsNullArgument(const void* p) {
    __asm__("" : "+r"(p));
    return p == nullptr;
}

template <class Derived, class Primary, class... Secondary>
class ComObject : public Primary, public Secondary... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsNullArgument(out)) return E_POINTER;
        if (IsNullArgument(&iid)) {
            *out = nullptr;
            return E_POINTER;
        }
        void* found = static_cast<Derived*>(this)->FindInterface(iid);
        *out = found;
        if (!found) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }

    ULONG STDMETHODCALLTYPE Release() override {
        const LONG count = InterlockedDecrement(&references_);
        if (count == 0) delete static_cast<Derived*>(this);
        return static_cast<ULONG>(count);
    }

    // The primary interface pointer: the object's identity.
    IUnknown* Identity() { return static_cast<Primary*>(this); }

protected:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    LONG volatile references_ = 1;
};

// The creation steps every factory follows: allocate (E_OUTOFMEMORY and `out` unwritten on
// failure), construct with a count of 1, query the interface the factory hands out straight
// into `out`, then drop the factory's own reference. A refused query destroys the object.
template <class T, class... Args>
HRESULT CreateComObject(REFIID iid, void** out, Args&&... args) {
    T* object = new (std::nothrow) T(static_cast<Args&&>(args)...);
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}
