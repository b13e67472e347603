// Kernels of the NN filter stage: the dot product of the 16-bit weights with the 16-bit
// history window, and the sign-step adaptation of the weights. The plain scalar versions here
// are the reference that any faster kernel set is tested against; a kernel set is a struct
// with the same static members, plugged into NNFilterImpl as a template parameter.
//
// Arithmetic: products of two 16-bit values are summed modulo 2^32 (unsigned accumulation, so
// that the wrap is defined); weight updates wrap modulo 2^16 (never saturate). The loops are
// written with compile-time lengths and no dependencies between lanes so that the compiler can
// vectorise them (16-bit lanes, widening multiply-add, wrapping adds).
#pragma once

#include <cstdint>

// The 64-bit sum of a SIMD kernel's products p of 32-bit taps: its lanes hold the sums of p
// modulo 2^32 and the exact sums of p >> 16, so that wrapped - (high << 16) is a lane's exact sum
// of p & 0xFFFF. Over at most 1280 products both totals across the lanes stay far inside 32
// bits (|sum of p >> 16| <= 1280 * 2^15, sum of p & 0xFFFF < 1280 * 2^16), so a kernel adds
// its lanes in vector registers and the sum is highTotal * 2^16 + lowTotal.
inline int64_t JoinProductSums(int32_t highTotal, uint32_t lowTotal) {
    return int64_t(highTotal) * 65536 + int64_t(lowTotal);
}

// The tails of a stage's window (the last 16 history values and steps) and its last 16
// weights, as the four values of a decoder group finish one after the other (see
// NNFilterImpl::DecompressGroup): taken from the stage, moved on value by value, put back. This
// form keeps them in arrays and works on them with the kernel set K; a set may keep them in
// registers instead (Avx2NNKernels::Tails).
template <class K>
class ArrayTails {
public:
    ArrayTails(const int16_t* tailH, const int16_t* tailE, const int16_t* weights) {
        for (int i = 0; i < 16; ++i) h_[i] = tailH[i], e_[i] = tailE[i], w_[i] = weights[i];
    }
    void Store(int16_t* tailH, int16_t* tailE, int16_t* weights) const {
        for (int i = 0; i < 16; ++i) tailH[i] = h_[i], tailE[i] = e_[i], weights[i] = w_[i];
    }
    // The last weight, before the pass adapts it.
    int16_t LastWeight() const { return w_[15]; }
    // The pass over the tails: the sum of the weights times the history values, then the
    // weights moved by the steps against `direction` (K::DotProductAdapt16Tail<16>).
    int32_t Pass(int direction) {
        return K::template DotProductAdapt16Tail<16>(w_, h_, e_, h_, e_, direction, h_, e_);
    }
    // K::PushTails; returns the step that leaves the tail for the arrays (lane 7, aged for the
    // last time).
    int16_t Push(int16_t newest, int16_t step, bool newRule) {
        K::PushTails(h_, newest, e_, step, newRule);
        return e_[7];
    }

private:
    alignas(32) int16_t h_[16];
    alignas(32) int16_t e_[16];
    alignas(32) int16_t w_[16];
};

struct ScalarNNKernels {
    using Tails = ArrayTails<ScalarNNKernels>;

    // Sum of w[i] * h[i] for i < N, modulo 2^32.
    template <int N>
    static int32_t DotProduct16(const int16_t* w, const int16_t* h) {
        uint32_t sum = 0;
        for (int i = 0; i < N; ++i) sum += static_cast<uint32_t>(int32_t(w[i]) * int32_t(h[i]));
        return static_cast<int32_t>(sum);
    }

    // w[i] -= e[i] when direction > 0, w[i] += e[i] when direction < 0, nothing when 0.
    template <int N>
    static void Adapt16(int16_t* w, const int16_t* e, int direction) {
        if (direction > 0) {
            for (int i = 0; i < N; ++i) w[i] = static_cast<int16_t>(uint16_t(w[i]) - uint16_t(e[i]));
        } else if (direction < 0) {
            for (int i = 0; i < N; ++i) w[i] = static_cast<int16_t>(uint16_t(w[i]) + uint16_t(e[i]));
        }
    }

    // DotProduct16 with the weights as they are, then Adapt16: one pass over the data.
    template <int N>
    static int32_t DotProductAdapt16(int16_t* w, const int16_t* h, const int16_t* e, int direction) {
        uint32_t sum = 0;
        if (direction > 0) {
            for (int i = 0; i < N; ++i) {
                sum += static_cast<uint32_t>(int32_t(w[i]) * int32_t(h[i]));
                w[i] = static_cast<int16_t>(uint16_t(w[i]) - uint16_t(e[i]));
            }
        } else if (direction < 0) {
            for (int i = 0; i < N; ++i) {
                sum += static_cast<uint32_t>(int32_t(w[i]) * int32_t(h[i]));
                w[i] = static_cast<int16_t>(uint16_t(w[i]) + uint16_t(e[i]));
            }
        } else {
            for (int i = 0; i < N; ++i) sum += static_cast<uint32_t>(int32_t(w[i]) * int32_t(h[i]));
        }
        return static_cast<int32_t>(sum);
    }
    // The decoder pass in its tail form: the first N - 16 values of the window come from h and
    // e, the last 16 from tailH and tailE, the copies of the window's end that a stage keeps
    // whole (see NNFilterImpl).
    // hOdd and eOdd hold the same windows as h and e (a second copy laid out 32 bytes further
    // on within the cache lines); a vector set may read the odd 16-value blocks from there.
    template <int N>
    static int32_t DotProductAdapt16Tail(int16_t* w, const int16_t* h, const int16_t* e, const int16_t* hOdd,
                                         const int16_t* eOdd, int direction, const int16_t* tailH,
                                         const int16_t* tailE) {
        static_assert(N >= 16, "the tail is 16 values");
        (void)hOdd, (void)eOdd;
        // Separate loops (dot product, then adaptation) so that each can be vectorised.
        const uint32_t sum =
            uint32_t(DotProduct16<N - 16>(w, h)) + uint32_t(DotProduct16<16>(w + N - 16, tailH));
        Adapt16<N - 16>(w, e, direction);
        Adapt16<16>(w + N - 16, tailE, direction);
        return static_cast<int32_t>(sum);
    }

