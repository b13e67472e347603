// Where each frame starts in the stream (offsets from the first byte of frame 0), for the
// decompressor.
//
// The format lays the frames out back to back: a frame that decoded cleanly ends exactly where
// the next one begins. Sequential decoding goes by that, whatever the seek table says (an entry
// a few bytes off, a table with fewer entries than frames); the table serves seeking, resuming
// after a damaged frame, and the cross-check that lets a frame copied from it be trusted.
// Frames the table has no entry for are learnt as decoding reaches them, in order, so that a
// later seek can start from them.
//
// Offsets are 64-bit: the table's 32-bit entries wrap in files whose frame data passes 4 GiB
// (an entry smaller than its predecessor has wrapped once more; frames are far smaller than
// 4 GiB). The entries where they wrap are kept, so that any frame's start is found at once.
//
// Files before 3.96 end a frame less exactly (the range decoder of those versions steps back
// or reads on at its end, and frames up to 3.80 start within a word): they go by the table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/base/alloc.h"

class FrameOffsets {
public:
    // `table`: the seek table as stored, one entry per frame, of which the first `entries` are
    // real; learnt entries are written into it (it stays owned by the caller).
    // `backToBack`: frames end exactly where the next begins (the stream traits say so).
    // False when memory for the wrap points is short.
    bool Reset(uint32_t* table, int entries, int frames, bool backToBack) {
        table_ = table;
        known_ = entries < frames ? entries : frames;
        frames_ = frames;
        backToBack_ = backToBack;
        sequenceFrame_ = -1;
        wraps_.clear();
        size_t count = 0;
        for (int i = 1; i < known_; ++i) count += table_[i] < table_[i - 1] ? 1 : 0;
        if (!apealloc::Reserve(&wraps_, count + kSpareWraps)) return false;
        for (int i = 1; i < known_; ++i)
            if (table_[i] < table_[i - 1]) wraps_.push_back(i);
        return true;
    }

    // Whether the table (or what decoding learnt) gives where `frame` starts.
    bool Known(int frame) const { return frame >= 0 && frame < known_; }
    // The start of `frame` by the table; Known(frame) required.
    uint64_t TableStart(int frame) const {
        const uint64_t wraps =
            uint64_t(std::upper_bound(wraps_.begin(), wraps_.end(), frame) - wraps_.begin());
        return (wraps << 32) + table_[frame] - table_[0];
    }
    // The last frame at or before `frame` whose start is known: where a seek into `frame`
    // begins decoding (it then decodes up to the target). -1 for a file without frames.
    int SeekStart(int frame) const { return frame < known_ ? frame : known_ - 1; }

    // Where decoding `frame` starts: right after the previous frame when that one ended
    // cleanly just before, else by the table. False when neither is known (the frames before
    // it were damaged and the table has no entry for it).
    bool Start(int frame, uint64_t* offset) const {
        if (frame == sequenceFrame_) {
            *offset = sequenceStart_;
            return true;
        }
        if (!Known(frame)) return false;
        *offset = TableStart(frame);
        return true;
    }
    // Whether decoding `frame` starts where the table says: only then is a copy of it made
    // by the table the bytes sequential decoding reads.
    bool StartsAtTable(int frame) const {
        uint64_t offset = 0;
        return Known(frame) && Start(frame, &offset) && offset == TableStart(frame);
    }

    // `frame` decoded cleanly and ended at stream offset `end`: the next frame starts there
    // (a start learnt beyond the table is kept for seeking, as the table would hold it).
    void Ended(int frame, uint64_t end) {
        if (!backToBack_) {
            Broken();
            return;
        }
        sequenceFrame_ = frame + 1;
        sequenceStart_ = end;
        if (sequenceFrame_ == known_ && known_ < frames_ && Learn(end)) ++known_;
    }
    // Decoding does not continue from a clean frame end (a seek, a damaged frame): the next
    // frame starts by the table.
    void Broken() { sequenceFrame_ = -1; }

private:
    // Room for wraps learnt past the table before more is asked for.
    static constexpr size_t kSpareWraps = 16;

    // Writes the entry of frame known_ for stream offset `start` (its low 32 bits, as stored).
    bool Learn(uint64_t start) {
        if (known_ == 0 || start < TableStart(known_ - 1)) return false;
        const uint32_t entry = uint32_t(table_[0] + start);
        const uint64_t wraps = (uint64_t(table_[0]) + start) >> 32;
        if (wraps > wraps_.size()) {
            if (wraps != wraps_.size() + 1) return false;  // frames are far smaller than 4 GiB
            if (wraps_.size() == wraps_.capacity() &&
                !apealloc::Reserve(&wraps_, wraps_.size() + kSpareWraps))
                return false;
            wraps_.push_back(known_);
        }
        table_[known_] = entry;
        return true;
    }

    uint32_t* table_ = nullptr;
    int known_ = 0, frames_ = 0;
    bool backToBack_ = false;
    std::vector<int> wraps_;  // the frames whose entry wrapped once more than the one before
    int sequenceFrame_ = -1;  // the frame whose start the previous frame's end gave
    uint64_t sequenceStart_ = 0;
};
