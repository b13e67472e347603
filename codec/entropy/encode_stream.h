// The compressor's output of frame data: stream bytes collected in a small buffer and
// written to the CIO in whole 32-bit words, each word stored little-endian with its earliest
// stream byte as the most significant one (the word reversal the decoder undoes). Word
// boundaries count from the first byte of frame 0. Every byte written also goes into the
// whole-file MD5, in file order.
//
// A capturing stream (the second constructor) writes nothing: it collects a frame's stream
// bytes in memory, in stream order, for a writing stream to Append later; this is how frames
// coded on worker threads reach the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/cio.h"
#include "codec/threads/stream_digest.h"

class EncodeStream {
public:
    // Writes go to `io`, digests to `digest`; both stay owned by the caller.
    EncodeStream(CIO* io, StreamDigest* digest) : io_(io), digest_(digest) {}
    // Collects into `capture` (owned by the caller; appended to, never cleared).
    explicit EncodeStream(std::vector<uint8_t>* capture) : capture_(capture) {}

    void Put(uint8_t byte) {
        if (fill_ == kCapacity) Spill();
        buffer_[fill_++] = byte;
    }
    // A 32-bit value as four stream bytes, most significant first.
    void PutWord(uint32_t v) {
        Put(uint8_t(v >> 24));
        Put(uint8_t(v >> 16));
        Put(uint8_t(v >> 8));
        Put(uint8_t(v));
    }

    // Stream bytes produced but not yet written.
    size_t Pending() const { return fill_; }

    // Where whole words leave, decided here alone: the coders say when a residual is about to
    // be coded and when a frame starts, and the stream writes every whole pending word once
    // more than kResidualThreshold, or kFrameStartThreshold, bytes are pending (the write
    // pattern of the reference encoder); a full buffer writes them too (Put). BeforeResidual
    // leaves a failed write's error in Error(); AtFrameStart returns it.
    void BeforeResidual() {
        if (fill_ > kResidualThreshold) WriteWholeWords();
    }
    int AtFrameStart() { return fill_ > kFrameStartThreshold ? WriteWholeWords() : 0; }
    // Writes everything: the last word zero-filled, and one more zero word when the stream
    // already ended on a word boundary (the terminating padding of the frame data).
    int WriteFinal();

    // Stream bytes coded elsewhere (a capturing stream's), as if Put one by one.
    int Append(const uint8_t* bytes, size_t count);
    // A capturing stream: moves every pending byte into the capture.
    int CaptureAll() { return WriteBytes(fill_); }

    // The first failure of any write so far (0 if none). Put never fails by itself; a write
    // forced by a full buffer records its error here.
    int Error() const { return error_; }

    enum { kCapacity = 16384, kResidualThreshold = 16368, kFrameStartThreshold = 2047 };

private:
    // Writes every whole word that is pending; the odd bytes stay buffered.
    int WriteWholeWords();
    void Spill();
    int WriteBytes(size_t bytes);
    int CaptureBytes(size_t bytes);

    CIO* io_ = nullptr;
    StreamDigest* digest_ = nullptr;
    std::vector<uint8_t>* capture_ = nullptr;
    size_t fill_ = 0;
    int error_ = 0;
    uint8_t buffer_[kCapacity];
};