    // Whether the stages of `order` taps keep the signed step rows for DotProductAdapt4 (see
    // there); this set does not.
    static constexpr bool UsesStepRows(int order) { return (void)order, false; }

    // Four consecutive decoder passes over the first M values of their windows: pass j reads
    // the window h + j (steps e + j), gives dots[j] with the weights as the passes before it
    // left them, then adapts them by directions[j]. hOdd / eOdd: as in DotProductAdapt16Tail,
    // for the four windows at once. stepRows[j]: for a set whose UsesStepRows says so, the
    // steps of pass j with its direction applied (the window's steps negated for a positive
    // direction, as they are for a negative one, zeros for none), to be added to the weights;
    // null otherwise.
    template <int M>
    static void DotProductAdapt4(int16_t* w, const int16_t* h, const int16_t* e, const int16_t* hOdd,
                                 const int16_t* eOdd, const int directions[4],
                                 const int16_t* const stepRows[4], int32_t dots[4]) {
        (void)hOdd, (void)eOdd, (void)stepRows;
        for (int j = 0; j < 4; ++j) {
            dots[j] = DotProduct16<M>(w, h + j);
            Adapt16<M>(w, e + j, directions[j]);
        }
    }

    // The encoder pass in its tail form: first the adaptation left over from the previous
    // value, on the first N - 16 weights with the previous window's steps (ePrev, one value
    // behind h), then the dot product of all N weights with the window, the last 16 values of
    // which come from tailH.
    template <int N>
    static int32_t DotProductPending16Tail(int16_t* w, const int16_t* h, const int16_t* hOdd,
                                           const int16_t* ePrev, const int16_t* ePrevOdd, int prevDirection,
                                           const int16_t* tailH) {
        static_assert(N >= 16, "the tail is 16 values");
        (void)hOdd, (void)ePrevOdd;
        Adapt16<N - 16>(w, ePrev, prevDirection);
        return static_cast<int32_t>(uint32_t(DotProduct16<N - 16>(w, h)) +
                                    uint32_t(DotProduct16<16>(w + N - 16, tailH)));
    }

    // Moves the tails on by one value. tailH holds the window's last 16 history values but for
    // the newest, whose lane (15) is 0: after the move `newest` (the value that was newest until
    // now) takes lane 14. tailE takes `step` in lane 15 and halves the older steps the rule
    // ages: lanes 14, 13 and 7 (the steps 1, 2 and 8 places back) with the newer rule, lanes 11
    // and 7 (4 and 8 places back) with the older one.
    static void PushTails(int16_t* tailH, int16_t newest, int16_t* tailE, int16_t step, bool newRule) {
        for (int i = 0; i < 15; ++i) tailH[i] = tailH[i + 1], tailE[i] = tailE[i + 1];
        tailH[14] = newest;
        tailH[15] = 0;
        tailE[15] = step;
        const int aged[3] = {newRule ? 14 : 11, newRule ? 13 : 7, 7};
        for (int k = 0; k < (newRule ? 3 : 2); ++k)
            tailE[aged[k]] = static_cast<int16_t>(tailE[aged[k]] >> 1);
    }

    // The stages of 32-bit streams: 32-bit weights over a history of values clipped to 16
    // bits, held in 32-bit lanes, as are the steps (values of 16 bits stored widened, so that
    // the vector sets multiply and add them straight from memory). Each product wraps at 32
    // bits and the products are summed in 64 bits (no overflow: at most 1280 of them). Then
    // the adaptation, Adapt32.
    template <int N>
    static int64_t DotProductAdapt32(int32_t* w, const int32_t* h, const int32_t* s) {
        int64_t sum = 0;
        for (int i = 0; i < N; ++i) sum += int32_t(uint32_t(w[i]) * uint32_t(h[i]));
        Adapt32<N>(w, s);
        return sum;
    }

    // w[i] += s[i] (modulo 2^32). The stage passes the steps with the sign of the adaptation
    // already applied (it keeps them negated as well, and zeros for no adaptation), so that
    // one add per vector serves every direction without a branch on the input's sign.
    template <int N>
    static void Adapt32(int32_t* w, const int32_t* s) {
        for (int i = 0; i < N; ++i) w[i] = int32_t(uint32_t(w[i]) + uint32_t(s[i]));
    }

    // The encoder's pass of the 32-bit taps: first the adaptation left over from the previous
    // value (Adapt32 of the first N - 16 weights with the previous window's signed steps
    // sPrev), then the sum of the products of all N weights with the window h, as in
    // DotProductAdapt32.
    template <int N>
    static int64_t DotProductPending32(int32_t* w, const int32_t* h, const int32_t* sPrev) {
        static_assert(N >= 16, "the last 16 weights adapt apart");
        Adapt32<N - 16>(w, sPrev);
        int64_t sum = 0;
        for (int i = 0; i < N; ++i) sum += int32_t(uint32_t(w[i]) * uint32_t(h[i]));
        return sum;
    }
};
