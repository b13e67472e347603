// Reference counting and the unused IStream slots of the host kit's streams.
#include "host/stream_base.h"

namespace hostkit {

// Gives the host streams one reference count, their interface lookup and plain answers for IStream
// calls they do not support. A lookup tries the basic interfaces, then ISoundStream if the derived
// class offers it, then the derived class's own extensions.
HRESULT StreamBase::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    void* found = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISequentialStream) ||
        IsEqualGUID(iid, IID_IStream))
        found = static_cast<IStream*>(this);
    else if (IsEqualGUID(iid, IID_ISoundStream) && OfferSoundStream())
        found = static_cast<ISoundStream*>(this);
    else
        found = FindOtherInterface(iid);
    *out = found;
    if (!found) return E_NOINTERFACE;
    // A virtual call, so a derived class that overrides AddRef sees this reference too.
    AddRef();
    return S_OK;
}

ULONG StreamBase::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG StreamBase::Release() {
    const LONG n = InterlockedDecrement(&references_);
    // The virtual destructor destroys the whole derived stream; after this only the local count
    // may be used.
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

HRESULT StreamBase::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
    return E_NOTIMPL;
}
HRESULT StreamBase::Commit(DWORD) {
    return S_OK;
}
HRESULT StreamBase::Revert() {
    return E_NOTIMPL;
}
HRESULT StreamBase::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return E_NOTIMPL;
}
HRESULT StreamBase::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return E_NOTIMPL;
}
HRESULT StreamBase::Clone(IStream**) {
    return E_NOTIMPL;
}

// Read is virtual, so this reaches the derived class's version; the event and the time-out are
// ignored.
HRESULT StreamBase::ReadWait(void* buffer, ULONG bytes, ULONG* bytesRead, HANDLE, DWORD) {
    return Read(buffer, bytes, bytesRead);
}

}  // namespace hostkit
