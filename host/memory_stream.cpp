// The memory stream and its optional extensions.
#include "host/memory_stream.h"

#include <chrono>
#include <cstring>
#include <new>

#include "host/host_string.h"

namespace hostkit {

namespace {
// Streams in memory are kept well below what a 32-bit process can hold.
constexpr uint64_t kMaxMemoryStreamBytes = 1ull << 30;
}  // namespace

// The caller gets the only reference and ends the stream's life with Release. Null means the
// object could not be allocated.
MemoryStream* MemoryStream::Create(const std::vector<uint8_t>& data, const MemoryStreamOptions& options) {
    return new (std::nothrow) MemoryStream(data, options);
}

// A fixed stream starts out finished, so ReadWait has nothing to wait for. From here on data_,
// position_ and finished_ change only under lock_, while options_ is const and is read without it.
MemoryStream::MemoryStream(const std::vector<uint8_t>& data, const MemoryStreamOptions& options)
    : options_(options), data_(data), finished_(!options.growing) {}

// StreamBase::QueryInterface asks here last and adds the reference itself. The cast matters: the
// notify interface is a second base with its own method table, so a plain `this` would give the
// caller the wrong slots.
void* MemoryStream::FindOtherInterface(REFIID iid) {
    if (IsEqualGUID(iid, IID_ISoundStreamNotify) && options_.notify)
        return static_cast<ISoundStreamNotify*>(this);
    return nullptr;
}

// Call with lock_ held. Copies from the position and moves it on by what was copied: with 10 bytes
// and the position at 8, a request for 4 yields 2 and leaves the position at 10.
ULONG MemoryStream::CopyOut(void* buffer, ULONG bytes) {
    // Seek can leave the position past the end, where the bare subtraction would wrap round to a
    // huge count.
    const uint64_t left = position_ < data_.size() ? data_.size() - position_ : 0;
    const ULONG n = left < bytes ? static_cast<ULONG>(left) : bytes;
    if (n) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

uint64_t MemoryStream::ReportedSize() const {
    // A download announces its whole length before all of it has arrived.
    if (!finished_ && options_.fullSize > data_.size()) return options_.fullSize;
    return data_.size();
}

// A short read, even of nothing at the end, is still S_OK; only the count tells. Unlike ReadWait,
// this does not wait for a growing stream.
HRESULT MemoryStream::Read(void* buffer, ULONG bytes, ULONG* bytesRead) {
    if (bytes && !buffer) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    const ULONG n = CopyOut(buffer, bytes);
    if (bytesRead) *bytesRead = n;
    return S_OK;
}

HRESULT MemoryStream::ReadWait(void* buffer, ULONG bytes, ULONG* bytesRead, HANDLE, DWORD timeoutMs) {
    if (bytes && !buffer) return E_POINTER;
    // The wait below gives up the lock while it sleeps, which is what lets Append and Finish in; a
    // lock_guard could not do that.
    std::unique_lock<std::mutex> guard(lock_);
    ++readWaitCalls_;
    // Trimmed before the wait and the last comparison: with a chunk of 4, a request for 10 that
    // gets 4 bytes returns S_OK.
    if (options_.chunk && bytes > options_.chunk) bytes = options_.chunk;
    if (bytes && !finished_) {
        // Wait until the whole request has arrived, the data is complete or the time is up.
        const uint64_t wanted = position_ + bytes;
        arrived_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                          [this, wanted] { return finished_ || data_.size() >= wanted; });
    }
    const ULONG n = CopyOut(buffer, bytes);
    if (bytesRead) *bytesRead = n;
    // Running out of time is no error: if 3 of 4 bytes have come, those 3 are delivered with
    // S_FALSE.
    return n < bytes ? S_FALSE : S_OK;
}

HRESULT MemoryStream::Write(const void* buffer, ULONG bytes, ULONG* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (options_.readOnly) return STG_E_WRITEFAULT;
    if (bytes && !buffer) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t end = position_ + bytes;
    // Checked before anything changes, so a refused write leaves the data and the position as they
    // were.
    if (end > kMaxMemoryStreamBytes) return STG_E_MEDIUMFULL;
    // Growing fills the gap after a seek past the end with zeros: 10 bytes, position 12 and a
    // write of 4 give 16 bytes, with bytes 10 and 11 zero.
    if (end > data_.size()) data_.resize(static_cast<size_t>(end));
    if (bytes) std::memcpy(data_.data() + position_, buffer, bytes);
    position_ = end;
    if (bytesWritten) *bytesWritten = bytes;
    return S_OK;
}

HRESULT MemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    std::lock_guard<std::mutex> guard(lock_);
    int64_t base;
    switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<int64_t>(position_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<int64_t>(data_.size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    const int64_t target = base + move.QuadPart;
    if (target < 0) return STG_E_SEEKERROR;  // before the start: the position stays
    position_ = static_cast<uint64_t>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
}

// The position stays put even when the cut falls before it; CopyOut then finds nothing left to
// read.
HRESULT MemoryStream::SetSize(ULARGE_INTEGER size) {
    if (options_.readOnly) return STG_E_WRITEFAULT;
    if (size.QuadPart > kMaxMemoryStreamBytes) return STG_E_MEDIUMFULL;
    std::lock_guard<std::mutex> guard(lock_);
    data_.resize(static_cast<size_t>(size.QuadPart));
    return S_OK;
}

HRESULT MemoryStream::Stat(STATSTG* stat, DWORD flags) {
    if (!stat) return E_POINTER;
    *stat = STATSTG();
    stat->type = STGTY_STREAM;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stat->cbSize.QuadPart = ReportedSize();
    }
    // By COM's rule for Stat, the name belongs to the caller, who must free it.
    if (!(flags & STATFLAG_NONAME) && !options_.name.empty()) {
        stat->pwcsName = TaskCopy(ToWide(options_.name));
        if (!stat->pwcsName) return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT MemoryStream::Notify(DWORD value) {
    std::lock_guard<std::mutex> guard(lock_);
    notified_.push_back(value);
    return options_.notifyResult;
}

void MemoryStream::Append(const std::vector<uint8_t>& more) {
    std::lock_guard<std::mutex> guard(lock_);
    data_.insert(data_.end(), more.begin(), more.end());
    arrived_.notify_all();
}

void MemoryStream::Finish() {
    std::lock_guard<std::mutex> guard(lock_);
    finished_ = true;
    // Wakes a ReadWait whose request can no longer be filled, so that it returns with what there
    // is.
    arrived_.notify_all();
}

std::vector<uint8_t> MemoryStream::data() const {
    std::lock_guard<std::mutex> guard(lock_);
    return data_;
}

std::vector<DWORD> MemoryStream::notified() const {
    std::lock_guard<std::mutex> guard(lock_);
    return notified_;
}

size_t MemoryStream::readWaitCalls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return readWaitCalls_;
}

}  // namespace hostkit
