// The NN filter stages of 16-bit taps (NNFilterImpl) and what every stage implementation
// shares: the encoder's block loops, the adaptation rule and the window bookkeeping
// (nn_rule). Instantiated once per kernel set: the scalar and SSE2 sets in
// nn_kernel_select.cpp, the AVX2 and AVX-512 sets in their own files, where this header is
// included inside an anonymous namespace so that nothing compiled there for the set's
// instruction set is shared with the rest of the program; such a file includes every header
// named here before this one (see nn_kernels_avx2.cpp).
#pragma once

#include <cstdint>
#include <type_traits>

#include "codec/base/wrapping_math.h"
#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_kernels.h"
#include "codec/nn/nn_stages.h"

// What every stage implementation shares: the encoder's block loops (one stage alone, or with
// the other channel's twin of the same kind value by value in turn) and the shape. Impl is the
// stage class; its Compress is called directly, not through the interface.
template <class Impl, class V, int N, int D>
class NNStageCommon : public NNStage<V> {
public:
    void CompressBlock(V* values, int count) override {
        Impl& self = static_cast<Impl&>(*this);
        for (int i = 0; i < count; ++i) values[i] = self.Impl::Compress(values[i]);
    }
    void CompressBlockWith(NNStage<V>& twin, V* values, V* twinValues, int count) override {
        Impl* other = dynamic_cast<Impl*>(&twin);
        if (!other) {
            CompressBlock(values, count);
            twin.CompressBlock(twinValues, count);
            return;
        }
        Impl& self = static_cast<Impl&>(*this);
        for (int i = 0; i < count; ++i) {
            values[i] = self.Impl::Compress(values[i]);
            twinValues[i] = other->Impl::Compress(twinValues[i]);
        }
    }
    int Order() const override { return N; }
    int Shift() const override { return D; }
};

// The adaptation rule and the window bookkeeping, for every tap width.
namespace nn_rule {
// The size of the step of a new output of magnitude a against the running average m (newer
// rule): 32 above 3m, 16 above 4m/3, 8 above 0, else 0. The bounds nest (m >= 0), so the size
// is a sum of comparisons instead of a chain of unpredictable branches; |y| > floor(4m / 3) is
// 3|y| > 4m for integers. U is the unsigned width the caller knows a and m to fit.
template <class U>
inline int StepSize(U a, U m) {
    return 8 * (a > 0) + 8 * (3 * a > 4 * m) + 16 * (a > 3 * m);
}
// The running average after an output of magnitude a: m + trunc((a - m) / 16).
template <class U>
inline U NextAverage(U m, U a) {
    using S = typename std::make_signed<U>::type;
    return U(m + U(S(U(a - m)) / 16));
}
// The step of an output: +size when it counts as negative, else -size (size is 0 for 0).
inline int SignedStep(int size, bool negative) {
    const int flip = int(negative) - 1;  // 0 or all ones, without a branch
    return (size ^ flip) - flip;
}
// The step of an output under the original rule: 4 against its sign.
template <class V>
inline int OriginalStep(V y) {
    return 4 * (int(y < 0) - int(y > 0));
}
// The steps this many places back that a new output halves, under each rule.
constexpr int kAgedNewer[3] = {1, 2, 8};
constexpr int kAgedOriginal[2] = {4, 8};
// The history value of an output: clipped to 16 bits.
template <class V>
inline int16_t Clip16(V y) {
    return static_cast<int16_t>(y > 32767 ? 32767 : (y < -32768 ? -32768 : y));
}
// The history lives in a sliding buffer of kSize = N + window entries: the window is the N
// entries before the position; when the buffer is full its last N entries move to the front.
template <int N, int Size, class T>
inline void SlideWindow(T* values) {
    for (int i = 0; i < N; ++i) values[i] = values[Size - N + i];
}
}  // namespace nn_rule

// The stage of 16-bit taps for one (order, shift) pair, one kernel set and one rounding.
template <int N, int D, class Kernels = ScalarNNKernels, NNRounding Rounding = NNRounding::k32>
class NNFilterImpl final : public NNStageCommon<NNFilterImpl<N, D, Kernels, Rounding>, int32_t, N, D> {
public:
    explicit NNFilterImpl(NNAdaptation rule) : newRule_(rule == NNAdaptation::kFrom3980) { Reset(); }

