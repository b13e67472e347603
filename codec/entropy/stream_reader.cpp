// StreamReader: windowed, word-reversed reading of the frame data (see stream_reader.h).
#include "codec/entropy/stream_reader.h"

#include <cstring>

#include "codec/ape_sdk.h"

int StreamReader::SeekTo(uint64_t offset) {
    const uint64_t aligned = offset & ~uint64_t(3);
    // After a failed or short read the window holds zeros past what arrived: it is read again.
    const bool windowHoldsFile = !failed_ && !exhausted_;
    failed_ = false;
    // Still inside the window: no CIO call needed.
    if (windowHoldsFile && end_ > 0 && aligned >= windowStart_ && offset < windowStart_ + end_) {
        pos_ = uint32_t(offset - windowStart_);
        return 0;
    }
    if (dataStart_ + aligned > uint64_t(INT64_MAX)) return ERROR_IO_READ;
    nextRead_ = aligned;
    exhausted_ = false;
    noMoreData_ = false;
    if (!Refill()) {
        end_ = pos_ = 0;
        return ERROR_IO_READ;
    }
    pos_ = offset & 3u;
    return 0;
}

int64_t StreamReader::Copy(uint64_t offset, uint8_t* out, uint32_t bytes) {
    const uint64_t absolute = dataStart_ + offset;
    if (absolute >= limit_) return 0;
    if (absolute + bytes > limit_) bytes = uint32_t(limit_ - absolute);
    if (absolute > uint64_t(INT64_MAX)) return -1;
    unsigned int got = 0;
    if (io_->Seek64(int64_t(absolute), CIO_SEEK_BEGIN) != 0 ||
        CIOReadFully(io_, out, bytes, &got) != 0 || got != bytes)
        return -1;
    return got;
}

bool StreamReader::Refill() {
    windowStart_ = nextRead_;
    const uint64_t absolute = dataStart_ + nextRead_;
    uint32_t want = kWindowBytes;
    if (absolute >= limit_)
        want = 0;
    else if (absolute + want > limit_)
        want = uint32_t(limit_ - absolute);
    unsigned int got = 0;
    bool sought = true;
    if (want > 0 && !failed_ && !exhausted_) {
        if (absolute > uint64_t(INT64_MAX) || io_->Seek64(int64_t(absolute), CIO_SEEK_BEGIN) != 0) {
            failed_ = true;
            sought = false;
        } else if (CIOReadFully(io_, window_, want, &got) != 0) {
            failed_ = true;
            got = 0;
        }
        if (got > want) got = want;
    }
    if (got < kWindowBytes) std::memset(window_ + got, 0, kWindowBytes - got);
    // Each little-endian word delivers its most significant byte first.
    for (uint32_t i = 0; i < kWindowBytes; i += 4) {
        uint8_t a = window_[i], b = window_[i + 1];
        window_[i] = window_[i + 3];
        window_[i + 1] = window_[i + 2];
        window_[i + 2] = b;
        window_[i + 3] = a;
    }
    nextRead_ += kWindowBytes;
    // A short read means the file ended early: everything after it reads as zero.
    if (got < want) exhausted_ = true;
    const bool ended = noMoreData_;
    noMoreData_ = failed_ || exhausted_ || absolute + kWindowBytes >= limit_;
    if (noMoreData_ && !ended) zeroTailStart_ = windowStart_ + ((got + 3u) & ~3u);  // whole words
    pos_ = 0;
    end_ = kWindowBytes;
    return sought;
}
