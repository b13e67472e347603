// The compressor's frames: each frame's PCM coded into memory (its stream bytes), and the
// frames handed in order to the writer of the thread that drives the compressor, which alone
// writes them to the output. With workers, frames are coded on the pool, several at once;
// without (one thread asked for, or no worker thread to be had), each is coded on the driving
// thread when it is full. The bytes and their order are the same either way.
//
// Buffers and who holds them: the pipeline owns a ring of slots (threads + 2 of them with
// workers, one without; made as they are first needed). Each slot owns one frame of PCM, the
// stream bytes coded from it and the frame coder that codes it. A slot is in one of three hands:
//   - the driving thread's, while Add copies PCM into it (the one slot being filled);
//   - the coder's, from Submit until the job has run (a worker's, or the driving thread's
//     without workers): only it touches the slot's PCM, coder and coded bytes then;
//   - the driving thread's again once the job is done: the writer Add or Finish was given reads
//     the coded bytes (oldest frame first), after which the slot is free for the next frame.
// Add blocks when every slot is in flight, waiting for the oldest frame. The pipeline knows
// nothing of the frame format nor of the file: it makes its coders with the factory it was
// given, and hands each frame to the writer of the call it is done in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "codec/frames/frame_coder.h"
#include "codec/threads/worker_pool.h"

// Where the frames go, in order: `count` stream bytes coding `blocks` blocks; 0 or an error,
// which stops the pipeline. Lent by the caller of Add and Finish for the call, and called on
// its thread only.
using FrameWriter = std::function<int(const uint8_t* bytes, size_t count, int blocks)>;

class CompressPipeline {
public:
    // A pipeline for frames of `frameBlocks` blocks of `blockAlign` bytes, at most `maxFrames`
    // of them, coded by coders of `coders`; `threads` as resolved by WorkerPool::ResolveThreads:
    // above 1, on the shared pool (without workers when no worker thread could be started).
    // Null when memory is short.
    static std::unique_ptr<CompressPipeline> Create(int threads, int frameBlocks, int blockAlign,
                                                    int maxFrames, const FrameCoderFactory& coders);
    // Takes back every frame still in flight (waiting for those being coded) and leaves the
    // pool, if it has one; writes nothing.
    ~CompressPipeline();
    CompressPipeline(const CompressPipeline&) = delete;
    CompressPipeline& operator=(const CompressPipeline&) = delete;

    // Takes `bytes` bytes of PCM; each frame filled goes to the pool; frames already coded
    // go to `write`. Returns 0 or the first error (a worker's, the writer's or
    // ERROR_APE_COMPRESS_TOO_MUCH_DATA past maxFrames); after an error nothing more is done.
    int Add(const uint8_t* data, size_t bytes, const FrameWriter& write);
    // Codes the whole blocks collected as the last frame and hands every frame in flight to
    // `write`.
    int Finish(const FrameWriter& write);
    // The pool the frames are coded on, for other work behind the driving thread; null
    // without workers.
    WorkerPool* Pool() const { return pool_; }

private:
    struct Slot;
    CompressPipeline(WorkerPool* pool, size_t slots, int frameBlocks, int blockAlign, int maxFrames,
                     const FrameCoderFactory& coders);
    int PrepareSlot(Slot& slot);
    int Submit(int blocks);
    // Writes the oldest frame in flight; waits for it when `wait`, else only when done.
    int WriteOldest(bool wait, const FrameWriter& write, bool* wrote);
    int Stop(int error);
    void CancelAll();

    WorkerPool* pool_;  // null: frames are coded on the driving thread
    const int frameBlocks_, blockAlign_, maxFrames_;
    const FrameCoderFactory coders_;
    std::vector<std::unique_ptr<Slot>> slots_;
    size_t oldest_ = 0;    // slot of the oldest frame in flight
    size_t inFlight_ = 0;  // frames submitted and not yet written
    size_t fill_ = 0;      // bytes in the slot being filled
    int submitted_ = 0;
    int error_ = 0;
};
