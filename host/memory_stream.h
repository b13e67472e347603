// A host stream over bytes in memory, optionally with the host's two stream extensions.
//
// Plain, it is a seekable, growable IStream named by an optional Stat name. With
// `soundStream` it also hands out ISoundStream, whose ReadWait delivers at most `chunk` bytes
// per call (short reads) and, while the stream is `growing`, waits for Append or Finish from
// another thread until the whole request has arrived (up to the caller's time-out). With `notify`
// it hands out ISoundStreamNotify and keeps every value it receives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/stream_base.h"

namespace hostkit {

struct MemoryStreamOptions {
    std::string name;          // Stat's pwcsName (UTF-8); none when empty
    bool soundStream = false;  // answer IID_ISoundStream
    ULONG chunk = 0;           // ReadWait delivers at most this many bytes (0: no limit)
    bool growing = false;      // ReadWait at the end waits for more data until Finish
    uint64_t fullSize = 0;     // while growing: the size Stat and end-relative seeks go by
    bool notify = false;       // answer IID_ISoundStreamNotify
    HRESULT notifyResult = S_OK;
    bool readOnly = false;  // Write and SetSize fail
};

class MemoryStream : public StreamBase, public ISoundStreamNotify {
public:
    // A new stream (count 1) holding a copy of `data`.
    static MemoryStream* Create(const std::vector<uint8_t>& data, const MemoryStreamOptions& options = {});

    // IUnknown, shared by both tables.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return StreamBase::QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return StreamBase::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return StreamBase::Release(); }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG bytes, ULONG* bytesRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG bytes, ULONG* bytesWritten) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ReadWait(void* buffer, ULONG bytes, ULONG* bytesRead, HANDLE event,
                                       DWORD timeoutMs) override;

    HRESULT STDMETHODCALLTYPE Reserved(UINT_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Notify(DWORD value) override;

    // For a growing stream: more data at the end, and the end of the data. Any thread.
    void Append(const std::vector<uint8_t>& more);
    void Finish();

    std::vector<uint8_t> data() const;
    std::vector<DWORD> notified() const;
    size_t readWaitCalls() const;

private:
    MemoryStream(const std::vector<uint8_t>& data, const MemoryStreamOptions& options);
    ~MemoryStream() override = default;
    bool OfferSoundStream() const override { return options_.soundStream; }
    void* FindOtherInterface(REFIID iid) override;
    ULONG CopyOut(void* buffer, ULONG bytes);
    uint64_t ReportedSize() const;  // with lock_ held

    const MemoryStreamOptions options_;
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<uint8_t> data_;
    uint64_t position_ = 0;
    bool finished_ = false;
    std::vector<DWORD> notified_;
    size_t readWaitCalls_ = 0;
};

}  // namespace hostkit
