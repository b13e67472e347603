// Decode-ahead: the frames after the one being read, decoded by the worker pool while the
// caller delivers the current one, and handed out strictly in order, a whole frame at a time.
//
// What it works from is owned above it and handed in as plain objects: the frame table (where
// each frame lies), the decompressor's stream reader (every read of the file's frame data goes
// through it, on the driving thread: a worker never calls the CIO) and the stream traits its
// decoders are made from.
//
// Buffers and who holds them: a ring of slots, made at creation. Each slot owns the stored
// bytes of one frame, the frame's PCM (its room made by the worker, at the slot's first frame)
// and the decoder that decodes it. A slot is
//   - the driving thread's while it copies the frame's bytes into it;
//   - the pool's from Submit until the job has run: only the worker touches it then;
//   - the driving thread's again when Take swaps its PCM with the caller's buffer, which the
//     slot then keeps as the room for a later frame.
// Memory is bounded in bytes: the slots (PCM room, stored bytes, decoder) fit within
// kBudgetBytes, and at most threads + 1 frames are ahead. When the bound leaves fewer slots
// than workers (long frames), each slot's decoder is told so: it queues its frame's parts for
// the workers no frame occupies (see ChannelSplit).
//
// Reads are spread over the caller's calls: after a restart (a Seek elsewhere) the first
// Take reads only the frames it is asked for; each later Step reads at most one frame more.
//
// A worker's result is used only when it is certain to equal what the driving thread would
// have got: the frame decoded cleanly (checksum right, nothing read beyond the bytes
// copied). For anything else Take answers false and the caller decodes the frame itself, the
// way it always does, so damage is found and reported exactly as without workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/entropy/stream_reader.h"
#include "codec/format/frame_table.h"
#include "codec/format/stream_traits.h"
#include "codec/threads/worker_pool.h"

class DecodeAhead {
public:
    // What the frames ahead may hold at most, on top of what the caller holds itself.
    static constexpr size_t kBudgetBytes = size_t(32) << 20;
    // A slot's decoder and its job, beyond the frame's PCM and bytes (measured: 0.44 MiB for
    // a stereo frame of the insane level with its channel split; room for more channels).
    static constexpr size_t kDecoderBytes = size_t(1) << 20;

    // Over `frames` (and `reader`, `traits`, which must outlive it); `threads` resolved and
    // > 1. Null when memory is short, no worker could be started, or not even one frame of
    // the file fits the budget: the caller then decodes every frame itself.
    static std::unique_ptr<DecodeAhead> Create(int threads, const FrameTable& frames, StreamReader* reader,
                                               const StreamTraits& traits);
    // Takes back every job (waiting for those running) and leaves the pool.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // The PCM of `frame` (Blocks x block align bytes, output maps applied) swapped into `pcm`
    // when a worker decoded it cleanly (waiting for it); false, with `pcm` untouched, when
    // the caller must decode it. Frames up to `through` are the caller's own: they are read
    // ahead as far as the ring allows. A frame other than the one after the last taken
    // restarts the ring there.
    bool Take(int frame, int through, std::vector<uint8_t>* pcm);
    // One call of the caller is over: the first after a restart reads nothing more, each
    // later one at most one frame ahead.
    void Step();
    // The 24-bit streams' wide arithmetic is the file's from now on: frames not yet taken are
    // decoded again with it.
    void UseWide();
    // Slots of the ring (for tests and benchmarks).
    size_t Slots() const { return slots_.size(); }

private:
    struct Slot;
    DecodeAhead(WorkerPool* pool, const FrameTable& frames, StreamReader* reader, const StreamTraits& traits);
    void Restart(int frame);
    void Fill(int through);
    bool Copy(int frame, Slot* slot);

    WorkerPool* pool_;
    const FrameTable& frames_;
    StreamReader* reader_;
    const StreamTraits& traits_;
    size_t pcmBytes_ = 0;
    bool spare_ = false;  // fewer slots than workers: each slot's decoder queues its parts
    bool wide_ = false;
    std::vector<std::unique_ptr<Slot>> slots_;
    size_t oldest_ = 0;     // slot of the first frame ahead
    size_t count_ = 0;      // frames ahead (submitted or refused), in order from oldest_
    int next_ = 0;          // the frame Take expects next
    int submitNext_ = 0;    // the next frame to put ahead
    bool growing_ = false;  // Step may read a frame ahead (false in the first call after a restart)
};
