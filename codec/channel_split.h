// The filter stages of a stereo frame's two channels run side by side on the worker pool.
//
// Within a frame, the long NN stages of the two channel streams (X and Y) depend on nothing
// but their own channel's values: the cross-channel terms are all in stages 1 and 2. A frame
// coder that has the pool (it runs as one of its jobs) hands each channel's stages over a
// chunk of values to the pool as a sub-job, and meanwhile does the serial work of the chunk
// before and after (entropy coding, stages 1 and 2) itself; see FrameEncoder and
// ClassicFrameDecoder for the order. The values belong to the coder throughout; from Start
// until Finish only the sub-jobs touch them and the two chains' NN stages.
//
// Only when a worker is idle are the stages handed over: with every worker busy coding frames
// of its own (a long file), the coder runs them itself as it would without the pool, so that
// the split never slows frame-parallel coding down. Either way the values come out the same.
#pragma once

#include <cstdint>

#include "codec/predictor.h"
#include "codec/worker_pool.h"

class ChannelSplit {
public:
    enum class Stages {
        kCompress,        // Predictor::StagesCompress: every NN stage, encoder direction
        kLongDecompress,  // Predictor::LongStagesDecompress: the long ones, decoder direction
    };
    explicit ChannelSplit(Stages stages) : y_(stages), x_(stages) {}
    // Collects what is in flight: a coder never leaves its sub-jobs behind.
    ~ChannelSplit() { Finish(); }
    ChannelSplit(const ChannelSplit&) = delete;
    ChannelSplit& operator=(const ChannelSplit&) = delete;

    // The pool whose jobs the coder runs in; null: none (everything on the coder's thread).
    void Use(WorkerPool* pool) { pool_ = pool; }
    WorkerPool* Pool() const { return pool_; }

    // Hands both channels' stages over `count` values each to the pool when a worker is idle;
    // false when it did not (nothing started: the caller runs the stages itself).
    bool Start(Predictor& y, int32_t* vy, Predictor& x, int32_t* vx, int count);
    // Returns once what Start handed over is done (running a sub-job no worker took on this
    // thread). Nothing to do when nothing is in flight.
    void Finish();
    // Chunks handed to the pool so far; for tests.
    long Handed() const { return handed_; }

private:
    struct Job final : PoolJob {
        explicit Job(Stages stages) : stages(stages) {}
        void Run() override;
        const Stages stages;
        Predictor* chain = nullptr;
        int32_t* values = nullptr;
        int count = 0;
    };

    WorkerPool* pool_ = nullptr;
    Job y_, x_;
    bool inFlight_ = false;
    long handed_ = 0;
};
