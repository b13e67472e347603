// A frame's stream bytes in memory (see encode_stream.h).
#include "codec/entropy/encode_stream.h"

#include <cstring>

#include "codec/ape_sdk.h"
#include "codec/base/alloc.h"

bool EncodeStream::Reserve(size_t bytes) {
    if (bytes <= ownedRoom_) return true;
    std::unique_ptr<uint8_t[]> room(apealloc::NewArray<uint8_t>(bytes));
    if (!room) return false;
    if (error_ == 0) std::memcpy(room.get(), data_, fill_);
    owned_ = std::move(room);
    ownedRoom_ = bytes;
    if (error_ == 0) {
        data_ = owned_.get();
        room_ = ownedRoom_;
    }
    return true;
}

void EncodeStream::Clear() {
    data_ = owned_ ? owned_.get() : scratch_;
    room_ = owned_ ? ownedRoom_ : sizeof(scratch_);
    fill_ = 0;
    error_ = 0;
}

// Reached when the frame outgrows its room: twice the room, or at least 64 KiB. Once the
// frame's bytes are lost, the scratch area takes the rest, over and over.
void EncodeStream::Grow() {
    if (error_ == 0) {
        const size_t wanted = ownedRoom_ < 32768 ? 65536 : 2 * ownedRoom_;
        std::unique_ptr<uint8_t[]> room(apealloc::NewArray<uint8_t>(wanted));
        if (room) {
            std::memcpy(room.get(), data_, fill_);
            owned_ = std::move(room);
            ownedRoom_ = wanted;
            data_ = owned_.get();
            room_ = ownedRoom_;
            return;
        }
        error_ = ERROR_INSUFFICIENT_MEMORY;
    }
    data_ = scratch_;
    room_ = sizeof(scratch_);
    fill_ = 0;
}
