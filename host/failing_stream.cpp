// The failing stream wrapper.
#include "host/failing_stream.h"

#include <new>

namespace hostkit {

// Forwards stream calls to an inner stream until the plan says one must fail. Each method asks
// Fails first, which does the counting and the decision in one step, so it must be called exactly
// once per stream call.
FailingStream* FailingStream::Create(IStream* inner, const FailurePlan& plan) {
    return new (std::nothrow) FailingStream(inner, plan);
}

FailingStream::FailingStream(IStream* inner, const FailurePlan& plan) : inner_(inner), plan_(plan) {
    inner_->AddRef();
    // A successful query adds a second reference to the inner stream, which the destructor gives
    // back separately.
    if (FAILED(inner_->QueryInterface(IID_ISoundStream, reinterpret_cast<void**>(&innerSound_))))
        innerSound_ = nullptr;
}

FailingStream::~FailingStream() {
    if (innerSound_) innerSound_->Release();
    inner_->Release();
}

bool FailingStream::Fails(unsigned kind) {
    if (!(plan_.kinds & kind)) return false;
    // Counting goes on with failAt at 0, so a run without failures measures how many calls there
    // are to fail. With kinds = kCallRead and failAt = 3, the sequence Read, Seek, Read, Read
    // fails at the last Read; a fourth Read fails only if sticky is set.
    ++counted_;
    if (plan_.failAt == 0) return false;
    if (counted_ == plan_.failAt || (plan_.sticky && counted_ > plan_.failAt)) {
        failed_ = true;
        return true;
    }
    return false;
}

HRESULT FailingStream::Read(void* buffer, ULONG bytes, ULONG* bytesRead) {
    if (Fails(kCallRead)) {
        if (bytesRead) *bytesRead = 0;
        return plan_.failure;
    }
    return inner_->Read(buffer, bytes, bytesRead);
}

HRESULT FailingStream::Write(const void* buffer, ULONG bytes, ULONG* bytesWritten) {
    if (Fails(kCallWrite)) {
        if (bytesWritten) *bytesWritten = 0;
        return plan_.failure;
    }
    return inner_->Write(buffer, bytes, bytesWritten);
}

HRESULT FailingStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    if (Fails(kCallSeek)) return plan_.failure;
    return inner_->Seek(move, origin, newPosition);
}

HRESULT FailingStream::SetSize(ULARGE_INTEGER size) {
    if (Fails(kCallSetSize)) return plan_.failure;
    return inner_->SetSize(size);
}

HRESULT FailingStream::Stat(STATSTG* stat, DWORD flags) {
    if (Fails(kCallStat)) return plan_.failure;
    return inner_->Stat(stat, flags);
}

HRESULT FailingStream::ReadWait(void* buffer, ULONG bytes, ULONG* bytesRead, HANDLE event, DWORD timeoutMs) {
    if (Fails(kCallReadWait)) {
        if (bytesRead) *bytesRead = 0;
        return plan_.failure;
    }
    // Without a sound stream inside, this becomes a plain Read and the event and timeout go
    // unused. It still counts as kCallReadWait, not as kCallRead.
    if (!innerSound_) return inner_->Read(buffer, bytes, bytesRead);
    return innerSound_->ReadWait(buffer, bytes, bytesRead, event, timeoutMs);
}

}  // namespace hostkit
