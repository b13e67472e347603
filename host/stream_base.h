// The common part of the host kit's stream objects: one reference count, QueryInterface for
// IUnknown, ISequentialStream and IStream, and E_NOTIMPL for the IStream slots that the
// add-in never calls (CopyTo, Commit, Revert, LockRegion, UnlockRegion, Clone).
//
// The streams implement ISoundStream (an IStream with ReadWait in slot 14); whether they
// hand it out through QueryInterface is each stream's choice (OfferSoundStream).
#pragma once

#include "addin/interfaces/sound_interfaces.h"
#include "platform/win32.h"

namespace hostkit {

class StreamBase : public ISoundStream {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override;
    // Without waiting: a plain Read.
    HRESULT STDMETHODCALLTYPE ReadWait(void* buffer, ULONG bytes, ULONG* bytesRead, HANDLE event,
                                       DWORD timeoutMs) override;

    // The current count (for tests that check the balance of references).
    LONG references() const { return references_; }

protected:
    StreamBase() = default;
    virtual ~StreamBase() = default;
    StreamBase(const StreamBase&) = delete;
    StreamBase& operator=(const StreamBase&) = delete;

    // Whether QueryInterface answers IID_ISoundStream; a stream class can also answer more.
    virtual bool OfferSoundStream() const { return false; }
    virtual void* FindOtherInterface(REFIID) { return nullptr; }

private:
    LONG volatile references_ = 1;
};

}  // namespace hostkit
