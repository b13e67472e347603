// The prediction chain of one channel stream (X or Y) for file versions 3930 and later.
//
// Decoder direction, per value: residual -> NN stages -> stage 2 -> stage 1 -> value.
// * NN stages: 0 to 3 NNFilter stages chosen by the compression level (NNStagesForLevel).
// * Stage 2: an adaptive linear predictor over the chain's own last four stage-2 values and,
//   from version 3950 on, over a filtered "side" input taken from the other channel (the
//   previous X for the Y stream, the current Y for the X stream). Versions 3930 and 3940 use
//   a 4-tap variant without the side input, with shift 9 and a slightly different sign rule.
// * Stage 1: a fixed integrator, out = s + ((out_prev * 31) >> 5).
// Compress is the exact inverse (the encoder's direction): value -> stage 1 -> stage 2 -> NN
// stages in reverse order -> residual.
//
// All arithmetic wraps at 32 bits. Every frame starts with Reset().
#pragma once

#include <cstdint>
#include <memory>

#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_stages.h"

class Predictor {
public:
    // `version` is the file version (3930 ... 3990), `level` the compression level. Valid()
    // is false when the pair has no prediction chain (unknown level, insane before 3950,
    // version before 3930) or when memory ran out.
    Predictor(int version, int level);
    bool Valid() const { return valid_; }
    // Whether Valid() is false because an NN stage could not be allocated.
    bool OutOfMemory() const { return outOfMemory_; }

    void Reset();
    // value = P(residual, side)
    int Decompress(int residual, int side);
    // residual = P^-1(value, side)
    int Compress(int value, int side);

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
    int ShortStagesDecompress(int residual) {
        int32_t x = residual;
        for (int i = 0; i < shortStages_; ++i) x = stages_[i]->Decompress(x);
        return x;
    }
    void LongStagesDecompress(int32_t* values, int count);
    int Reconstruct(int32_t filtered, int side);
    int Deconstruct(int value, int side);
    // Deconstruct over a block in place, with the state in registers throughout: with no side
    // input, or for a stereo pair (Y with the previous X as its side input, then X with the
    // current Y; lastX, the previous X, carries over from block to block).
    void DeconstructBlock(int32_t* values, int count);
    static void DeconstructPair(Predictor& y, Predictor& x, int32_t* vy, int32_t* vx, int count, int32_t& lastX);
    void StagesCompress(int32_t* values, int count);
    // StagesCompress of a stereo pair's two chains, stage by stage, the channels in turn.
    static void StagesCompressPair(Predictor& y, Predictor& x, int32_t* vy, int32_t* vx, int count);

private:
    // Stage 2 in two halves around the value: the prediction (which also forms the
    // regressors) and the update (sign-sign adaptation, then the new value joins the past).
    struct Regressors;
    struct State;
    State Load() const;
    void Store(const State& st);
    static int32_t Stage2Predict(bool cross, State& st, int side, Regressors& r);
    static void Stage2Update(bool cross, State& st, int input, int32_t value, const Regressors& r);
    static int32_t Reconstruct(bool cross, State& st, int32_t filtered, int side);
    static int32_t Deconstruct(bool cross, State& st, int32_t value, int side);

    bool valid_ = false;
    bool outOfMemory_ = false;
    bool crossChannel_ = true;  // 3950+: stage 2 with side input; 3930/3940: 4-tap variant
    int stageCount_ = 0;
    int shortStages_ = 0;  // the leading stages (decoder order) of fewer than kLongOrder taps
    enum { kLongOrder = 256 };
    std::unique_ptr<NNFilter> stages_[3];

    // Stage 2 state, in groups of four lanes for the vector code.
    int32_t a_[4];
    int32_t b_[4], b4_;
    int32_t s_[4];     // previous stage-2 values, s_[0] the newest
    int32_t c_[4];     // previous filtered side inputs, c_[0] the newest
    int32_t q_;        // previous raw side input
    // Stage 1 state.
    int32_t last_;
};