    void Reset() override {
        for (int i = 0; i < N; ++i) weights_[i] = 0;
        for (int i = 0; i < N; ++i) history_[i] = 0, steps_[i] = 0;
        for (int i = 0; i < N; ++i) historyB_[kShiftB + i] = 0, stepsB_[kShiftB + i] = 0;
        if constexpr (kStepRows)
            for (int i = 0; i < N; ++i) negatedSteps_[i] = 0;
        for (int i = 0; i < 16; ++i) tailH_[i] = 0, tailE_[i] = 0;
        newest_ = 0;
        pendingSign_ = 0;
        pos_ = N;
        average_ = 0;
    }

    // The pass reads the window's end from the tails, and the newest history value enters as
    // one scalar product with the last weight (taken before the pass adapts it): the next
    // output then waits only for that product, not for the newest value to travel through
    // memory and a whole vector sum.
    __attribute__((always_inline)) int Decompress(int input) override {
        if (pendingSign_ != 0) FlushPending(steps_ + pos_ - 1 - N);
        const int32_t last = weights_[N - 1];
        const Window window = WindowAt(pos_ - N);
        const int32_t dot = Kernels::template DotProductAdapt16Tail<N>(
            weights_, window.h, window.e, window.hOdd, window.eOdd, Sign(input), tailH_, tailE_);
        const int32_t output =
            WrapAdd(input, Rounded(WrapAdd(dot, int32_t(uint32_t(last) * uint32_t(newest_)))));
        Remember(output);
        return output;
    }

    // The encoder cannot fuse the adaptation into the pass as the decoder does (its sign is
    // that of the output the pass computes), so the adaptation of the first N - 16 weights is
    // left pending and done in the next value's pass; the last 16 are adapted at once, since
    // Remember ages their steps.
    __attribute__((always_inline)) int Compress(int input) override {
        constexpr int M = N - 16;
        const Window window = WindowAt(pos_ - N);
        const Window previous = WindowAt(pos_ > N ? pos_ - 1 - N : 0);  // pending is 0 at pos_ N
        const int32_t dot = Kernels::template DotProductPending16Tail<N>(
            weights_, window.h, window.hOdd, previous.e, previous.eOdd, pendingSign_, tailH_);
        const int32_t last = weights_[N - 1];
        const int32_t output =
            WrapSub(input, Rounded(WrapAdd(dot, int32_t(uint32_t(last) * uint32_t(newest_)))));
        const int sign = Sign(output);
        Kernels::template Adapt16<16>(weights_ + M, tailE_, sign);
        pendingSign_ = M > 0 ? sign : 0;
        Remember(input);
        return output;
    }

    // Groups of four values share one pass over the first N - 16 weights (their windows
    // there hold only values older than the group); each value then finishes alone with the
    // last 16 weights, from the tails, as in Decompress. Groups start at window starts that
    // are multiples of 4 and never straddle the move of the history buffer.
    void DecompressBlock(int32_t* values, int count) override {
        int i = 0;
        if constexpr (N >= kLongNNStageOrder) {
            while (i < count && pendingSign_ == 0) {
                if (count - i >= 4 && pos_ % 4 == 0 && pos_ + 4 <= kSize) {
                    DecompressGroup(values + i);
                    i += 4;
                } else if (count - i >= 4) {
                    values[i] = NNFilterImpl::Decompress(values[i]);
                    ++i;
                } else {
                    break;
                }
            }
        }
        for (; i < count; ++i) values[i] = NNFilterImpl::Decompress(values[i]);
    }

private:
    // The history lives in a sliding buffer: the window is the N entries before pos_; when the
    // buffer is full the last N entries move to the front. The passes read the last 16 values
    // of the window from the tails; the arrays lag behind (the steps by 8 values).
    enum { kWindow = 512, kSize = N + kWindow };

    static int Sign(int32_t v) { return (v > 0) - (v < 0); }

