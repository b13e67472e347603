// AVX2 kernel set of the NN filter stage: the same members and the same results as
// ScalarNNKernels, sixteen 16-bit lanes at a time. Every member carries the avx2 target
// attribute, so this header can be included anywhere while the rest of the build stays
// SSE2-only; only call it after NNKernelSetSupported(NNKernelSet::kAvx2) (nn_kernel_select.h)
// said yes.
//
// The stages themselves are built with this set in nn_kernels_avx2.cpp, where the whole
// stage is compiled for AVX2 so that the kernels are inlined into it, and where this header
// is included inside an anonymous namespace (so it includes nothing that file does not
// include first).
//
// Arithmetic as in the SSE2 set: the widening multiply-add gives pair sums that are exact
// modulo 2^32, and the 16-bit adds and subtracts of the adaptation wrap modulo 2^16.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "codec/nn/nn_kernels.h"

#define APE_AVX2_TARGET __attribute__((target("avx2")))

struct Avx2NNKernels {
    static constexpr bool UsesStepRows(int order) { return (void)order, false; }

    template <int N>
    APE_AVX2_TARGET static int32_t DotProduct16(const int16_t* w, const int16_t* h) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
        int i = 0;
        // Two accumulators so that consecutive adds do not wait for each other.
        for (; i + 32 <= N; i += 32) {
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(Load(w + i), Load(h + i)));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(Load(w + i + 16), Load(h + i + 16)));
        }
        if (i < N) acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(Load(w + i), Load(h + i)));
        return Sum(_mm256_add_epi32(acc0, acc1));
    }

    template <int N>
    APE_AVX2_TARGET static void Adapt16(int16_t* w, const int16_t* e, int direction) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        // Direction 0 gives a sign of 0 and so a step of 0: no branch on it.
        const __m256i sign = _mm256_set1_epi16(int16_t(-direction));
        for (int i = 0; i < N; i += 16)
            Store(w + i, _mm256_add_epi16(Load(w + i), _mm256_sign_epi16(Load(e + i), sign)));
    }

    template <int N>
    APE_AVX2_TARGET static int32_t DotProductAdapt16(int16_t* w, const int16_t* h, const int16_t* e,
                                                     int direction) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        if (direction == 0) return DotProduct16<N>(w, h);
        // The step applied is e * sign(-direction): one sign instruction per vector, no branch
        // per sample on the direction.
        __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
        AccumulateAdapt(w, h, e, h, e, N, _mm256_set1_epi16(int16_t(-direction)), acc0, acc1);
        return Sum(_mm256_add_epi32(acc0, acc1));
    }

    template <int N>
    APE_AVX2_TARGET static int32_t DotProductAdapt16Tail(int16_t* w, const int16_t* h, const int16_t* e,
                                                         const int16_t* hOdd, const int16_t* eOdd,
                                                         int direction, const int16_t* tailH,
                                                         const int16_t* tailE) {
        static_assert(N >= 16 && N % 16 == 0, "the stage orders are multiples of 16");
        constexpr int M = N - 16;  // values read from the arrays; the last 16 from the tails
        // Direction 0 gives a sign of 0 and so a step of 0: one path for all three, with no
        // branch on the input's sign.
        const __m256i sign = _mm256_set1_epi16(int16_t(-direction));
        __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
        AccumulateAdapt(w, h, e, hOdd, eOdd, M, sign, acc0, acc1);
        const __m256i wt = Load(w + M);
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(wt, Load(tailH)));
        Store(w + M, _mm256_add_epi16(wt, _mm256_sign_epi16(Load(tailE), sign)));
        return Sum(_mm256_add_epi32(acc0, acc1));
    }

    // Weights loaded and stored once for four passes: 9 loads and 1 store per 16 weights and
    // four values, against 12 and 4 for four single passes. The four windows start within
    // the same 8 values, so one choice of copy for the even and odd vectors serves them all.
    template <int M>
    APE_AVX2_TARGET static void DotProductAdapt4(int16_t* w, const int16_t* h, const int16_t* e,
                                                 const int16_t* hOdd, const int16_t* eOdd,
                                                 const int directions[4], const int16_t* const*,
                                                 int32_t dots[4]) {
        static_assert(M > 0 && M % 16 == 0, "the stage orders are multiples of 16");
        int16_t* __restrict wr = w;
        const __m256i s0 = _mm256_set1_epi16(int16_t(-directions[0]));
        const __m256i s1 = _mm256_set1_epi16(int16_t(-directions[1]));
        const __m256i s2 = _mm256_set1_epi16(int16_t(-directions[2]));
        const __m256i s3 = _mm256_set1_epi16(int16_t(-directions[3]));
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        auto block = [&](int i, const int16_t* __restrict hb, const int16_t* __restrict eb) APE_AVX2_TARGET
            __attribute__((always_inline)) {
            __m256i v = Load(wr + i);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(v, Load(hb + i)));
            v = _mm256_add_epi16(v, _mm256_sign_epi16(Load(eb + i), s0));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(v, Load(hb + i + 1)));
            v = _mm256_add_epi16(v, _mm256_sign_epi16(Load(eb + i + 1), s1));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(v, Load(hb + i + 2)));
            v = _mm256_add_epi16(v, _mm256_sign_epi16(Load(eb + i + 2), s2));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(v, Load(hb + i + 3)));
            v = _mm256_add_epi16(v, _mm256_sign_epi16(Load(eb + i + 3), s3));
            Store(wr + i, v);
            PinSums(a0, a1, a2, a3);
        };
        int i = 0;
        for (; i + 32 <= M; i += 32) {
            block(i, h, e);
            block(i + 16, hOdd, eOdd);
        }
        if (i < M) block(i, h, e);
        // The four sums at once: pairwise adds leave lane j of the low half with sum j.
        const __m256i q = _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_hadd_epi32(a2, a3));
        const __m128i r = _mm_add_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dots), r);
    }

    template <int N>
    APE_AVX2_TARGET static int32_t DotProductPending16Tail(int16_t* w, const int16_t* h, const int16_t* hOdd,
                                                           const int16_t* ePrev, const int16_t* ePrevOdd,
                                                           int prevDirection, const int16_t* tailH) {
        static_assert(N >= 16 && N % 16 == 0, "the stage orders are multiples of 16");
        constexpr int M = N - 16;
        int16_t* __restrict wr = w;
        const int16_t* __restrict hr = h;
        const int16_t* __restrict er = ePrev;
        const int16_t* __restrict ho = hOdd;
        const int16_t* __restrict eo = ePrevOdd;
        const __m256i sign = _mm256_set1_epi16(int16_t(-prevDirection));
        __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
        int i = 0;
        for (; i + 32 <= M; i += 32) {
            const __m256i w0 = _mm256_add_epi16(Load(wr + i), _mm256_sign_epi16(Load(er + i), sign));
            const __m256i w1 =
                _mm256_add_epi16(Load(wr + i + 16), _mm256_sign_epi16(Load(eo + i + 16), sign));
            Store(wr + i, w0);
            Store(wr + i + 16, w1);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(w0, Load(hr + i)));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(w1, Load(ho + i + 16)));
        }
        if (i < M) {
            const __m256i w0 = _mm256_add_epi16(Load(wr + i), _mm256_sign_epi16(Load(er + i), sign));
            Store(wr + i, w0);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(w0, Load(hr + i)));
        }
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(Load(wr + M), Load(tailH)));
        return Sum(_mm256_add_epi32(acc0, acc1));
    }

    // ArrayTails in registers: from one value of a group to the next the tails and the last
    // weights stay in vectors, where the arrays would put a store and a load (and their
    // forwarding time) between each value's output and the pass two values on.
    class Tails {
    public:
        APE_AVX2_TARGET __attribute__((always_inline))
        Tails(const int16_t* tailH, const int16_t* tailE, const int16_t* weights)
            : h_(Load(tailH)), e_(Load(tailE)), w_(Load(weights)) {}
        APE_AVX2_TARGET __attribute__((always_inline)) void Store(int16_t* tailH, int16_t* tailE,
                                                                  int16_t* weights) const {
            Avx2NNKernels::Store(tailH, h_), Avx2NNKernels::Store(tailE, e_),
                Avx2NNKernels::Store(weights, w_);
        }
        APE_AVX2_TARGET __attribute__((always_inline)) int16_t LastWeight() const {
            return int16_t(_mm256_extract_epi16(w_, 15));
        }
        APE_AVX2_TARGET __attribute__((always_inline)) int32_t Pass(int direction) {
            const int32_t sum = Sum(_mm256_madd_epi16(w_, h_));
            w_ = _mm256_add_epi16(w_, _mm256_sign_epi16(e_, _mm256_set1_epi16(int16_t(-direction))));
            return sum;
        }
        APE_AVX2_TARGET __attribute__((always_inline)) int16_t Push(int16_t newest, int16_t step,
                                                                    bool newRule) {
            h_ = _mm256_insert_epi16(ShiftDown(h_), newest, 14);
            e_ = AgeSteps(_mm256_insert_epi16(ShiftDown(e_), step, 15), newRule);
            return int16_t(_mm256_extract_epi16(e_, 7));
        }

    private:
        __m256i h_, e_, w_;
    };

    // See ScalarNNKernels::PushTails. Each tail is loaded and stored as one vector, so the next
    // sample's load takes it straight from the store.
    APE_AVX2_TARGET static void PushTails(int16_t* tailH, int16_t newest, int16_t* tailE, int16_t step,
                                          bool newRule) {
        Store(tailH, _mm256_insert_epi16(ShiftDown(Load(tailH)), newest, 14));
        Store(tailE, AgeSteps(_mm256_insert_epi16(ShiftDown(Load(tailE)), step, 15), newRule));
    }

    // See ScalarNNKernels::DotProductAdapt32: eight 32-bit products at a time (the low halves
    // of the multiply), summed as Sums32 says.
    template <int N>
    APE_AVX2_TARGET static int64_t DotProductAdapt32(int32_t* w, const int32_t* h, const int32_t* s) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        int32_t* __restrict wr = w;
        const int32_t* __restrict hr = h;
        const int32_t* __restrict sr = s;
        Sums32 sums = ZeroSums32();
        for (int i = 0; i < N; i += 16) {
            __m256i a0 = Load32(wr + i), a1 = Load32(wr + i + 8);
            Pin(a0, a1);  // held in registers: left alone, GCC reads the weights again for the add
            Accumulate32(sums, _mm256_mullo_epi32(a0, Load32(hr + i)),
                         _mm256_mullo_epi32(a1, Load32(hr + i + 8)));
            Store32(wr + i, _mm256_add_epi32(a0, Load32(sr + i)));
            Store32(wr + i + 8, _mm256_add_epi32(a1, Load32(sr + i + 8)));
        }
        return Join32(sums);
    }

    // See ScalarNNKernels::Adapt32.
    template <int N>
    APE_AVX2_TARGET static void Adapt32(int32_t* w, const int32_t* s) {
        static_assert(N > 0 && N % 8 == 0, "whole vectors");
        for (int i = 0; i < N; i += 8) Store32(w + i, _mm256_add_epi32(Load32(w + i), Load32(s + i)));
    }

    // See ScalarNNKernels::DotProductPending32: the pending adaptation and the products in one
    // sweep over the weights.
    template <int N>
    APE_AVX2_TARGET static int64_t DotProductPending32(int32_t* w, const int32_t* h, const int32_t* sPrev) {
        static_assert(N >= 16 && N % 16 == 0, "the stage orders are multiples of 16");
        int32_t* __restrict wr = w;
        const int32_t* __restrict hr = h;
        const int32_t* __restrict sr = sPrev;
        Sums32 sums = ZeroSums32();
        for (int i = 0; i < N - 16; i += 16) {
            const __m256i a0 = _mm256_add_epi32(Load32(wr + i), Load32(sr + i));
            const __m256i a1 = _mm256_add_epi32(Load32(wr + i + 8), Load32(sr + i + 8));
            Store32(wr + i, a0);
            Store32(wr + i + 8, a1);
            Accumulate32(sums, _mm256_mullo_epi32(a0, Load32(hr + i)),
                         _mm256_mullo_epi32(a1, Load32(hr + i + 8)));
        }
        Accumulate32(sums, _mm256_mullo_epi32(Load32(wr + N - 16), Load32(hr + N - 16)),
                     _mm256_mullo_epi32(Load32(wr + N - 8), Load32(hr + N - 8)));
        return Join32(sums);
    }

