// The prediction chain of one channel stream for file versions 3930 and later, written once
// for every arithmetic width the format uses (a traits type below says which).
//
// Decoder direction, per value: residual -> NN stages -> stage 2 -> stage 1 -> value.
// * NN stages: 0 to 3 stages chosen by the compression level (NNStagesForLevel).
// * Stage 2: an adaptive linear predictor over the chain's own last four stage-2 values and,
//   from version 3950 on, over a filtered "side" input taken from the other channel (the
//   previous X for the Y stream, the current Y for the X stream; 0 for a channel alone).
//   Versions 3930 and 3940 use a 4-tap variant without the side input, with shift 9 and a
//   slightly different sign rule.
// * Stage 1: a fixed integrator, out = s + ((out_prev * 31) >> 5).
// The encoder's direction is the exact inverse: value -> stage 1 -> stage 2 -> NN stages in
// reverse order -> residual.
//
// The arithmetic widths:
// * Chain3990 (Predictor): everything wraps at 32 bits, NN stages of 16-bit taps; stage 2
//   runs on SSE2 vectors, in both directions (see predictor.cpp).
// * Chain24Wide: 24-bit streams of encoders that formed the stage-2 sums and the NN rounding in
//   64 bits (everything else as Chain3990). Only a failed frame checksum reveals such a file.
// * Chain32: 32-bit integer (and float) streams: 64-bit residuals and stage-2 state, NN stages
//   of 32-bit taps (nn_filter32.h). The sign that drives stage 2's adaptation is bit 31 of a
//   regressor, not its true sign: the same thing for values of 32 bits or fewer, for wider
//   ones what the format does.
// Stage 1's output (the channel value) is 32-bit in every width. Every operation wraps in its
// own width (unsigned arithmetic underneath), so damaged data gives defined, meaningless
// values and never undefined behaviour. Every frame starts with Reset().
#pragma once

#include <cstdint>
#include <memory>

#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_stages.h"

// An arithmetic: the types of the stage-2 history, coefficients and output (State), of the
// residuals and NN values (Value), of the stage-2 accumulation (Sum), the NN stage and its
// rounding.
template <class StateT, class ValueT, class SumT, class StageT, NNRounding RoundingT>
struct ChainArithmetic {
    using State = StateT;
    using Value = ValueT;
    using Sum = SumT;
    using Stage = StageT;
    static constexpr NNRounding kRounding = RoundingT;
};
using Chain3990 = ChainArithmetic<int32_t, int32_t, uint32_t, NNFilter, NNRounding::k32>;
using Chain24Wide = ChainArithmetic<int32_t, int32_t, uint64_t, NNFilter, NNRounding::k64>;
using Chain32 = ChainArithmetic<int64_t, int64_t, uint64_t, WideNNFilter, NNRounding::k64>;

// Stages 2 and 1 of one arithmetic: the state as values, the prediction and the update
// (predictor.cpp: one scalar form for every arithmetic, and the vector form that the 32-bit
// state and sums take instead).
template <class A>
struct Stage2;

// The state of stages 2 and 1 in memory between calls.
template <class State>
struct ChainMemory {
    State a[4];        // coefficients of the chain's own past
    State b[5];        // coefficients of the side input's past
    State s[4];        // previous stage-2 values, s[0] the newest
    State c[5];        // previous filtered side inputs, c[0] the newest
    int32_t q = 0;     // previous raw side input
    int32_t last = 0;  // previous stage-1 output
};

template <class A>
class PredictionChain {
public:
    using Value = typename A::Value;

    // `version` is the file version (3930 ... 3990), `level` the compression level. Valid()
    // is false when the pair has no prediction chain (unknown level, insane before 3950,
    // version before 3930) or when memory ran out.
    PredictionChain(int version, int level);
    bool Valid() const { return valid_; }
    // Whether Valid() is false because an NN stage could not be allocated.
    bool OutOfMemory() const { return outOfMemory_; }

    void Reset();

    // The chain over blocks of values, in place. The NN stages depend on nothing but the
    // chain's own values, stages 2 and 1 join the channels, so the chain runs in two halves:
    //   decoding: residual -> ShortStagesDecompress (value by value), StagesDecompress(kLong)
    //             over the block, then ReconstructBlock or ReconstructPair over the block;
    //   encoding: DeconstructBlock or DeconstructPair over the block, then StagesCompress
    //             (or StagesCompressPair) of kAll over it.
    // In decoding the long stages (kLongNNStageOrder taps and more) are bound by the
    // throughput of their passes and go best a whole block at a time, each with its arrays
    // alone in the first-level cache, while the short ones are bound by the latency from one
    // value to the next and go best value by value beside the other channel's and the range
    // decoder's work. In encoding each pass waits for the sign of the previous output, and
    // all stages go best over the block with the two channels' chains in turn.

    // Which of the NN stages a block call runs (decoder order: the first meets the residual,
    // the last is the longest). The last three cut the stages in two parts for two threads
    // one block apart (see ChannelSplit): kLongest, and the stages before it, or only the long
    // ones before it when the short ones ran value by value.
    enum class StageSet { kAll, kLong, kLongest, kBeforeLongest, kLongBeforeLongest };

    // The short NN stages of one residual: the one form by value (see above; run over the block
    // once the batch's residuals are decoded, they made the decoder 6 to 15 % slower).
    Value ShortStagesDecompress(Value residual) {
        Value x = residual;
        for (int i = 0; i < shortStages_; ++i) x = stages_[i]->Decompress(x);
        return x;
    }
    void StagesDecompress(Value* values, int count, StageSet set);
    // Stages 2 and 1 over a block (NN outputs in, channel values out), with the state in
    // registers throughout: with no side input, or for a stereo pair (Y with the previous X
    // as its side input, then X with the current Y; lastX, the previous X, carries over from
    // block to block). Value by value, each call would load the state from memory and store
    // it back, and the next value's prediction would wait for those stores.
    void ReconstructBlock(Value* values, int count);
    static void ReconstructPair(PredictionChain& y, PredictionChain& x, Value* vy, Value* vx, int count,
                                int32_t& lastX);
    // The inverse of ReconstructBlock / ReconstructPair (the values are 32-bit samples on the
    // way in, the NN stages' inputs on the way out).
    void DeconstructBlock(Value* values, int count);
    static void DeconstructPair(PredictionChain& y, PredictionChain& x, Value* vy, Value* vx, int count,
                                int32_t& lastX);
    // The inverse of StagesDecompress: the stages of `set` in encoder order. The pair form
    // runs two chains' stages (of a stereo pair, or any two channels) stage by stage, the
    // channels value by value in turn.
    void StagesCompress(Value* values, int count, StageSet set);
    static void StagesCompressPair(PredictionChain& y, PredictionChain& x, Value* vy, Value* vx, int count,
                                   StageSet set);

private:
    // The stages of `set` as [*first, *end) in decoder order (empty when *first >= *end).
    void Range(StageSet set, int* first, int* end) const;

    bool valid_ = false;
    bool outOfMemory_ = false;
    bool crossChannel_ = true;  // 3950+: stage 2 with side input; 3930/3940: 4-tap variant
    int stageCount_ = 0;
    int shortStages_ = 0;  // the leading stages (decoder order) shorter than kLongNNStageOrder
    std::unique_ptr<typename A::Stage> stages_[3];
    ChainMemory<typename A::State> memory_;
};

// The classic chain.
using Predictor = PredictionChain<Chain3990>;

extern template class PredictionChain<Chain3990>;
extern template class PredictionChain<Chain24Wide>;
extern template class PredictionChain<Chain32>;