    __attribute__((always_inline)) void DecompressGroup(int32_t* v) {
        constexpr int M = N - 16;
        const int directions[4] = {Sign(v[0]), Sign(v[1]), Sign(v[2]), Sign(v[3])};
        int32_t dots[4];
        const Window window = WindowAt(pos_ - N);
        const int16_t* rows[4] = {};
        if constexpr (kStepRows) {
            // What pass j adds to the weights: -e for a positive direction, e for a negative
            // one, nothing for none.
            const int16_t* const byDirection[3] = {steps_ + pos_ - N, kNoSteps + pos_ - N,
                                                   negatedSteps_ + pos_ - N};
            for (int j = 0; j < 4; ++j) rows[j] = byDirection[directions[j] + 1] + j;
        }
        Kernels::template DotProductAdapt4<M>(weights_, window.h, window.e, window.hOdd, window.eOdd,
                                              directions, rows, dots);
        // The four values finish one after the other with the tails and the last 16 weights
        // (as the value before left them) in the kernel set's Tails, which may keep them in
        // registers throughout.
        typename Kernels::Tails tails(tailH_, tailE_, weights_ + M);
        for (int j = 0; j < 4; ++j) {
            const int32_t last = tails.LastWeight();
            const int32_t tail = tails.Pass(directions[j]);
            const int32_t dot = WrapAdd(WrapAdd(dots[j], tail), int32_t(uint32_t(last) * uint32_t(newest_)));
            const int32_t output = WrapAdd(v[j], Rounded(dot));
            RememberWith(
                output, [&tails, this ](int16_t newest, int16_t step)
                            __attribute__((always_inline)) { return tails.Push(newest, step, newRule_); });
            v[j] = output;
        }
        tails.Store(tailH_, tailE_, weights_ + M);
    }

    // The history and the steps are kept twice, the second copy 32 bytes further on within
    // its cache lines. A 32-byte vector of a window that starts between two 32-byte marks
    // spans two cache lines in one copy and just one in the other; the passes read the even
    // vectors of a window from one copy and the odd ones from the other, so that none of
    // their loads spans two lines (such a load costs twice).
    struct Window {
        const int16_t* h;  // vectors 0, 2, 4, ... of the window
        const int16_t* e;
        const int16_t* hOdd;  // the same window in the other copy, for vectors 1, 3, 5, ...
        const int16_t* eOdd;
    };
    Window WindowAt(int start) const {
        const int16_t* a = history_ + start;
        const int16_t* b = historyB_ + kShiftB + start;
        const int16_t* ea = steps_ + start;
        const int16_t* eb = stepsB_ + kShiftB + start;
        // Within the first 32 bytes of a cache line in the first copy: its even vectors stay
        // in one line (so do those of the windows up to 8 values further on, see
        // DecompressGroup).
        if (((unsigned(start) * 2u) & 63u) < 32u) return {a, ea, b, eb};
        return {b, eb, a, ea};
    }

    // The encoder's pending adaptation of the first N - 16 weights, with the steps of the
    // window that starts at `e`.
    void FlushPending(const int16_t* e) {
        if constexpr (N > 16) Kernels::template Adapt16<N - 16>(weights_, e, pendingSign_);
        pendingSign_ = 0;
    }
    // (dot + 2^(D-1)) >> D with the sum wrapping at 32 bits before the arithmetic shift, or
    // formed in 64 bits.
    static int32_t Rounded(int32_t dot) {
        if constexpr (Rounding == NNRounding::k64)
            return int32_t((int64_t(dot) + (int64_t(1) << (D - 1))) >> D);
        return WrapAdd(dot, int32_t(1) << (D - 1)) >> D;
    }

