// A scripted host stream that records every call it receives: the stream bridge's tests
// check what reaches the host and what the bridge makes of each answer.
//
// Every answer comes from the public `script` fields, which a test may change between
// calls; every call (QueryInterface for the extensions, AddRef and Release included) is
// appended to `calls` with its arguments. The stream's data is not real: Read and ReadWait
// fill the buffer with `fill` and report `reportBytes` (or leave the count untouched).
#pragma once

#include <string>
#include <vector>

#include "host/stream_base.h"

namespace hostkit {

enum class Op {
    AddRef,
    Release,
    QueryStream,
    QueryNotify,
    Read,
    ReadWait,
    Write,
    Seek,
    SetSize,
    Stat,
    Notify
};

struct RecordedCall {
    Op op;
    ULONGLONG a = 0;  // Read/ReadWait/Write: byte count; Seek: distance (as 64 bits); SetSize: size;
                      // Stat: flags; Notify: value
    ULONGLONG b = 0;  // Seek: origin; ReadWait: the time-out
    const void* buffer = nullptr;  // Read/ReadWait/Write: the buffer
    HANDLE event = nullptr;        // ReadWait: the event handle
    bool countPreset = false;      // Read/ReadWait/Write: whether *count held the request on entry
};

struct StreamScript {
    // Stat
    HRESULT statResult = S_OK;
    bool statHasName = true;
    std::string name = "/music/track.ape";  // UTF-8
    ULONGLONG size = 0;
    // Seek
    HRESULT seekResult = S_OK;
    ULONGLONG position = 0;  // what Seek reports as the new position
    // Read and ReadWait
    HRESULT readResult = S_OK;
    long long reportBytes = -1;  // -1: leave the caller's count as it is
    unsigned char fill = 0xA5;
    // Write and SetSize
    HRESULT writeResult = S_OK;
    long long reportWritten = -1;
    HRESULT setSizeResult = S_OK;
    // Extensions
    bool offerSoundStream = false;
    bool offerNotify = false;
    HRESULT notifyResult = S_OK;
};

class RecordingStream : public StreamBase, public ISoundStreamNotify {
public:
    static RecordingStream* Create(const StreamScript& script = {});

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG bytes, ULONG* bytesRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG bytes, ULONG* bytesWritten) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ReadWait(void* buffer, ULONG bytes, ULONG* bytesRead, HANDLE event,
                                       DWORD timeoutMs) override;
    HRESULT STDMETHODCALLTYPE Reserved(UINT_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Notify(DWORD value) override;

    // Calls of one kind, and all calls but reference counting (what the bridge asked for).
    size_t Count(Op op) const;
    std::vector<RecordedCall> Operations() const;
    void Clear() { calls.clear(); }

    StreamScript script;
    std::vector<RecordedCall> calls;

private:
    explicit RecordingStream(const StreamScript& s) : script(s) {}
    ~RecordingStream() override = default;
};

}  // namespace hostkit
