// Decode-ahead: the frames after the one being read, decoded by the worker pool while the
// caller consumes the current one, and handed out strictly in order.
//
// Buffers and who holds them: a ring of slots (threads + 2), made as first needed. Each slot
// owns the compressed bytes of one frame (copied from the file by the driving thread: a
// worker never calls the CIO), the frame's PCM (its room made by the worker, at the slot's
// first frame), and the decoder that decodes it. A slot is
//   - the driving thread's while it reads the frame's bytes into it (ReadFrame);
//   - the pool's from Submit until the job has run: only the worker touches it then;
//   - the driving thread's again when Take hands its PCM out; the PCM stays valid, and the
//     slot stays taken, until the next Take or Restart.
// At most threads + 2 frames are ever held, the one being delivered included.
//
// A worker's result is used only when it is certain to equal what the driving thread would
// have got: the frame decoded cleanly (checksum right, nothing read beyond the bytes
// copied). For anything else Take answers null and the caller decodes the frame itself, the
// way it always does, so damage is found and reported exactly as without workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/frames/frame_decoder.h"
#include "codec/threads/worker_pool.h"

// What a worker needs to decode one frame; filled by the owner on the driving thread.
struct AheadFrame {
    int frame = 0;
    std::vector<uint8_t> bytes;  // stream bytes from a word boundary up to past the frame's end
    uint32_t frameStart = 0;     // where the frame begins in `bytes`
    int64_t end = -1;            // where it must end in `bytes` to stand in (-1: anywhere)
    FrameExtent extent;          // its blocks, its length in the file, the bit it starts at
    bool wide = false;           // 24-bit frames with the wide arithmetic
};

// Decodes one frame from memory; one per slot, used by one thread at a time.
class AheadDecoder {
public:
    virtual ~AheadDecoder() {}
    // The frame's PCM (blocks x block align bytes, output maps applied) into `pcm`. True only
    // when the frame decoded cleanly.
    virtual bool Decode(const AheadFrame& frame, uint8_t* pcm) = 0;
    // The pool whose jobs call Decode (see FrameDecoder::UseWorkers); by default ignored.
    virtual void UseWorkers(WorkerPool*) {}
};

// The decompressor behind a decode-ahead; all calls on the driving thread.
class DecodeAheadOwner {
public:
    virtual std::unique_ptr<AheadDecoder> MakeDecoder() = 0;
    // Fills `out` for `frame` (reusing its buffer); false when the frame cannot be decoded
    // ahead (a read failure, an implausible seek table): the caller decodes it itself.
    virtual bool ReadFrame(int frame, AheadFrame* out) = 0;

protected:
    ~DecodeAheadOwner() = default;
};

class DecodeAhead {
public:
    // `frames` frames in the file, the longest of `maxBlocks` blocks of `blockAlign` bytes;
    // `threads` resolved and > 1. Null when memory is short or no worker could be started.
    static std::unique_ptr<DecodeAhead> Create(int threads, int frames, int maxBlocks, int blockAlign,
                                               DecodeAheadOwner* owner);
    // Takes back every job (waiting for those running) and leaves the pool.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // The PCM of `frame` when a worker decoded it cleanly (waiting for it); null when the
    // caller must decode it. Starts the following frames. A frame other than the one after
    // the last taken restarts the window there.
    const uint8_t* Take(int frame);
    // Drops everything ahead; the next frames are submitted from `frame` on.
    void Restart(int frame);
    // A later frame's decoder setting changed (24-bit arithmetic): frames not yet taken are
    // decoded again.
    void Invalidate() { Restart(next_); }

private:
    struct Slot;
    DecodeAhead(WorkerPool* pool, int threads, int frames, int maxBlocks, int blockAlign,
                DecodeAheadOwner* owner);
    void CancelAll();
    void Fill();

    WorkerPool* pool_;
    const int frames_, maxBlocks_, blockAlign_;
    DecodeAheadOwner* owner_;
    std::vector<std::unique_ptr<Slot>> slots_;
    size_t oldest_ = 0;     // slot of the first frame ahead
    size_t count_ = 0;      // frames ahead (submitted or refused), in order from oldest_
    Slot* held_ = nullptr;  // the slot Take handed out last
    int next_ = 0;          // the frame Take expects next
    int submitNext_ = 0;    // the next frame to put ahead
};
