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
// Compress is the exact inverse (the encoder's direction): value -> stage 1 -> stage 2 -> NN
// stages in reverse order -> residual.
//
// The arithmetic widths:
// * Chain3990 (Predictor): everything wraps at 32 bits, NN stages of 16-bit taps; stage 2
//   runs on SSE2 vectors, and in general-purpose registers for a stereo pair in the decoder
//   (ReconstructPair, see predictor.cpp).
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
// (predictor.cpp; the 32-bit state has a vector form).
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
    // value = P(residual, side)
    int32_t Decompress(Value residual, int32_t side);
    // residual = P^-1(value, side)
    Value Compress(int32_t value, int32_t side);

    // The same in parts, for blocks of values. The NN stages depend on nothing but the chain's
    // own values. In decoding, the long ones (256 taps and more) are bound by the throughput
    // of their passes and go best a whole block at a time, each with its arrays alone in the
    // first-level cache, while the short ones are bound by the latency from one value to the
    // next and go best value by value beside the other channel's. In encoding each pass waits
    // for the sign of the previous output, and all stages go best over the block with the two
    // channels' chains in turn. So, in decoder order:
    //   Decompress(r, side) == Reconstruct(v[i], side), where v[i] = ShortStagesDecompress(r)
    //   and then LongStagesDecompress ran over the block v;
    //   Compress(x, side) == v[i], where v[i] = Deconstruct(x, side) (or DeconstructBlock /
    //   DeconstructPair over the block) and then StagesCompress (or StagesCompressPair) ran
    //   over the block v.
    Value ShortStagesDecompress(Value residual) {
        Value x = residual;
        for (int i = 0; i < shortStages_; ++i) x = stages_[i]->Decompress(x);
        return x;
    }
    void LongStagesDecompress(Value* values, int count);
    int32_t Reconstruct(Value filtered, int32_t side);
    // Reconstruct over a block in place (NN outputs in, channel values out), with the state
    // in registers throughout: with no side input, or for a stereo pair (Y with the previous X
    // as its side input, then X with the current Y; lastX, the previous X, carries over from
    // block to block). Value by value, each Reconstruct would load the state from memory and
    // store it back, and the next value's prediction would wait for those stores.
    void ReconstructBlock(Value* values, int count);
    static void ReconstructPair(PredictionChain& y, PredictionChain& x, Value* vy, Value* vx, int count,
                                int32_t& lastX);
    Value Deconstruct(int32_t value, int32_t side);
    // Deconstruct over a block in place (the values there are 32-bit samples on the way in),
    // with the state in registers throughout: with no side input, or for a stereo pair (Y with
    // the previous X as its side input, then X with the current Y; lastX, the previous X,
    // carries over from block to block).
    void DeconstructBlock(Value* values, int count);
    static void DeconstructPair(PredictionChain& y, PredictionChain& x, Value* vy, Value* vx, int count,
                                int32_t& lastX);
    void StagesCompress(Value* values, int count);
    // StagesCompress of a stereo pair's two chains, stage by stage, the channels in turn.
    static void StagesCompressPair(PredictionChain& y, PredictionChain& x, Value* vy, Value* vx, int count);

    // The NN stages in two parts, so that two threads can run them one block apart (see
    // ChannelSplit): the longest stage in one part, the others in the other.
    // * Encoder order: part 0 is the first stage (the longest), part 1 the rest; part 0 and
    //   then part 1 over a block is StagesCompress.
    // * Decoder order: part 1 is the last stage (the longest), part 0 the long ones before it
    //   and, with `shortToo`, the short ones first (for a block of residuals). Part 0 and then
    //   part 1 is LongStagesDecompress, or with `shortToo` ShortStagesDecompress of every
    //   value and then LongStagesDecompress.
    void StagesCompressPart(int part, Value* values, int count);
    static void StagesCompressPairPart(PredictionChain& y, PredictionChain& x, int part, Value* vy, Value* vx,
                                       int count);
    void StagesDecompressPart(int part, Value* values, int count, bool shortToo);

private:
    void CompressPartStages(int part, int* first, int* last) const;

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
