// A host media buffer: an object with the slot layout of IMediaBuffer (SetLength in slot 3,
// GetMaxLength in slot 4, GetBufferAndLength in slot 5) over bytes of its own.
//
// Tests can make either query fail with a chosen result, and read back how SetLength was
// called. The bytes beyond the capacity carry a guard pattern, so that a write past the
// capacity is seen (GuardIntact).
#pragma once

#include <cstdint>
#include <vector>

#include "addin/interfaces/media_buffer.h"
#include "platform/win32.h"

namespace hostkit {

class MediaBuffer final : public IMediaBuffer {
public:
    // A new buffer (count 1) of `capacity` bytes, length 0.
    static MediaBuffer* Create(DWORD capacity);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE SetLength(DWORD length) override;
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) override;
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** buffer, DWORD* length) override;

    BYTE* bytes() { return bytes_.data(); }
    DWORD capacity() const { return capacity_; }
    DWORD length() const { return length_; }
    void set_length(DWORD length) { length_ = length; }
    // The first `length()` bytes.
    std::vector<uint8_t> Contents() const;
    bool GuardIntact() const;
    LONG references() const { return references_; }

    HRESULT maxLengthResult = S_OK;        // a failure here is returned by GetMaxLength
    HRESULT bufferAndLengthResult = S_OK;  // ... and by GetBufferAndLength
    int setLengthCalls = 0;

private:
    explicit MediaBuffer(DWORD capacity);
    ~MediaBuffer() = default;

    static constexpr size_t kGuardBytes = 64;
    static constexpr uint8_t kGuard = 0xCD;

    LONG volatile references_ = 1;
    DWORD capacity_;
    DWORD length_ = 0;
    std::vector<uint8_t> bytes_;
};

}  // namespace hostkit
