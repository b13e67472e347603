// The NN filter stage of 32-bit taps that the chain of 32-bit streams runs: 32-bit weights
// over the history (clipped to 16 bits) with their steps, each product wrapping at 32 bits
// and the products are summed in 64 bits; values and the rounding are 64-bit. The adaptation
// rule and the window are those of every stage (nn_filter_impl.h, nn_rule); the sign that picks a
// step is bit 31 of the output, not its true sign (the same thing for values of 32 bits or
// fewer; for wider ones it is what the format does).
//
// As in the 16-bit stage the encoder's adaptation of the first N - 16 weights waits for the
// next value's pass, which does it and the dot product in one sweep (the encoder learns the
// adaptation's direction only from the output that pass computes).
//
// Like nn_filter_impl.h, this header is included inside an anonymous namespace by the AVX2 and
// AVX-512 sets' files, after every header it includes.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "codec/base/wrapping_math.h"
#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_filter_impl.h"
#include "codec/nn/nn_kernels.h"
#include "codec/nn/nn_stages.h"

template <int N, int D, class Kernels = ScalarNNKernels>
class NNFilter32Impl final : public NNStageCommon<NNFilter32Impl<N, D, Kernels>, int64_t, N, D> {
public:
    explicit NNFilter32Impl(NNAdaptation rule) : newRule_(rule == NNAdaptation::kFrom3980) { Reset(); }

    void Reset() override {
        for (int i = 0; i < N; ++i) weights_[i] = 0;
        for (int i = 0; i < kSize; ++i) history_[i] = 0;
        for (auto& row : signedSteps_)
            for (int i = 0; i < kSize; ++i) row[i] = 0;
        pos_ = N;
        average_ = 0;
        pendingSign_ = 0;
    }

    __attribute__((always_inline)) int64_t Decompress(int64_t input) override {
        if (pendingSign_ != 0) FlushPending(pos_ - 1 - N);
        const int64_t dot = Kernels::template DotProductAdapt32<N>(weights_, history_ + pos_ - N,
                                                                   SignedSteps(Sign(input), pos_ - N));
        const int64_t output = WrapAdd<int64_t>(input, Rounded(dot));
        Remember(output);
        return output;
    }

    // The last 16 weights adapt at once (Remember ages their steps); the rest in the next pass,
    // with this window's steps.
    __attribute__((always_inline)) int64_t Compress(int64_t input) override {
        constexpr int M = N - 16;
        // Nothing is pending at pos_ N (the window has just moved), so pos_ - 1 - N is never read.
        const int32_t* previous = SignedSteps(pendingSign_, pos_ > N ? pos_ - 1 - N : 0);
        const int64_t dot = Kernels::template DotProductPending32<N>(weights_, history_ + pos_ - N, previous);
        const int64_t output = WrapSub<int64_t>(input, Rounded(dot));
        const int sign = Sign(output);
        Kernels::template Adapt32<16>(weights_ + M, SignedSteps(sign, pos_ - 16));
        pendingSign_ = M > 0 ? sign : 0;
        Remember(input);
        return output;
    }

    // Value by value: with 32-bit weights the pass is bound by its arithmetic, not by its loads,
    // and passes over groups of values measured no faster.
    void DecompressBlock(int64_t* values, int count) override {
        for (int i = 0; i < count; ++i) values[i] = NNFilter32Impl::Decompress(values[i]);
    }

private:
    enum { kWindow = 512, kSize = N + kWindow };

    static int Sign(int64_t v) { return (v > 0) - (v < 0); }
    static int64_t Rounded(int64_t dot) { return WrapAdd<int64_t>(dot, int64_t(1) << (D - 1)) >> D; }

    // The steps from `at` on with the sign of an adaptation in `direction` (-1, 0 or 1):
    // added for a negative one, zeros for 0, subtracted for a positive one. An address, not a
    // branch: the direction is the sign of the input, which no predictor guesses.
    const int32_t* SignedSteps(int direction, int at) const { return signedSteps_[direction + 1] + at; }

