// One NN filter stage of the prediction chain: an adaptive FIR filter of N taps over the
// stage's own past outputs (clipped to 16 bits), whose weights move by sign steps. The
// classic and the wide 24-bit chains run stages of 16-bit taps (NNFilterImpl,
// nn_filter_impl.h), the 32-bit chain stages of 32-bit taps over 64-bit values
// (NNFilter32Impl, nn_filter32.h); the interface here, and the adaptation rule and the window
// bookkeeping of nn_filter_impl.h, serve both.
//
// Decompress turns a stage input (closer to the residual) into the stage output; Compress is
// the exact inverse (the encoder's direction). Both keep the same history and adaptation, so
// Decompress(Compress(v)) == v when two filters start from the same state.
//
// Two adaptation rules exist: from file version 3980 on the step of a new output depends on
// its size relative to a running average (±32/±16/±8) and the steps of the outputs 1, 2 and 8
// places back are halved; before 3980 every step is ±4 and the steps 4 and 8 places back are
// halved.
#pragma once

#include <cstdint>
#include <memory>

// The adaptation rule of a stage (the stream traits say which one a file uses).
enum class NNAdaptation {
    kOriginal,  // every step +-4; the steps 4 and 8 places back halved
    kFrom3980,  // steps by size against the running average; 1, 2 and 8 places back halved
};

// How a stage rounds its dot product (dot + 2^(D-1)) >> D: the sum wrapping at 32 bits, or in
// 64 bits as the encoders of wide 24-bit streams did.
enum class NNRounding { k32, k64 };

// A stage over values of type V (int32_t for the 16-bit taps, int64_t for the 32-bit ones).
template <class V>
class NNStage {
public:
    virtual ~NNStage() {}
    // Back to the frame-start state: weights, history, steps and running average all zero.
    virtual void Reset() = 0;
    virtual V Decompress(V input) = 0;
    virtual V Compress(V input) = 0;
    // Decompress / Compress of `count` consecutive values in place. A whole block through one
    // stage keeps just that stage's arrays in the first-level cache, which the values of a
    // chain's stages and of both channels in turn would not fit.
    virtual void DecompressBlock(V* values, int count) = 0;
    virtual void CompressBlock(V* values, int count) = 0;
    // CompressBlock of this stage and of `twin` (a stage of the same kind, the other channel's)
    // value by value in turn: each of the encoder's passes waits for the previous output's
    // sign, so one stage alone leaves the processor idle, two independent ones do not.
    virtual void CompressBlockWith(NNStage& twin, V* values, V* twinValues, int count) = 0;
    virtual int Order() const = 0;
    virtual int Shift() const = 0;

    // A stage of one of the (order, shift) pairs of the stage table (nn_stages.h) on the
    // process's kernel set (nn_kernel_select.h). Null for any other pair or without memory.
    static std::unique_ptr<NNStage> Create(int order, int shift, NNAdaptation rule,
                                           NNRounding rounding = NNRounding::k32);
};
using NNFilter = NNStage<int32_t>;
using WideNNFilter = NNStage<int64_t>;

// The interface's vtable, type information and destructor are emitted once, in nn_filter.cpp,
// and never in a kernel set's file (whose code is built for its own instruction set).
extern template class NNStage<int32_t>;
extern template class NNStage<int64_t>;
