// One frame's stream bytes as its coder produces them: in memory, in stream order (the range
// encoder's bytes, the frame word first). Nothing here reaches the file: the frame data
// writer (frame_data_writer.h) puts whole frames there, in order, word-reversed.
//
// The room is reserved before a frame is coded and grows when a frame codes larger than
// that. When it cannot grow, the frame's bytes are lost: Error() says so and later bytes go
// to a scratch area, so that the coder runs to its end without a check per byte and the
// frame then fails as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class EncodeStream {
public:
    EncodeStream() = default;
    EncodeStream(const EncodeStream&) = delete;
    EncodeStream& operator=(const EncodeStream&) = delete;

    // Room for `bytes` in all, kept for the frames after; false when memory is short (the
    // stream is then as it was).
    bool Reserve(size_t bytes);
    // A new frame: no bytes and no error; the room stays.
    void Clear();

    void Put(uint8_t byte) {
        if (fill_ == room_) Grow();
        data_[fill_++] = byte;
    }
    // A 32-bit value as four stream bytes, most significant first.
    void PutWord(uint32_t v) {
        Put(uint8_t(v >> 24));
        Put(uint8_t(v >> 16));
        Put(uint8_t(v >> 8));
        Put(uint8_t(v));
    }

    // The frame's bytes so far (meaningless once Error() is set).
    const uint8_t* Data() const { return data_; }
    size_t Size() const { return fill_; }
    // 0, or ERROR_INSUFFICIENT_MEMORY when the room could not grow.
    int Error() const { return error_; }

private:
    void Grow();

    std::unique_ptr<uint8_t[]> owned_;
    size_t ownedRoom_ = 0;
    uint8_t scratch_[16] = {};  // where bytes go while there is no room of its own
    uint8_t* data_ = scratch_;
    size_t room_ = sizeof(scratch_);
    size_t fill_ = 0;
    int error_ = 0;
};