    // Stores the stage output y: clipped history value, its adaptation step, the running
    // average, and the ageing of the older steps (in the tails).
    __attribute__((always_inline)) void Remember(int32_t y) {
        RememberWith(
            y, [this](int16_t newest, int16_t step) __attribute__((always_inline)) {
                Kernels::PushTails(tailH_, newest, tailE_, step, newRule_);
                return tailE_[7];
            });
    }
    // The same with the tails moved on by push(newest, step), which returns the step that
    // leaves them for the arrays: the stage's own tails, or a group's Tails.
    template <class Push>
    __attribute__((always_inline)) void RememberWith(int32_t y, Push push) {
        const int16_t clipped = nn_rule::Clip16(y);
        // The arrays take each value once: the history value now, the step once it has aged
        // for the last time (8 places back). A pass reads them from the arrays only 9 or more
        // values later, when the narrow stores are long done.
        history_[pos_] = clipped;
        historyB_[kShiftB + pos_] = clipped;
        // |y| from arithmetic: a branch on the sign of y is a coin toss for the predictor.
        const uint32_t negative = uint32_t(y >> 31);
        const uint32_t magnitude = (uint32_t(y) ^ negative) - negative;
        int16_t step;
        if (newRule_) {
            // The average stays between 0 and the largest |y| so far (at most 2^31). Below
            // 2^30 the rule fits 32-bit arithmetic, which the 32-bit build does in single
            // instructions; the 64-bit form covers the rest.
            const uint32_t m = average_, a = magnitude;
            int size;
            if ((a | m) < (1u << 30)) {
                size = nn_rule::StepSize<uint32_t>(a, m);
                average_ = nn_rule::NextAverage<uint32_t>(m, a);
            } else {
                size = nn_rule::StepSize<uint64_t>(a, m);
                average_ = uint32_t(nn_rule::NextAverage<uint64_t>(m, a));
            }
            step = static_cast<int16_t>(nn_rule::SignedStep(size, negative != 0));
        } else {
            step = static_cast<int16_t>(nn_rule::OriginalStep(y));
        }
        // The tails age the steps the rule names (nn_rule::kAgedNewer / kAgedOriginal).
        const int16_t leaving = push(static_cast<int16_t>(newest_), step);
        steps_[pos_ - 8] = leaving;
        stepsB_[kShiftB + pos_ - 8] = leaving;
        if constexpr (kStepRows) negatedSteps_[pos_ - 8] = static_cast<int16_t>(-int(leaving));
        newest_ = clipped;
        // The pending adaptation reads the window before the move: do it now.
        if (pos_ + 1 == kSize && pendingSign_ != 0) FlushPending(steps_ + pos_ - N);
        if (++pos_ == kSize) {
            nn_rule::SlideWindow<N, kSize>(history_);
            nn_rule::SlideWindow<N, kSize>(steps_);
            nn_rule::SlideWindow<N, kSize>(historyB_ + kShiftB);
            nn_rule::SlideWindow<N, kSize>(stepsB_ + kShiftB);
            if constexpr (kStepRows) nn_rule::SlideWindow<N, kSize>(negatedSteps_);
            pos_ = N;
        }
    }

    const bool newRule_;
    int pos_ = N;
    uint32_t average_ = 0;  // 0 ... 2^31
    // On a cache line's start, so that a 512-bit vector of them lies within one line.
    alignas(64) int16_t weights_[N];
    enum { kShiftB = 16 };  // 32 bytes: the second copy's offset within its cache lines
    // Room past each array's end: the 512-bit kernels' aligned loads read up to 64 values past
    // a window's end.
    enum { kPad = 64 };
    alignas(64) int16_t history_[kSize + kPad];
    alignas(64) int16_t steps_[kSize + kPad];
    alignas(64) int16_t historyB_[kShiftB + kSize + kPad];
    alignas(64) int16_t stepsB_[kShiftB + kSize + kPad];
    // For a kernel set that asks for them (Kernels::UsesStepRows), the steps negated, and a row
    // of zeros, so that a decoder group's passes take their signed steps by address (see
    // DecompressGroup): the rows of the two directions and of none.
    static constexpr bool kStepRows = Kernels::UsesStepRows(N);
    alignas(64) int16_t negatedSteps_[kStepRows ? kSize + kPad : 1];
    alignas(64) static constexpr int16_t kNoSteps[kStepRows ? kSize + kPad : 1] = {};
    // Whole-vector copies of the window's end (see Kernels::PushTails), so that the pass never
    // reads a value just stored alone into the arrays, and the newest history value.
    alignas(32) int16_t tailH_[16];
    alignas(32) int16_t tailE_[16];
    int32_t newest_ = 0;
    int pendingSign_ = 0;  // sign of the encoder's adaptation still to be done (see Compress)
};
