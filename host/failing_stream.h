// A stream that fails on its Nth call: a wrapper around another host stream.
//
// Every call of the chosen kinds is counted (from 1); the Nth one returns `failure` instead of
// reaching the inner stream (and, with `sticky`, so does every later one). Calls of other kinds
// pass through uncounted. The wrapper offers ISoundStream exactly when the inner stream does,
// so a ReadWait path can be made to fail too. Used to drive the add-in through every failure
// point of Open, Read and Seek.
#pragma once

#include <cstddef>

#include "host/stream_base.h"

namespace hostkit {

enum StreamCall : unsigned {
    kCallRead = 1u << 0,
    kCallWrite = 1u << 1,
    kCallSeek = 1u << 2,
    kCallStat = 1u << 3,
    kCallSetSize = 1u << 4,
    kCallReadWait = 1u << 5,
    kCallAll = 0x3Fu,
};

struct FailurePlan {
    unsigned kinds = kCallAll;  // which calls are counted
    size_t failAt = 0;          // the counted call that fails (1-based); 0: none
    bool sticky = false;        // every counted call after it fails as well
    HRESULT failure = STG_E_READFAULT;
};

class FailingStream : public StreamBase {
public:
    // Takes its own reference on `inner`; count 1.
    static FailingStream* Create(IStream* inner, const FailurePlan& plan);

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG bytes, ULONG* bytesRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG bytes, ULONG* bytesWritten) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ReadWait(void* buffer, ULONG bytes, ULONG* bytesRead, HANDLE event,
                                       DWORD timeoutMs) override;

    size_t counted() const { return counted_; }  // counted calls so far
    bool failed() const { return failed_; }      // whether the planned failure has happened

private:
    FailingStream(IStream* inner, const FailurePlan& plan);
    ~FailingStream() override;
    bool OfferSoundStream() const override { return innerSound_ != nullptr; }
    // True when this call (of `kind`) is to fail.
    bool Fails(unsigned kind);

    IStream* inner_;
    ISoundStream* innerSound_ = nullptr;
    FailurePlan plan_;
    size_t counted_ = 0;
    bool failed_ = false;
};

}  // namespace hostkit
