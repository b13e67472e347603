// The recording stream: scripted answers, every call logged.
#include "host/recording_stream.h"

#include <cstring>
#include <new>

#include "host/host_string.h"

namespace hostkit {

// Acts as a host stream whose outputs and results come from a script, while the calls it gets are
// appended to a log with their arguments. It keeps no real data or position, so a Seek has no
// effect on a later Read. StreamBase does the actual reference counting and answers the queries
// for the basic interfaces. Neither the script nor the log is locked, so calls must come one at a
// time.
RecordingStream* RecordingStream::Create(const StreamScript& script) {
    return new (std::nothrow) RecordingStream(script);
}

HRESULT RecordingStream::QueryInterface(REFIID iid, void** out) {
    // Both extension queries are caught here so that a refused one is logged too; the base class's
    // own test for this interface is not reached.
    if (IsEqualGUID(iid, IID_ISoundStream)) {
        calls.push_back({Op::QueryStream});
        *out = script.offerSoundStream ? static_cast<ISoundStream*>(this) : nullptr;
    } else if (IsEqualGUID(iid, IID_ISoundStreamNotify)) {
        calls.push_back({Op::QueryNotify});
        *out = script.offerNotify ? static_cast<ISoundStreamNotify*>(this) : nullptr;
    } else {
        // Not logged as a query, but on success the base calls the virtual AddRef, so it shows up
        // as Op::AddRef.
        return StreamBase::QueryInterface(iid, out);
    }
    if (!*out) return E_NOINTERFACE;
    StreamBase::AddRef();  // not logged: the caller's AddRef is what the log is about
    return S_OK;
}

ULONG RecordingStream::AddRef() {
    calls.push_back({Op::AddRef});
    return StreamBase::AddRef();
}

ULONG RecordingStream::Release() {
    // Logged before the count drops: the last Release destroys the log with the stream.
    if (references() > 1) calls.push_back({Op::Release});
    return StreamBase::Release();
}

HRESULT RecordingStream::Read(void* buffer, ULONG bytes, ULONG* bytesRead) {
    RecordedCall c{Op::Read, bytes};
    c.buffer = buffer;
    // Must be taken before the count is overwritten below.
    c.countPreset = bytesRead && *bytesRead == bytes;
    calls.push_back(c);
    // The whole request is filled whatever count is reported: with 100 bytes asked for and
    // reportBytes 40, 100 are filled and 40 reported.
    if (buffer && bytes) std::memset(buffer, script.fill, bytes);
    if (bytesRead && script.reportBytes >= 0) *bytesRead = static_cast<ULONG>(script.reportBytes);
    return script.readResult;
}

HRESULT RecordingStream::ReadWait(void* buffer, ULONG bytes, ULONG* bytesRead, HANDLE event,
                                  DWORD timeoutMs) {
    RecordedCall c{Op::ReadWait, bytes, timeoutMs};
    c.buffer = buffer;
    c.event = event;
    c.countPreset = bytesRead && *bytesRead == bytes;
    calls.push_back(c);
    if (buffer && bytes) std::memset(buffer, script.fill, bytes);
    if (bytesRead && script.reportBytes >= 0) *bytesRead = static_cast<ULONG>(script.reportBytes);
    return script.readResult;
}

HRESULT RecordingStream::Write(const void* buffer, ULONG bytes, ULONG* bytesWritten) {
    RecordedCall c{Op::Write, bytes};
    c.buffer = buffer;
    c.countPreset = bytesWritten && *bytesWritten == bytes;
    calls.push_back(c);
    if (bytesWritten && script.reportWritten >= 0) *bytesWritten = static_cast<ULONG>(script.reportWritten);
    return script.writeResult;
}

HRESULT RecordingStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    // A backward move is kept as unsigned 64 bits: -128 is logged as 18446744073709551488, so
    // convert it back to signed before comparing distances.
    calls.push_back({Op::Seek, static_cast<ULONGLONG>(move.QuadPart), origin});
    // Reported even when seekResult is a failure.
    if (newPosition) newPosition->QuadPart = script.position;
    return script.seekResult;
}

HRESULT RecordingStream::SetSize(ULARGE_INTEGER size) {
    calls.push_back({Op::SetSize, size.QuadPart});
    return script.setSizeResult;
}

HRESULT RecordingStream::Stat(STATSTG* stat, DWORD flags) {
    calls.push_back({Op::Stat, flags});
    if (SUCCEEDED(script.statResult)) {
        // Only the size and perhaps the name are written, and only on success; the other fields
        // stay as the caller left them.
        stat->cbSize.QuadPart = script.size;
        if (!(flags & STATFLAG_NONAME) && script.statHasName) stat->pwcsName = TaskCopy(ToWide(script.name));
    }
    return script.statResult;
}

HRESULT RecordingStream::Notify(DWORD value) {
    calls.push_back({Op::Notify, value});
    return script.notifyResult;
}

size_t RecordingStream::Count(Op op) const {
    size_t n = 0;
    for (const RecordedCall& c : calls) n += c.op == op;
    return n;
}

// Returns copies in call order, so the result stays valid after Clear.
std::vector<RecordedCall> RecordingStream::Operations() const {
    std::vector<RecordedCall> out;
    for (const RecordedCall& c : calls)
        if (c.op != Op::AddRef && c.op != Op::Release) out.push_back(c);
    return out;
}

}  // namespace hostkit
