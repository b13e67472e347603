// CMemoryIO: CIO semantics over a std::vector (see memory_io.h).
#include "codec_io/memory_io.h"

#include <cstring>

// Both arguments are ignored: opening just rewinds, and the bytes already held stay readable and
// writable.
int CMemoryIO::Open(const WCHAR*, bool) {
    position_ = 0;
    return 0;
}

int CMemoryIO::Close() {
    return 0;
}

int CMemoryIO::Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (bytes > 0 && buffer == nullptr) return ERROR_BAD_PARAMETER;
    // Seeking may leave the position past the end; the test keeps the unsigned subtraction from
    // wrapping and makes such a read return 0 bytes with success.
    size_t available = position_ < data_.size() ? data_.size() - position_ : 0;
    size_t n = bytes < available ? bytes : available;
    if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    if (bytesRead) *bytesRead = static_cast<unsigned int>(n);
    return 0;
}

int CMemoryIO::Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (bytes > 0 && buffer == nullptr) return ERROR_BAD_PARAMETER;
    // Compares by subtraction so that position_ + bytes cannot wrap before the vector is resized.
    if (bytes > data_.max_size() || position_ > data_.max_size() - bytes) return ERROR_IO_WRITE;
    // resize fills any gap with zeros: with 10 bytes held and the position at 15, writing 4 gives
    // 19 bytes, of which 10 to 14 are zero.
    if (position_ + bytes > data_.size()) data_.resize(position_ + bytes);
    if (bytes > 0) std::memcpy(data_.data() + position_, buffer, bytes);
    position_ += bytes;
    if (bytesWritten) *bytesWritten = bytes;
    return 0;
}

int CMemoryIO::Seek(int distance, unsigned int moveMode) {
    return Seek64(distance, moveMode);
}

// Only the position changes; a target past the end is accepted, and the vector grows at the next
// non-empty write or SetEOF.
int CMemoryIO::Seek64(int64_t distance, unsigned int moveMode) {
    int64_t base;
    switch (moveMode) {
        case CIO_SEEK_BEGIN:
            base = 0;
            break;
        case CIO_SEEK_CURRENT:
            base = static_cast<int64_t>(position_);
            break;
        case CIO_SEEK_END:
            base = static_cast<int64_t>(data_.size());
            break;
        default:
            return ERROR_BAD_PARAMETER;
    }
    if (distance > INT64_MAX - base) return ERROR_IO_READ;
    const int64_t target = base + distance;
    // The SIZE_MAX test matters where size_t has 32 bits, as the cast below would otherwise drop
    // the high half.
    if (target < 0 || uint64_t(target) > SIZE_MAX) return ERROR_IO_READ;
    position_ = static_cast<size_t>(target);
    return 0;
}

int CMemoryIO::Create(const WCHAR*) {
    data_.clear();
    position_ = 0;
    return 0;
}

int CMemoryIO::Delete() {
    data_.clear();
    position_ = 0;
    return 0;
}

// Cuts the data at the position, or extends it with zeros when the position lies past the end.
int CMemoryIO::SetEOF() {
    data_.resize(position_);
    return 0;
}

int CMemoryIO::GetPosition() {
    return position_ > 0x7FFFFFFF ? -1 : static_cast<int>(position_);
}

int CMemoryIO::GetSize() {
    return data_.size() > 0x7FFFFFFF ? 0 : static_cast<int>(data_.size());
}

int64_t CMemoryIO::GetPosition64() {
    return static_cast<int64_t>(position_);
}

int64_t CMemoryIO::GetSize64() {
    return static_cast<int64_t>(data_.size());
}

// There is no name to report, so the caller gets an empty string.
int CMemoryIO::GetName(WCHAR* buffer) {
    if (buffer) buffer[0] = 0;
    return 0;
}
