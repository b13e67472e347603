// Both channels' filter stages as a pipeline of sub-jobs on the worker pool (see
// channel_split.h).
#include "codec/prediction/channel_split.h"

#include "codec/base/alloc.h"

namespace {
// Values of each channel that a part of both channels takes at once: both channels' arrays stay
// in the first-level cache through every stage of the part.
constexpr int kPairBatch = 512;
}  // namespace

ChannelSplit::ChannelSplit(Stages stages) : stages_(stages) {
    for (int p = 0; p < kParts; ++p) y_[p].stages = x_[p].stages = stages;
}

void ChannelSplit::Use(WorkerPool* pool, bool spare) {
    if (pool == nullptr) return;
    if (chunkSets_.empty() && !apealloc::Resize(&chunkSets_, size_t(2 * Sets()) * kChunk)) return;
    pool_ = pool;
    spare_ = spare && stages_ == Stages::kDecompress;
}

void ChannelSplit::Job::Run() {
    if (stages == Stages::kCompress && x != nullptr) {
        // The two chains in turn, as the coder does without the pool (see StagesCompressPair).
        for (int at = 0; at < count; at += kPairBatch)
            Predictor::StagesCompressPair(*y, *x, vy + at, vx + at,
                                          count - at < kPairBatch ? count - at : kPairBatch, set);
    } else if (stages == Stages::kCompress) {
        y->StagesCompress(vy, count, set);
    } else {
        y->StagesDecompress(vy, count, set);
        if (x != nullptr) x->StagesDecompress(vx, count, set);
    }
}

void ChannelSplit::Collect() {
    // The sub-jobs no worker has taken run here first; only then does this thread wait for
    // those a worker has (which frees a worker to take one the others left queued).
    for (int part = kParts - 1; part >= 0; --part) {
        if (!inFlight_[part]) continue;
        if (!Paired(part)) pool_->RunIfQueued(&x_[part]);
        pool_->RunIfQueued(&y_[part]);
    }
    for (int part = kParts - 1; part >= 0; --part) {
        if (!inFlight_[part]) continue;
        if (!Paired(part)) pool_->RunOrWait(&x_[part]);
        pool_->RunOrWait(&y_[part]);
        inFlight_[part] = false;
    }
}

Predictor::StageSet ChannelSplit::PartStages(int part, bool shortToo) const {
    using Set = Predictor::StageSet;
    // Part 0 runs first in the direction of the stages: the longest stage first when encoding,
    // last when decoding.
    if (stages_ == Stages::kCompress) return part == 0 ? Set::kLongest : Set::kBeforeLongest;
    if (part == 1) return Set::kLongest;
    return shortToo ? Set::kBeforeLongest : Set::kLongBeforeLongest;
}

bool ChannelSplit::Start(int part, Predictor& y, Predictor& x) {
    const Chunk& chunk = chunks_[part];
    if (chunk.count == 0) return false;
    // With workers to spare the part is queued whatever they do now: one that comes free takes
    // it, and Collect runs it here if none has.
    const bool handOver = pool_ != nullptr && (spare_ || pool_->HasIdleWorker());
    // Both channels in one job for the paired part, and for either part run here.
    const bool both = Paired(part) || !handOver;
    const Predictor::StageSet set = PartStages(part, chunk.shortToo);
    Job& jy = y_[part];
    jy.y = &y, jy.vy = chunk.vy, jy.count = chunk.count, jy.set = set;
    jy.x = both ? &x : nullptr, jy.vx = both ? chunk.vx : nullptr;
    if (!handOver) {
        jy.Run();  // as it would run without the pool
        return false;
    }
    pool_->Submit(&jy);
    if (!both) {
        Job& jx = x_[part];
        jx.y = &x, jx.vy = chunk.vx, jx.count = chunk.count, jx.set = set;
        jx.x = nullptr, jx.vx = nullptr;
        pool_->Submit(&jx);
    }
    inFlight_[part] = true;
    return true;
}

ChannelSplit::Chunk ChannelSplit::Push(Predictor& y, Predictor& x, const Chunk& next) {
    // Part 1's chunk comes out; part 0's moves on to part 1, once both are done with it.
    Collect();
    const Chunk through = chunks_[1];
    chunks_[1] = chunks_[0];
    chunks_[0] = next;
    const bool handed = Start(1, y, x);
    if (Start(0, y, x) || handed) ++handed_;
    return through;
}

void ChannelSplit::Drain() {
    Collect();
    chunks_[0] = chunks_[1] = Chunk();
}
