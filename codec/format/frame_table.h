// Where each frame of a file lies by the seek table and how long it is, from the header: the
// one place that turns a frame number into its blocks, its table offset and its length.
// Which entries the table holds (and those decoding learnt) FrameOffsets says; where
// sequential decoding starts a frame is FrameOffsets::Start.
#pragma once

#include <cstdint>

#include "codec/ape_sdk.h"
#include "codec/format/frame_offsets.h"

// Where a frame is and how long it is, as the seek table and the header tell it.
struct FrameExtent {
    int blocks = 0;      // blocks in the frame
    uint32_t bytes = 0;  // bytes from its start to the next frame's (or the data's end)
    int skipBits = 0;    // bits into its first word where it starts (bit-aligned files, up to 3.80)
};

class FrameTable {
public:
    FrameTable() = default;
    // `info` analysed and `offsets` over its seek table (both must outlive the table);
    // `framesEnd`: the absolute offset where the last frame ends (before terminating data and tags).
    FrameTable(const APE_FILE_INFO& info, const FrameOffsets* offsets, int64_t framesEnd)
        : offsets_(offsets),
          seek_(info.spSeekByteTable),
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
    // Whether the table (or what decoding learnt) gives where `frame` starts.
    bool Known(int frame) const { return offsets_->Known(frame); }
    // Absolute file offset of its first byte by the table (64-bit: the entries' wraps past
    // 4 GiB undone); 0 where the table has none.
    uint64_t SeekByte(int frame) const { return !Known(frame) ? 0 : uint64_t(junk_) + seek_[0] + Offset(frame); }
    // Offset of its first byte in the frame data (from frame 0's first byte), by the table;
    // Known(frame) required.
    uint64_t Offset(int frame) const { return offsets_->TableStart(frame); }
    // Bytes from its start to the next frame's (the last: to the end of the frame data) by the
    // table; 0 where the table does not give both ends.
    int64_t Bytes(int frame) const {
        if (!Known(frame)) return 0;
        if (frame + 1 < frames_) return Known(frame + 1) ? int64_t(Offset(frame + 1) - Offset(frame)) : 0;
        return framesEnd_ - int64_t(SeekByte(frame));
    }
    FrameExtent Extent(int frame) const {
        return {Blocks(frame), uint32_t(Bytes(frame)), seekBits_ != nullptr ? int(seekBits_[frame]) : 0};
    }

private:
    const FrameOffsets* offsets_ = nullptr;
    const uint32_t* seek_ = nullptr;
    const uint8_t* seekBits_ = nullptr;
    int frames_ = 0, blocksPerFrame_ = 1, finalBlocks_ = 0, blockAlign_ = 0;
    uint32_t junk_ = 0;
    int64_t framesEnd_ = 0;
};
