// The prediction chain of one channel (NN stages, stage 2, stage 1) in the arithmetic widths
// beyond the classic Predictor's, chosen by a traits type. The ordinary 3.99 arithmetic
// (Chain3990: 32-bit state and sums, 16-bit NN taps) is Predictor's alone, also for the
// channels of files with more than two channels (modern_frame_decoder.cpp); here:
//
// * Chain24Wide: 24-bit streams of encoders that formed the stage-2 sums and the NN rounding in
//   64 bits (everything else as 3.99). Only a failed frame checksum reveals such a file.
// * Chain32: 32-bit integer (and float) streams: 64-bit residuals and stage-2 state, 32-bit NN
//   taps whose products wrap at 32 bits but are summed in 64 bits.
//
// Both directions: Decompress (decoder) and its exact inverse Compress (encoder, value ->
// residual); stage 2 always with its side input (files of version 3990). The sign
// that drives adaptation is taken from bit 31 of the value, not from its true sign: for values
// of 32 bits or less that is the same thing, for wider ones it is what the format does.
//
// Every operation wraps in its own width (unsigned arithmetic underneath), so damaged data
// gives defined, meaningless values and never undefined behaviour.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "codec/base/alloc.h"
#include "codec/base/wrapping_math.h"
#include "codec/nn/nn_kernel_select.h"
#include "codec/nn/nn_kernels.h"
#include "codec/nn/nn_kernels_avx2.h"
#include "codec/nn/nn_kernels_avx512.h"
#include "codec/nn/nn_kernels_sse2.h"
#include "codec/nn/nn_stages.h"

// The 3.99 arithmetic: Predictor's (a tag for the frame decoder's choice of chain).
struct Chain3990 {};
struct Chain24Wide {
    using State = int32_t;   // stage-2 history, coefficients, stage-2 output
    using Value = int32_t;   // residuals and NN values
    using Tap = int16_t;     // NN weights, history and steps
    using Sum = uint64_t;    // stage-2 accumulation
    using Dot = uint32_t;    // NN dot-product accumulation
    using Round = int64_t;   // width of the NN rounding addition
};
struct Chain32 {
    using State = int64_t;
    using Value = int64_t;
    using Tap = int32_t;
    using Sum = uint64_t;
    using Dot = uint64_t;
    using Round = int64_t;
};

namespace modern_chain {

// Adaptation sign: 0 for 0, else -1 when bit 31 is set, +1 otherwise.
template <class T>
inline int Sign31(T v) {
    if (v == 0) return 0;
    return ((uint64_t(int64_t(v)) >> 31) & 1) ? -1 : 1;
}
template <class T>
inline int Sign(T v) {
    return (v > 0) - (v < 0);
}
// (v * 31) >> 5 in the width of T.
template <class T>
inline T Decay(T v) {
    return WrapMul<T>(v, T(31)) >> 5;
}

}  // namespace modern_chain

// One NN stage.
template <class A>
class WideNNStage {
public:
    using Value = typename A::Value;
    virtual ~WideNNStage() {}
    virtual void Reset() = 0;
    virtual Value Decompress(Value input) = 0;
    // The encoder's direction: the residual of `input`, adapting on the residual's sign.
    virtual Value Compress(Value input) = 0;
    // Compress of `count` consecutive values in place (one stage's arrays stay in the cache).
    virtual void CompressBlock(Value* values, int count) = 0;
};

// K is the kernel set (scalar, SSE2 or AVX2, as chosen for the process): DotProductAdapt16
// for the 16-bit taps, DotProductAdapt32 for the 32-bit ones.
template <class A, int N, int D, class K>
class WideNNStageImpl final : public WideNNStage<A> {
public:
    using Value = typename A::Value;
    using Tap = typename A::Tap;
    WideNNStageImpl() { Reset(); }

    void Reset() override {
        for (int i = 0; i < N; ++i) weights_[i] = 0;
        for (int i = 0; i < kSize; ++i) history_[i] = 0, steps_[i] = 0;
        pos_ = N;
        average_ = 0;
    }

    Value Decompress(Value input) override {
        using namespace modern_chain;
        using Dot = typename A::Dot;
        using DotS = typename std::make_signed<Dot>::type;
        using Round = typename A::Round;
        const Tap* h = history_ + pos_ - N;
        const Tap* e = steps_ + pos_ - N;
        const int direction = Sign(input);
        Dot sum = 0;
        if constexpr (std::is_same<Tap, int16_t>::value && std::is_same<Dot, uint32_t>::value) {
            // The classic stage's dot product and adaptation.
            sum = Dot(K::template DotProductAdapt16<N>(weights_, h, e, direction));
        } else {
            static_assert(std::is_same<Tap, int32_t>::value && std::is_same<Dot, uint64_t>::value,
                          "32-bit taps summed in 64 bits");
            sum = Dot(K::template DotProductAdapt32<N>(weights_, h, e, direction));
        }
        const Round rounded = WrapAdd<Round>(Round(DotS(sum)), Round(Round(1) << (D - 1))) >> D;
        const Value output = WrapAdd<Value>(input, Value(rounded));
        Remember(output);
        return output;
    }