private:
    // The sums of 32-bit products: per lane the sum of the products modulo 2^32 and the exact
    // sum of their upper halves (see JoinProductSums), in two sets so that consecutive adds do
    // not wait for each other.
    struct Sums32 {
        __m256i wrapped0, high0, wrapped1, high1;
    };
    APE_AVX2_TARGET __attribute__((always_inline)) static Sums32 ZeroSums32() {
        const __m256i zero = _mm256_setzero_si256();
        return {zero, zero, zero, zero};
    }
    APE_AVX2_TARGET __attribute__((always_inline)) static void Accumulate32(Sums32& s, __m256i p0,
                                                                            __m256i p1) {
        s.wrapped0 = _mm256_add_epi32(s.wrapped0, p0);
        s.high0 = _mm256_add_epi32(s.high0, _mm256_srai_epi32(p0, 16));
        s.wrapped1 = _mm256_add_epi32(s.wrapped1, p1);
        s.high1 = _mm256_add_epi32(s.high1, _mm256_srai_epi32(p1, 16));
    }
    APE_AVX2_TARGET __attribute__((always_inline)) static int64_t Join32(const Sums32& s) {
        const __m256i high = _mm256_add_epi32(s.high0, s.high1);
        const __m256i low =
            _mm256_sub_epi32(_mm256_add_epi32(s.wrapped0, s.wrapped1), _mm256_slli_epi32(high, 16));
        return JoinProductSums(Sum(high), uint32_t(Sum(low)));
    }

    // Adds the products of the weights w (as they are) and the window h over n values (a
    // multiple of 16) to the accumulators, and stores w moved by e * sign. Vectors 0, 2, 4, ...
    // come from h / e, vectors 1, 3, 5, ... from hOdd / eOdd (the same window in the other
    // copy, or h / e again).
    APE_AVX2_TARGET __attribute__((always_inline)) static void AccumulateAdapt(
        int16_t* w, const int16_t* h, const int16_t* e, const int16_t* hOdd, const int16_t* eOdd, int n,
        __m256i sign, __m256i& acc0, __m256i& acc1) {
        int16_t* __restrict wr = w;
        const int16_t* __restrict hr = h;
        const int16_t* __restrict er = e;
        const int16_t* __restrict ho = hOdd;
        const int16_t* __restrict eo = eOdd;
        int i = 0;
        for (; i + 32 <= n; i += 32) {
            // Every load before the stores (see the SSE2 set). The empty asm keeps the weights
            // in registers: left alone, the compiler loads them a second time for the add.
            __m256i w0 = Load(wr + i), w1 = Load(wr + i + 16);
            Pin(w0, w1);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(w0, Load(hr + i)));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(w1, Load(ho + i + 16)));
            Store(wr + i, _mm256_add_epi16(w0, _mm256_sign_epi16(Load(er + i), sign)));
            Store(wr + i + 16, _mm256_add_epi16(w1, _mm256_sign_epi16(Load(eo + i + 16), sign)));
        }
        if (i < n) {
            const __m256i w0 = Load(wr + i);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(w0, Load(hr + i)));
            Store(wr + i, _mm256_add_epi16(w0, _mm256_sign_epi16(Load(er + i), sign)));
        }
    }

    // The steps tail after the move, with the lanes the rule ages halved (see PushTails).
    APE_AVX2_TARGET static __m256i AgeSteps(__m256i e, bool newRule) {
        const __m256i aged = newRule ? _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, -1, 0)
                                     : _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, 0);
        return _mm256_blendv_epi8(e, _mm256_srai_epi16(e, 1), aged);
    }
    // Lane i takes lane i + 1; lane 15 becomes 0.
    APE_AVX2_TARGET static __m256i ShiftDown(__m256i v) {
        return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 2);
    }
    APE_AVX2_TARGET static __m256i Load32(const int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    APE_AVX2_TARGET static void Store32(int32_t* p, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    APE_AVX2_TARGET static __m256i Load(const int16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    APE_AVX2_TARGET static void Store(int16_t* p, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }

    APE_AVX2_TARGET static void Pin(__m256i& a, __m256i& b) { __asm__("" : "+x"(a), "+x"(b)); }
    // The four sums of a group pass held in registers in 32-bit builds: with eight vector
    // registers GCC otherwise keeps two of them on the stack, a store and a load on each one's
    // chain from one block to the next, and reads the four directions from memory instead
    // (an operand of the sign instruction, which costs nothing more).
    APE_AVX2_TARGET static void PinSums(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
#if defined(__i386__)
        __asm__("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
#else
        (void)a, (void)b, (void)c, (void)d;
#endif
    }

    // Sum of the eight 32-bit lanes, wrapping.
    APE_AVX2_TARGET static int32_t Sum(__m256i v) {
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(s);
    }
};
