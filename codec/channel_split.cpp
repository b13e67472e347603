// Both channels' filter stages as sub-jobs on the worker pool (see channel_split.h).
#include "codec/channel_split.h"

void ChannelSplit::Job::Run() {
    if (stages == Stages::kCompress)
        chain->StagesCompress(values, count);
    else
        chain->LongStagesDecompress(values, count);
}

bool ChannelSplit::Start(Predictor& y, int32_t* vy, Predictor& x, int32_t* vx, int count) {
    if (pool_ == nullptr || inFlight_ || !pool_->HasIdleWorker()) return false;
    y_.chain = &y, y_.values = vy, y_.count = count;
    x_.chain = &x, x_.values = vx, x_.count = count;
    pool_->Submit(&y_);
    pool_->Submit(&x_);
    inFlight_ = true;
    ++handed_;
    return true;
}

void ChannelSplit::Finish() {
    if (!inFlight_) return;
    // The second one first: with only one worker idle it is the one still queued, and this
    // thread runs it while the worker runs the first.
    pool_->RunOrWait(&x_);
    pool_->RunOrWait(&y_);
    inFlight_ = false;
}
