// The compressed stream as the frame decoder sees it: the frame data area read through a
// fixed window of whole 32-bit words, each little-endian word giving its bytes most
// significant first (so every aligned group of four file bytes is reversed). Word groups are
// counted from the first byte of frame 0. Bytes past the read limit (the end of the frame
// data: file size minus terminating data and tags) or past the end of the file are zero.
//
// Every refill seeks the CIO to the bytes it reads first: between two refills anything may
// have moved it (the host reads tags or the cover from the same stream during playback, the
// decompressor copies frames for decode-ahead). One seek per window, never per value.
//
// Memory is the window alone, whatever the file's length.
#pragma once

#include <cstdint>

#include "codec/cio.h"

class StreamReader {
public:
    // `dataStart`: absolute offset of stream byte 0. `limit`: absolute offset where readable
    // data ends (UINT64_MAX for none).
    StreamReader(CIO* io, uint64_t dataStart, uint64_t limit)
        : io_(io), dataStart_(dataStart), limit_(limit) {}

    // Positions at stream byte `offset` (relative to dataStart). Returns 0, or ERROR_IO_READ
    // when the CIO cannot seek there.
    int SeekTo(uint64_t offset);

    uint8_t Next() {
        if (pos_ == end_) Refill();
        return window_[pos_++];
    }

    // Copies up to `bytes` file bytes from stream offset `offset` as the file stores them (not
    // word-reversed) into `out`, for a decoder working from memory; nothing past the read
    // limit. Returns the bytes copied, or -1 when the CIO fails or the file ends before the
    // limit. The window stays as it was (its next refill seeks the CIO back).
    int64_t Copy(uint64_t offset, uint8_t* out, uint32_t bytes);

    // Stream offset of the next byte Next() returns.
    uint64_t Offset() const { return windowStart_ + pos_; }
    // True once a CIO read has failed since the last SeekTo.
    bool Failed() const { return failed_; }
    // True when Next() has delivered more than kMaxBytesPastData zeros past the readable
    // data. A sound frame reads at most a few bytes past its end; a decoder that gets this far
    // is decoding a frame the file does not hold (a damaged header or seek table can claim
    // many), and stops instead of spending time on zeros.
    enum { kMaxBytesPastData = 4096 };
    bool FarPastData() const { return noMoreData_ && Offset() > zeroTailStart_ + kMaxBytesPastData; }

private:
    enum { kWindowBytes = 16384 };
    // Reads the window at nextRead_. Returns false when the CIO could not seek there.
    bool Refill();

    CIO* io_;
    uint64_t dataStart_, limit_;
    uint64_t windowStart_ = 0;  // stream offset of window_[0]
    uint64_t nextRead_ = 0;     // stream offset the CIO is positioned at
    uint32_t pos_ = 0, end_ = 0;
    bool noMoreData_ = false;     // no refill after this window brings file bytes
    uint64_t zeroTailStart_ = 0;  // with noMoreData_: the stream offset where file bytes end
    bool failed_ = false;
    bool exhausted_ = false;
    uint8_t window_[kWindowBytes];
};