    void CompressBlock(Value* values, int count) override {
        for (int i = 0; i < count; ++i) values[i] = WideNNStageImpl::Compress(values[i]);
    }

    // The encoder learns the direction of the adaptation only from the output the pass
    // computes: the dot product comes first (the kernel set's, adapting nothing), then the
    // adaptation in a pass of its own.
    Value Compress(Value input) override {
        using Dot = typename A::Dot;
        using DotS = typename std::make_signed<Dot>::type;
        using Round = typename A::Round;
        using UTap = typename std::make_unsigned<Tap>::type;
        const Tap* h = history_ + pos_ - N;
        const Tap* e = steps_ + pos_ - N;
        Dot sum = 0;
        if constexpr (std::is_same<Tap, int32_t>::value && std::is_same<Dot, uint64_t>::value) {
            sum = Dot(K::template DotProductAdapt32<N>(weights_, h, e, 0));
        } else {
            for (int i = 0; i < N; ++i)
                sum += Dot(int64_t(int32_t(uint32_t(int32_t(weights_[i])) * uint32_t(int32_t(h[i])))));
        }
        const Round rounded = WrapAdd<Round>(Round(DotS(sum)), Round(Round(1) << (D - 1))) >> D;
        const Value output = WrapSub<Value>(input, Value(rounded));
        const int direction = modern_chain::Sign(output);
        if (direction > 0) {
            for (int i = 0; i < N; ++i) weights_[i] = Tap(UTap(weights_[i]) - UTap(e[i]));
        } else if (direction < 0) {
            for (int i = 0; i < N; ++i) weights_[i] = Tap(UTap(weights_[i]) + UTap(e[i]));
        }
        Remember(input);
        return output;
    }

private:
    enum { kWindow = 512, kSize = N + kWindow };

    void Remember(Value y) {
        history_[pos_] = Tap(y > 32767 ? 32767 : (y < -32768 ? -32768 : y));
        const uint64_t magnitude = y < 0 ? 0u - uint64_t(int64_t(y)) : uint64_t(int64_t(y));
        const uint64_t m = uint64_t(average_);
        int size;
        if (magnitude > 3 * m)
            size = 32;
        else if (magnitude > (4 * m) / 3)
            size = 16;
        else if (magnitude > 0)
            size = 8;
        else
            size = 0;
        steps_[pos_] = Tap(modern_chain::Sign31(y) < 0 ? size : -size);
        // average + trunc((|y| - average) / 16)
        const int64_t diff = int64_t(magnitude - m);
        average_ = int64_t(m + uint64_t(diff / 16));
        steps_[pos_ - 1] = Tap(steps_[pos_ - 1] >> 1);
        steps_[pos_ - 2] = Tap(steps_[pos_ - 2] >> 1);
        steps_[pos_ - 8] = Tap(steps_[pos_ - 8] >> 1);
        if (++pos_ == kSize) {
            for (int i = 0; i < N; ++i) {
                history_[i] = history_[kSize - N + i];
                steps_[i] = steps_[kSize - N + i];
            }
            pos_ = N;
        }
    }

    int pos_ = N;
    int64_t average_ = 0;
    alignas(32) Tap weights_[N];
    alignas(32) Tap history_[kSize];
    alignas(32) Tap steps_[kSize];
};

// The whole chain of one channel: value = P(residual, side).
template <class A>
class WideChain {
public:
    using State = typename A::State;
    using Value = typename A::Value;

    // `level` is the compression level; Valid() is false for an unknown one or without memory.
    explicit WideChain(int level) {
        const NNStageLadder ladder = NNStagesForLevel(level);
        const int count = ladder.count;
        if (count < 0) return;
        for (int i = 0; i < count; ++i) {
            stages_[i] = MakeStage(ladder.stages[i].order, ladder.stages[i].shift);
            if (!stages_[i]) return;
        }
        stageCount_ = count;
        valid_ = true;
        Reset();
    }
    bool Valid() const { return valid_; }

    void Reset() {
        for (int i = 0; i < stageCount_; ++i) stages_[i]->Reset();
        a_[0] = 360, a_[1] = 317, a_[2] = -109, a_[3] = 98;
        for (int i = 0; i < 5; ++i) b_[i] = 0, c_[i] = 0;
        for (int i = 0; i < 4; ++i) s_[i] = 0;
        q_ = 0;
        last_ = 0;
    }

