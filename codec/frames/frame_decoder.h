// The frame decoder: one interface for every generation of the format, and the one factory
// that picks the implementation for a file.
//
// * LegacyFrameDecoder (legacy/): files older than 3.93;
// * ClassicFrameDecoder: 3.93 ... 3.99 files of one or two channels of 8, 16 or 24 bits;
// * ModernFrameDecoder: the streams of current encoders beyond those (more channels, 32-bit
//   integer and float samples) and 24-bit streams coded with the wide arithmetic.
//
// The decompressor holds exactly one and drives it frame by frame: Begin at the frame's start,
// Decode (the decompressor asks for the whole frame at once; a decoder also takes it in
// pieces, each call's output following the previous one), End.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/entropy/stream_reader.h"
#include "codec/format/frame_table.h"
#include "codec/format/stream_traits.h"

class WorkerPool;

class FrameDecoder {
public:
    virtual ~FrameDecoder() {}
    // Reads the frame header at the reader's position and resets every stage.
    virtual void Begin(const FrameExtent& frame) = 0;
    // The next `blocks` blocks of the frame as PCM into `out` (blocks x block align bytes).
    // False when the frame cannot be decoded (the output is then meaningless): damaged data,
    // or memory that ran out (OutOfMemory tells which).
    virtual bool Decode(uint8_t* out, int blocks) = 0;
    // Closes the frame: the checksum over everything Decode produced. False on a mismatch.
    virtual bool End() = 0;
    // True when the frame failed because memory ran out, not because its data is damaged.
    virtual bool OutOfMemory() const { return false; }
    // The pool whose job calls Decode, for decoders that split a frame's work further (the
    // PCM stays the same); by default ignored. `spare`: the caller keeps fewer frames in
    // flight than the pool has workers, so that some are always free for a frame's parts.
    virtual void UseWorkers(WorkerPool*, bool /*spare*/) {}
};

// The decoder of the file's frames, of the generation its traits name; `wide` asks for the
// wide arithmetic of 24-bit streams (the decompressor's retry). Null with *error set to
// ERROR_INVALID_INPUT_FILE for a shape no decoder reads, or ERROR_INSUFFICIENT_MEMORY.
std::unique_ptr<FrameDecoder> CreateFrameDecoder(StreamReader* reader, const StreamTraits& traits, bool wide,
                                                 int* error);

// Writes `blocks` blocks of the silence that stands in for a frame that could not be decoded.
void FillDamagedFrameSilence(uint8_t* out, int blocks, int channels, int bits);
