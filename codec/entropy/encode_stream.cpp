// Word-reversed output of the frame data (see encode_stream.h).
#include "codec/entropy/encode_stream.h"

#include <cstring>

#include "codec/base/alloc.h"
#include "codec/ape_sdk.h"

// Reverses the first `bytes` (a multiple of 4) buffered bytes in place into file order,
// writes and digests them, then moves the rest to the front.
int EncodeStream::WriteBytes(size_t bytes) {
    if (error_ != 0) return error_;
    if (bytes == 0) return 0;
    if (capture_ != nullptr) return CaptureBytes(bytes);
    for (size_t i = 0; i < bytes; i += 4) {
        uint8_t* w = buffer_ + i;
        const uint8_t b0 = w[0], b1 = w[1];
        w[0] = w[3];
        w[1] = w[2];
        w[2] = b1;
        w[3] = b0;
    }
    unsigned int written = 0;
    const int rc = io_->Write(buffer_, static_cast<unsigned int>(bytes), &written);
    if (rc != 0 || written != bytes) {
        error_ = rc != 0 ? rc : ERROR_IO_WRITE;
        return error_;
    }
    digest_->Update(buffer_, bytes);
    std::memmove(buffer_, buffer_ + bytes, fill_ - bytes);
    fill_ -= bytes;
    return 0;
}

int EncodeStream::WriteWholeWords() {
    return WriteBytes(fill_ & ~size_t(3));
}

int EncodeStream::WriteFinal() {
    // Zero-fill to a whole word, or add a whole zero word when already on a boundary.
    const size_t pad = 4 - (fill_ & 3);
    for (size_t i = 0; i < pad; ++i) Put(0);
    return WriteBytes(fill_);
}

void EncodeStream::Spill() {
    // Only reached when a run of carry bytes overfills the buffer; after an error the bytes
    // are dropped (the frame fails as a whole).
    if (WriteWholeWords() != 0) fill_ = 0;
}

// A capturing stream keeps the bytes as they are (stream order); growth may fail like any
// allocation of the codec.
int EncodeStream::CaptureBytes(size_t bytes) {
    const size_t need = capture_->size() + bytes;
    if (need > capture_->capacity()) {
        const size_t grown = need < 2 * capture_->capacity() ? 2 * capture_->capacity() : need;
        if (!apealloc::Reserve(capture_, grown)) {
            error_ = ERROR_INSUFFICIENT_MEMORY;
            return error_;
        }
    }
    capture_->insert(capture_->end(), buffer_, buffer_ + bytes);
    std::memmove(buffer_, buffer_ + bytes, fill_ - bytes);
    fill_ -= bytes;
    return 0;
}

int EncodeStream::Append(const uint8_t* bytes, size_t count) {
    while (count > 0 && error_ == 0) {
        if (fill_ == kCapacity && WriteWholeWords() != 0) break;
        const size_t take = count < kCapacity - fill_ ? count : kCapacity - fill_;
        std::memcpy(buffer_ + fill_, bytes, take);
        fill_ += take;
        bytes += take;
        count -= take;
    }
    return error_;
}