    int32_t Decompress(Value residual, int32_t side) {
        using namespace modern_chain;
        Value x = residual;
        for (int i = 0; i < stageCount_; ++i) x = stages_[i]->Decompress(x);
        const State current = WrapAdd<State>(State(x), Stage2Prediction(side));
        Stage2Update(x, current);
        last_ = int32_t(WrapAdd<State>(current, Decay(State(last_))));
        return last_;
    }

    // residual = P^-1(value, side): stage 1, stage 2, then the NN stages in reverse order. The
    // stage-1 output is kept in the state's width, as the decoder's stage 2 sees it.
    Value Compress(int32_t value, int32_t side) {
        Value x = Deconstruct(value, side);
        for (int i = stageCount_ - 1; i >= 0; --i) x = stages_[i]->Compress(x);
        return x;
    }
    // The same in parts, for blocks: Compress(v, side) == r[i], where r[i] = Deconstruct(v,
    // side) and then StagesCompress ran over the block r (the NN stages depend on nothing but
    // the chain's own values).
    Value Deconstruct(int32_t value, int32_t side) {
        using namespace modern_chain;
        const State current = WrapSub<State>(State(value), Decay(State(last_)));
        last_ = value;
        const Value x = Value(WrapSub<State>(current, Stage2Prediction(side)));
        Stage2Update(x, current);
        return x;
    }
    void StagesCompress(Value* values, int count) {
        for (int i = stageCount_ - 1; i >= 0; --i) stages_[i]->CompressBlock(values, count);
    }

private:
    // Regressors of the value at hand, kept from the prediction for the update.
    State ra_[4], rb_[5];

    State Stage2Prediction(int32_t side) {
        using namespace modern_chain;
        using Sum = typename A::Sum;
        using SumS = typename std::make_signed<Sum>::type;
        ra_[0] = s_[0];
        ra_[1] = WrapSub(s_[0], s_[1]);
        ra_[2] = WrapSub(s_[1], s_[2]);
        ra_[3] = WrapSub(s_[2], s_[3]);
        Sum pa = 0;
        for (int i = 0; i < 4; ++i) pa += Sum(uint64_t(int64_t(a_[i])) * uint64_t(int64_t(ra_[i])));
        for (int i = 4; i > 0; --i) c_[i] = c_[i - 1];
        c_[0] = WrapSub(State(side), Decay(State(q_)));
        q_ = side;
        rb_[0] = c_[0];
        for (int j = 1; j < 5; ++j) rb_[j] = WrapSub(c_[j - 1], c_[j]);
        Sum pb = 0;
        for (int j = 0; j < 5; ++j) pb += Sum(uint64_t(int64_t(b_[j])) * uint64_t(int64_t(rb_[j])));
        return State(WrapAdd<SumS>(SumS(pa), SumS(pb) >> 1) >> 10);
    }
    // Sign-sign adaptation on the stage-2 input x, then `current` joins the past values.
    void Stage2Update(Value x, State current) {
        using namespace modern_chain;
        const int g = Sign(x);
        if (g != 0) {
            for (int i = 0; i < 4; ++i) a_[i] = WrapAdd<State>(a_[i], State(g * Sign31(ra_[i])));
            for (int j = 0; j < 5; ++j) b_[j] = WrapAdd<State>(b_[j], State(g * Sign31(rb_[j])));
        }
        s_[3] = s_[2], s_[2] = s_[1], s_[1] = s_[0], s_[0] = current;
    }

    static std::unique_ptr<WideNNStage<A>> MakeStage(int order, int shift) {
        switch (SelectedNNKernelSet()) {
            case NNKernelSet::kScalar:
                return MakeStageWith<ScalarNNKernels>(order, shift);
            case NNKernelSet::kSse2:
                return MakeStageWith<Sse2NNKernels>(order, shift);
            case NNKernelSet::kAvx2:
                return MakeStageWith<Avx2NNKernels>(order, shift);
            case NNKernelSet::kAvx512:
                return MakeStageWith<Avx512NNKernels>(order, shift);
        }
        return nullptr;
    }
    template <class K>
    static std::unique_ptr<WideNNStage<A>> MakeStageWith(int order, int shift) {
        return WithNNStage(order, shift, [](auto n, auto d) {
            return std::unique_ptr<WideNNStage<A>>(
                apealloc::New<WideNNStageImpl<A, decltype(n)::value, decltype(d)::value, K>>());
        });
    }

    bool valid_ = false;
    int stageCount_ = 0;
    std::unique_ptr<WideNNStage<A>> stages_[3];
    State a_[4], b_[5], s_[4], c_[5];
    int32_t q_ = 0;     // previous side input
    int32_t last_ = 0;  // previous stage-1 output
};
