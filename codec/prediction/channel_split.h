// The filter stages of a stereo frame's two channels run side by side on the worker pool, each
// channel's in a pipeline of two parts.
//
// Within a frame, the NN stages of the two channel streams (X and Y) depend on nothing but
// their own channel's values: the cross-channel terms are all in stages 1 and 2. Each chain's
// stages are cut in two parts, the longest stage and the others (Predictor::StageSet), and a frame coder that
// has the pool (it runs as one of its jobs) pushes its values through them chunk after chunk: while one part
// runs over chunk k and the other over chunk k - 1, the coder does the serial work of the chunks before and
// after (entropy coding, stages 1 and 2) itself; see FrameEncoder and ClassicFrameDecoder for the order. The
// longest stage runs as a sub-job per channel, the others (when encoding) as one sub-job for both channels:
// the shares come out about even, so four threads work on one frame and none of them has more to do than the
// longest stage of one channel. That is what a file of a few long frames needs to use the processors. The
// values belong to the coder throughout; from the Push that hands a chunk over until the Push after which it
// is through, only the sub-jobs touch it and the chains' NN stages.
//
// Only when a worker is idle is a sub-job handed over: with every worker busy coding frames of
// its own (a long file), the coder runs it itself as it would without the pool, so that the
// split never slows frame-parallel coding down. A decoder whose caller keeps fewer frames in
// flight than there are workers (its memory bound holds only a few long frames) queues every
// sub-job instead: the free workers take what they can, and the frame's thread runs what is
// still queued when the results are due. Either way the values come out the same.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/prediction/predictor.h"
#include "codec/threads/worker_pool.h"

class ChannelSplit {
public:
    enum class Stages {
        kCompress,    // every NN stage, encoder direction (Predictor::StagesCompress)
        kDecompress,  // the long ones (and the short ones of residuals), decoder direction
                      // (Predictor::StagesDecompress)
    };
    enum { kParts = 2 };
    // Values of each channel in a chunk: long enough for a hand-over to cost little beside the
    // work. With no worker idle the coder runs the parts itself, and shorter chunks keep their
    // values in the caches from one part to the next.
    enum { kChunk = 16384, kBusyChunk = 4096 };

    explicit ChannelSplit(Stages stages);
    // Collects what is in flight: a coder never leaves its sub-jobs behind.
    ~ChannelSplit() { Drain(); }
    ChannelSplit(const ChannelSplit&) = delete;
    ChannelSplit& operator=(const ChannelSplit&) = delete;

    // Chunk sets a coder keeps: one in each part and one it works on, and for a decoder one
    // more that came out of the pipeline and may still be reconstructed on the pool.
    int Sets() const { return stages_ == Stages::kDecompress ? kParts + 2 : kParts + 1; }
    // The pool whose jobs the coder runs in, with room made for the coder's Sets() chunk sets
    // (made once). Without the memory, or with a null pool, nothing changes: everything stays
    // on the coder's thread. `spare` (a decoder's): fewer frames are in flight than the pool
    // has workers, so that some are always free for this frame's parts (see Start).
    void Use(WorkerPool* pool, bool spare = false);
    // Whether the pool has workers that no frame occupies (as given to Use).
    bool Spare() const { return spare_; }
    // Chunk set `set`'s room for kChunk values of Y, and of X.
    int32_t* ChunkY(int set) { return chunkSets_.data() + size_t(set) * 2 * kChunk; }
    int32_t* ChunkX(int set) { return ChunkY(set) + kChunk; }
    WorkerPool* Pool() const { return pool_; }
    // Whether a worker waits for work: a decoder then leaves a chunk's short stages to part 0.
    // A hint, as WorkerPool::HasIdleWorker.
    bool WorkerIdle() const { return pool_ != nullptr && pool_->HasIdleWorker(); }
    // The values of each channel to put in the next chunk (at most kChunk).
    // Full chunks with workers to spare: their parts are queued whether or not one is idle now.
    int ChunkRoom() const { return spare_ || WorkerIdle() ? int(kChunk) : int(kBusyChunk); }

    // One chunk: `count` values of each channel, Y's at vy and X's at vx.
    struct Chunk {
        int32_t* vy = nullptr;
        int32_t* vx = nullptr;
        int count = 0;          // 0: none
        bool shortToo = false;  // decoder: residuals, for part 0 to take through the short stages too
    };
    // Moves the pipeline on by one chunk: waits for what is in flight, then hands the chunk in
    // part 0 on to part 1 and `next` to part 0 (count 0: nothing new, to drain the pipeline).
    // Each part goes to the pool when a worker is idle and runs here otherwise. Returns the
    // chunk that came out of part 1, through every stage (count 0: none), which is the
    // coder's again.
    Chunk Push(Predictor& y, Predictor& x, const Chunk& next);
    // Whether no chunk is in the pipeline: the coder has had every chunk back.
    bool Empty() const { return chunks_[0].count == 0 && chunks_[1].count == 0; }
    // Waits for what is in flight and empties the pipeline (its chunks are left part-way): a
    // frame ends with it, or one that is given up.
    void Drain();
    // Pushes with a part handed to the pool so far; for tests.
    long Handed() const { return handed_; }

private:
    // One part over one channel's chunk, or over both channels' (x set).
    struct Job final : PoolJob {
        void Run() override;
        Stages stages = Stages::kCompress;
        Predictor::StageSet set = Predictor::StageSet::kAll;
        Predictor* y = nullptr;
        int32_t* vy = nullptr;
        Predictor* x = nullptr;
        int32_t* vx = nullptr;
        int count = 0;
    };
    // Waits for both parts' sub-jobs on the pool.
    void Collect();
    // Starts part `part` over its chunk (nothing for none); true when it went to the pool.
    bool Start(int part, Predictor& y, Predictor& x);
    // The NN stages of part `part` (shortToo: a decoder's chunk of residuals).
    Predictor::StageSet PartStages(int part, bool shortToo) const;
    // Whether the part runs as one sub-job for both channels, else one per channel: the
    // encoder's shorter stages; a decoder, whose own thread only decodes residuals, splits
    // both parts.
    bool Paired(int part) const { return stages_ == Stages::kCompress && part == 1; }

    WorkerPool* pool_ = nullptr;
    bool spare_ = false;
    const Stages stages_;
    // Per part: its chunk, the sub-job of Y (or of both channels) and the one of X.
    Chunk chunks_[kParts];
    Job y_[kParts], x_[kParts];
    std::vector<int32_t> chunkSets_;  // Sets() sets of kChunk values of each channel
    bool inFlight_[kParts] = {};
    long handed_ = 0;
};