    void FlushPending(int at) {
        if constexpr (N > 16) Kernels::template Adapt32<N - 16>(weights_, SignedSteps(pendingSign_, at));
        pendingSign_ = 0;
    }

    void SetStep(int at, int32_t step) {
        signedSteps_[0][at] = step;
        signedSteps_[2][at] = -step;
    }

    __attribute__((always_inline)) void Remember(int64_t y) {
        history_[pos_] = nn_rule::Clip16(y);
        if (newRule_) {
            const uint64_t magnitude = y < 0 ? 0u - uint64_t(y) : uint64_t(y);
            const uint64_t m = average_;
            const bool bit31 = ((uint64_t(y) >> 31) & 1) != 0;
            SetStep(pos_, nn_rule::SignedStep(nn_rule::StepSize<uint64_t>(magnitude, m), bit31));
            average_ = nn_rule::NextAverage<uint64_t>(m, magnitude);
            for (int back : nn_rule::kAgedNewer) SetStep(pos_ - back, signedSteps_[0][pos_ - back] >> 1);
        } else {
            SetStep(pos_, nn_rule::OriginalStep(y));
            for (int back : nn_rule::kAgedOriginal) SetStep(pos_ - back, signedSteps_[0][pos_ - back] >> 1);
        }
        // The pending adaptation reads the window before the move: do it now.
        if (pos_ + 1 == kSize && pendingSign_ != 0) FlushPending(pos_ - N);
        if (++pos_ == kSize) {
            nn_rule::SlideWindow<N, kSize>(history_);
            nn_rule::SlideWindow<N, kSize>(signedSteps_[0]);
            nn_rule::SlideWindow<N, kSize>(signedSteps_[2]);
            pos_ = N;
        }
    }

    const bool newRule_;
    int pos_ = N;
    uint64_t average_ = 0;
    int pendingSign_ = 0;  // sign of the encoder's adaptation still to be done (see Compress)
    alignas(64) int32_t weights_[N];
    // History values and steps fit 16 bits (clipped; at most 32 in size) but are kept in 32-bit
    // lanes: the kernels then multiply and add them straight from memory, where widening them
    // cost an operation per eight taps of the pass that dominates the 32-bit decode.
    alignas(64) int32_t history_[kSize];
    // The steps in the three signs of an adaptation, by direction + 1: the steps, zeros, and
    // the steps negated. The kernels add the row of the direction, so no branch picks one.
    alignas(64) int32_t signedSteps_[3][kSize];
};

// A stage of either tap width on the kernel set K, for the stage table's pair (order, shift);
// null for any other pair or without memory. Each kernel set's file instantiates it for its own
// set (compiled for its target there). The allocation is counted for the tests' failure plans
// (base/alloc.h) by the caller, CreateNNStageWith, so that no kernel set's file shares the
// plans' state.
template <class K, class V>
std::unique_ptr<NNStage<V>> MakeNNStage(int order, int shift, NNAdaptation rule, NNRounding rounding) {
    return WithNNStage(order, shift, [rule, rounding](auto n, auto d) -> std::unique_ptr<NNStage<V>> {
        constexpr int kN = decltype(n)::value, kD = decltype(d)::value;
        if constexpr (std::is_same<V, int64_t>::value) {
            (void)rounding;
            return std::unique_ptr<NNStage<V>>(new (std::nothrow) NNFilter32Impl<kN, kD, K>(rule));
        } else {
            if (rounding == NNRounding::k64)
                return std::unique_ptr<NNStage<V>>(new (std::nothrow)
                                                       NNFilterImpl<kN, kD, K, NNRounding::k64>(rule));
            return std::unique_ptr<NNStage<V>>(new (std::nothrow) NNFilterImpl<kN, kD, K>(rule));
        }
    });
}
