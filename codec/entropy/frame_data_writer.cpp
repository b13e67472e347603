// The frame data into the file (see frame_data_writer.h).
#include "codec/entropy/frame_data_writer.h"

#include <cstring>

#include "codec/ape_sdk.h"

// Buffers the frames' stream bytes and sends them to the CIO as reversed 32-bit words. WriteFrame
// fixes a frame's offset, then Append fills the buffer and drains it through WriteHeld. Finish
// pads and flushes the remainder. An error from WriteHeld or the position query sticks, so a
// half-reversed buffer is never sent again.
int FrameDataWriter::WriteHeld(size_t bytes) {
    if (error_ != 0) return error_;
    if (bytes == 0) return 0;
    for (size_t i = 0; i < bytes; i += 4) {
        uint8_t* w = held_ + i;
        const uint8_t b0 = w[0], b1 = w[1];
        w[0] = w[3];
        w[1] = w[2];
        w[2] = b1;
        w[3] = b0;
    }
    unsigned int written = 0;
    const int rc = io_->Write(held_, static_cast<unsigned int>(bytes), &written);
    if (rc != 0 || written != bytes) {
        error_ = rc != 0 ? rc : ERROR_IO_WRITE;
        return error_;
    }
    digest_->Update(held_, bytes);
    std::memmove(held_, held_ + bytes, fill_ - bytes);
    fill_ -= bytes;
    return 0;
}

int FrameDataWriter::Append(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        // Fills to one byte past the threshold: at 16369 held bytes, 16368 leave and one stays.
        const size_t take = count < kWriteAbove + 1 - fill_ ? count : kWriteAbove + 1 - fill_;
        std::memcpy(held_ + fill_, bytes, take);
        fill_ += take;
        bytes += take;
        count -= take;
        if (fill_ > kWriteAbove)
            if (const int rc = WriteHeld(fill_ & ~size_t(3))) return rc;
    }
    return 0;
}

int FrameDataWriter::WriteFrame(const uint8_t* bytes, size_t count, int64_t* start) {
    if (error_ != 0) return error_;
    // Draining must precede the position query: with 2050 held, 2048 leave and the start is the
    // new position plus 2.
    if (fill_ > kFrameStartAbove)
        if (const int rc = WriteHeld(fill_ & ~size_t(3))) return rc;
    const int64_t position = io_->GetPosition64();
    if (position < 0) return error_ = ERROR_IO_WRITE;
    *start = position + int64_t(fill_);
    return Append(bytes, count);
}

int FrameDataWriter::Finish() {
    if (error_ != 0) return error_;
    // Zero-fill to a whole word, or add a whole zero word when already on a boundary.
    const size_t pad = 4 - (fill_ & 3);
    // At most 16368 bytes are held here, so a pad of 4 just fits the 16372-byte buffer.
    std::memset(held_ + fill_, 0, pad);
    fill_ += pad;
    return WriteHeld(fill_);
}
