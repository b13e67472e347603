// The frame data as it goes into the file: the frames' stream bytes (encode_stream.h), one
// frame after another, written to the CIO in whole 32-bit words, each word stored
// little-endian with its earliest stream byte as the most significant one (the word reversal
// StreamReader undoes). Word boundaries count from the first byte of frame 0, so a frame may
// begin inside a word. Every byte written also goes into the whole-file MD5, in file order.
//
// Where whole words leave is decided here alone, as the reference encoder's writes fall: every
// pending whole word once more than 16368 bytes are pending, and at a frame's start once more
// than 2047 are (so the stream sees writes of 16368 bytes and, before a frame's position
// query, a shorter one); Finish writes the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/cio.h"
#include "codec/threads/stream_digest.h"

class FrameDataWriter {
public:
    // Writes go to `io`, digests to `digest`; both stay owned by the caller.
    FrameDataWriter(CIO* io, StreamDigest* digest) : io_(io), digest_(digest) {}
    FrameDataWriter(const FrameDataWriter&) = delete;
    FrameDataWriter& operator=(const FrameDataWriter&) = delete;

    // The next frame's `count` stream bytes. `*start` receives the file offset of its first
    // byte (the bytes written plus those still held), taken from the CIO's position before
    // any of the frame is written. 0 or the failure; after a failure nothing more is written.
    int WriteFrame(const uint8_t* bytes, size_t count, int64_t* start);
    // Writes everything held: the last word zero-filled, and one more zero word when the
    // frame data already ends on a word boundary (the format's terminating padding).
    int Finish();

    enum { kWriteAbove = 16368, kFrameStartAbove = 2047 };

private:
    int Append(const uint8_t* bytes, size_t count);
    // Writes the first `bytes` (a multiple of 4) held bytes, then moves the rest to the front.
    int WriteHeld(size_t bytes);

    CIO* io_;
    StreamDigest* digest_;
    int error_ = 0;
    size_t fill_ = 0;
    uint8_t held_[kWriteAbove + 4];  // never more than kWriteAbove + 1 between calls
};
