// The host media buffer.
#include "host/media_buffer.h"

#include <new>

namespace hostkit {

namespace {
// {59EFF8B9-938C-4A26-82F2-95CB84CDC837}, spelt out: the Windows build would need the DMO
// identifier library for it.
const IID kIidMediaBuffer = {0x59eff8b9, 0x938c, 0x4a26, {0x82, 0xf2, 0x95, 0xcb, 0x84, 0xcd, 0xc8, 0x37}};
}  // namespace

// Provides a reference-counted buffer of fixed capacity with guard bytes behind it, so that a
// writer running past the end can be detected. A user takes the pointer, writes, and declares the
// filled size through SetLength; Contents then copies that part and GuardIntact checks the tail.
// Preset failure results can make the two getters fail before they look at their arguments.
MediaBuffer* MediaBuffer::Create(DWORD capacity) {
    return new (std::nothrow) MediaBuffer(capacity);
}

MediaBuffer::MediaBuffer(DWORD capacity) : capacity_(capacity), bytes_(capacity + kGuardBytes, kGuard) {}

HRESULT MediaBuffer::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIidMediaBuffer)) {
        *out = static_cast<IMediaBuffer*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG MediaBuffer::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG MediaBuffer::Release() {
    // The new count is kept in a local because the members are gone after the delete.
    const LONG n = InterlockedDecrement(&references_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

HRESULT MediaBuffer::SetLength(DWORD length) {
    // Refused calls count as well. The check below keeps length_ within the capacity, which
    // Contents relies on to leave out the guard bytes.
    ++setLengthCalls;
    if (length > capacity_) return E_INVALIDARG;
    length_ = length;
    return S_OK;
}

HRESULT MediaBuffer::GetMaxLength(DWORD* maxLength) {
    if (FAILED(maxLengthResult)) return maxLengthResult;
    if (!maxLength) return E_POINTER;
    *maxLength = capacity_;
    return S_OK;
}

HRESULT MediaBuffer::GetBufferAndLength(BYTE** buffer, DWORD* length) {
    if (FAILED(bufferAndLengthResult)) return bufferAndLengthResult;
    // Either pointer may be null when the caller wants just the other value, but not both.
    if (!buffer && !length) return E_POINTER;
    if (buffer) *buffer = bytes_.data();
    if (length) *length = length_;
    return S_OK;
}

std::vector<uint8_t> MediaBuffer::Contents() const {
    return std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + length_);
}

bool MediaBuffer::GuardIntact() const {
    for (size_t i = capacity_; i < bytes_.size(); ++i)
        if (bytes_[i] != kGuard) return false;
    return true;
}

}  // namespace hostkit
