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
// Files before 3.96 end a frame less exactly (the range decoder of those versions steps back
// or reads on at its end, and frames up to 3.80 start within a word): they go by the table.
#pragma once

#include <cstdint>

class FrameOffsets {
public:
    // `table`: the seek table as stored, one entry per frame, of which the first `entries` are
    // real; learnt entries are written into it (it stays owned by the caller).
    // `backToBack`: frames end exactly where the next begins (the stream traits say so).
    void Reset(uint32_t* table, int entries, int frames, bool backToBack) {
        table_ = table;
        known_ = entries < frames ? entries : frames;
        frames_ = frames;
        backToBack_ = backToBack;
        sequenceFrame_ = -1;
    }

    // Whether the table (or what decoding learnt) gives where `frame` starts.
    bool Known(int frame) const { return frame >= 0 && frame < known_; }
    // The start of `frame` by the table; Known(frame) required.
    uint32_t TableStart(int frame) const { return table_[frame] - table_[0]; }
    // The last frame at or before `frame` whose start is known: where a seek into `frame`
    // begins decoding (it then decodes up to the target). -1 for a file without frames.
    int SeekStart(int frame) const { return frame < known_ ? frame : known_ - 1; }

    // Where decoding `frame` starts: right after the previous frame when that one ended
    // cleanly just before, else by the table. False when neither is known (the frames before
    // it were damaged and the table has no entry for it).
    bool Start(int frame, uint32_t* offset) const {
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
        uint32_t offset = 0;
        return Known(frame) && Start(frame, &offset) && offset == TableStart(frame);
    }

    // `frame` decoded cleanly and ended at stream offset `end`: the next frame starts there
    // (a start learnt beyond the table is kept for seeking).
    void Ended(int frame, uint64_t end) {
        if (!backToBack_ || end > 0xFFFFFFFFu - table_[0]) {
            Broken();
            return;
        }
        sequenceFrame_ = frame + 1;
        sequenceStart_ = uint32_t(end);
        if (sequenceFrame_ == known_ && known_ < frames_) table_[known_++] = table_[0] + sequenceStart_;
    }
    // Decoding does not continue from a clean frame end (a seek, a damaged frame): the next
    // frame starts by the table.
    void Broken() { sequenceFrame_ = -1; }

private:
    uint32_t* table_ = nullptr;
    int known_ = 0, frames_ = 0;
    bool backToBack_ = false;
    int sequenceFrame_ = -1;  // the frame whose start the previous frame's end gave
    uint32_t sequenceStart_ = 0;
};
