// Both channels' filter stages as a pipeline of sub-jobs on the worker pool (see
// channel_split.h).
#include "codec/channel_split.h"

namespace {
// Values of each channel that a part of both channels takes at once: both channels' arrays stay
// in the first-level cache through every stage of the part.
constexpr int kPairBatch = 512;
}  // namespace

ChannelSplit::ChannelSplit(Stages stages) : stages_(stages) {
    for (int p = 0; p < kParts; ++p) {
        y_[p].stages = x_[p].stages = stages;
        y_[p].part = x_[p].part = p;
    }
}

void ChannelSplit::Job::Run() {
    if (stages == Stages::kCompress && x != nullptr) {
        // The two chains in turn, as the coder does without the pool (see StagesCompressPair).
        for (int at = 0; at < count; at += kPairBatch)
            Predictor::StagesCompressPairPart(*y, *x, part, vy + at, vx + at,
                                              count - at < kPairBatch ? count - at : kPairBatch);
    } else if (stages == Stages::kCompress) {
        y->StagesCompressPart(part, vy, count);
    } else {
        y->StagesDecompressPart(part, vy, count, shortToo);
        if (x != nullptr) x->StagesDecompressPart(part, vx, count, shortToo);
    }
}

void ChannelSplit::Collect(int part) {
    if (!inFlight_[part]) return;
    // The second one first: with only one worker idle it is the one still queued, and this
    // thread runs it while the worker runs the first.
    if (part != PairedPart()) pool_->RunOrWait(&x_[part]);
    pool_->RunOrWait(&y_[part]);
    inFlight_[part] = false;
}

bool ChannelSplit::Start(int part, Predictor& y, int32_t* vy, Predictor& x, int32_t* vx, int count,
                         bool shortToo) {
    chunkCount_[part] = count;
    if (count == 0) return false;
    Job& jy = y_[part];
    Job& jx = x_[part];
    const bool paired = part == PairedPart();
    jy.y = &y, jy.vy = vy, jy.count = count, jy.shortToo = shortToo;
    jy.x = paired ? &x : nullptr, jy.vx = paired ? vx : nullptr;
    jx.y = &x, jx.vy = vx, jx.count = count, jx.shortToo = shortToo;
    jx.x = nullptr, jx.vx = nullptr;
    if (pool_ != nullptr && pool_->HasIdleWorker()) {
        pool_->Submit(&jy);
        if (!paired) pool_->Submit(&jx);
        inFlight_[part] = true;
        return true;
    }
    // No worker idle: the part of both channels here, as it would run without the pool.
    jy.x = &x, jy.vx = vx;
    jy.Run();
    return false;
}

void ChannelSplit::Push(Predictor& y, int32_t* vy, Predictor& x, int32_t* vx, int count, bool shortToo) {
    // Part 1's chunk comes out; part 0's moves on to part 1, once both are done with it.
    Collect(1);
    Collect(0);
    const Job& moving = y_[0];
    const bool paired0 = PairedPart() == 0;
    Predictor* const my = moving.y;
    Predictor* const mx = paired0 ? moving.x : x_[0].y;
    int32_t* const mvy = moving.vy;
    int32_t* const mvx = paired0 ? moving.vx : x_[0].vy;
    bool handed = false;
    if (chunkCount_[0] > 0)
        handed = Start(1, *my, mvy, *mx, mvx, chunkCount_[0], false);
    else
        chunkCount_[1] = 0;
    handed = Start(0, y, vy, x, vx, count, shortToo) || handed;
    if (handed) ++handed_;
}

void ChannelSplit::Drain() {
    Collect(1);
    Collect(0);
    chunkCount_[0] = chunkCount_[1] = 0;
}
