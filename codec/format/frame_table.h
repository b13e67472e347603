// Where each frame of a file lies and how long it is, from the header and the seek table: the
// one place that turns a frame number into its blocks, its stream offset and its length.
#pragma once

#include <cstdint>

#include "codec/ape_sdk.h"

// Where a frame is and how long it is, as the seek table and the header tell it.
struct FrameExtent {
    int blocks = 0;      // blocks in the frame
    uint32_t bytes = 0;  // bytes from its start to the next frame's (or the data's end)
    int skipBits = 0;    // bits into its first word where it starts (bit-aligned files, up to 3.80)
};

class FrameTable {
public:
    FrameTable() = default;
    // `info` analysed (its seek tables stay owned by it and must outlive the table);
    // `framesEnd`: the absolute offset where the last frame ends (before terminating data and tags).
    FrameTable(const APE_FILE_INFO& info, int64_t framesEnd)
        : seek_(info.spSeekByteTable),
          seekBits_(info.spSeekBitTable),
          frames_(info.nTotalFrames),
          blocksPerFrame_(info.nBlocksPerFrame),
          finalBlocks_(info.nFinalFrameBlocks),
          blockAlign_(info.nBlockAlign),
          junk_(uint32_t(info.nJunkHeaderBytes)),
          framesEnd_(framesEnd) {}

    int Count() const { return frames_; }
    int BlockAlign() const { return blockAlign_; }
    int Blocks(int frame) const { return frame == frames_ - 1 ? finalBlocks_ : blocksPerFrame_; }
    // The longest frame's blocks (0 without frames).
    int LongestBlocks() const { return frames_ > 1 ? blocksPerFrame_ : frames_ == 1 ? finalBlocks_ : 0; }
    // The frame holding `block`.
    int FrameOf(int64_t block) const { return int(block / blocksPerFrame_); }
    int64_t FirstBlock(int frame) const { return int64_t(frame) * blocksPerFrame_; }
    // Absolute file offset of its first byte; 0 outside the file's frames.
    uint32_t SeekByte(int frame) const { return (frame < 0 || frame >= frames_) ? 0 : seek_[frame] + junk_; }
    // Offset of its first byte in the frame data (from frame 0's first byte).
    uint32_t Offset(int frame) const { return seek_[frame] - seek_[0]; }
    // Whether its seek entry lies at or after frame 0's.
    bool InOrder(int frame) const { return seek_[frame] >= seek_[0]; }
    // Bytes from its start to the next frame's (the last: to the end of the frame data); 0
    // outside the file's frames.
    int64_t Bytes(int frame) const {
        if (frame < 0 || frame >= frames_) return 0;
        if (frame + 1 < frames_) return int64_t(seek_[frame + 1]) - seek_[frame];
        return framesEnd_ - SeekByte(frame);
    }
    FrameExtent Extent(int frame) const {
        return {Blocks(frame), uint32_t(Bytes(frame)), seekBits_ != nullptr ? int(seekBits_[frame]) : 0};
    }

private:
    const uint32_t* seek_ = nullptr;
    const uint8_t* seekBits_ = nullptr;
    int frames_ = 0, blocksPerFrame_ = 1, finalBlocks_ = 0, blockAlign_ = 0;
    uint32_t junk_ = 0;
    int64_t framesEnd_ = 0;
};
