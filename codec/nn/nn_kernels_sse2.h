// SSE2 kernel set of the NN filter stage: the same members and the same results as
// ScalarNNKernels, eight 16-bit lanes at a time. SSE2 is the baseline of every build (the
// 32-bit library is compiled with -msse2), so this set needs no run-time check.
//
// The dot product uses the widening multiply-add (pairs of 16x16-bit products summed into
// 32-bit lanes). Its only overflow, two pairs of -32768 * -32768, gives 2^31, which wraps to
// -2^31: the same value modulo 2^32, which is all the stage keeps of the sum. The weight
// updates are plain 16-bit adds and subtracts, which wrap modulo 2^16 as the format requires.
//
// The history window starts at any 16-bit position (it slides by one value per sample), so
// every load is unaligned; on current processors that costs nothing when the data happens to
// be aligned.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "codec/nn/nn_kernels.h"

struct Sse2NNKernels {
    using Tails = ArrayTails<Sse2NNKernels>;
    static constexpr bool UsesStepRows(int order) { return (void)order, false; }

    template <int N>
    static int32_t DotProduct16(const int16_t* w, const int16_t* h) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
        Accumulate(w, h, N, acc0, acc1);
        return Sum(_mm_add_epi32(acc0, acc1));
    }

    template <int N>
    static void Adapt16(int16_t* w, const int16_t* e, int direction) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        if (direction == 0) return;
        const __m128i flip = Flip(direction);
        for (int i = 0; i < N; i += 8) Store(w + i, _mm_add_epi16(Load(w + i), Signed(Load(e + i), flip)));
    }

    template <int N>
    static int32_t DotProductAdapt16(int16_t* w, const int16_t* h, const int16_t* e, int direction) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        if (direction == 0) return DotProduct16<N>(w, h);
        __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
        AccumulateAdapt(w, h, e, N, Flip(direction), acc0, acc1);
        return Sum(_mm_add_epi32(acc0, acc1));
    }

    // The odd-vector copies (see ScalarNNKernels) go unused: a 16-byte load spans two cache
    // lines for about one load in four.
    template <int N>
    static int32_t DotProductAdapt16Tail(int16_t* w, const int16_t* h, const int16_t* e, const int16_t*,
                                         const int16_t*, int direction, const int16_t* tailH,
                                         const int16_t* tailE) {
        static_assert(N >= 16 && N % 16 == 0, "the stage orders are multiples of 16");
        constexpr int M = N - 16;  // values read from the arrays; the last 16 from the tails
        __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
        if (direction == 0) {
            Accumulate(w, h, M, acc0, acc1);
            Accumulate(w + M, tailH, 16, acc0, acc1);
        } else {
            const __m128i flip = Flip(direction);
            AccumulateAdapt(w, h, e, M, flip, acc0, acc1);
            AccumulateAdapt(w + M, tailH, tailE, 16, flip, acc0, acc1);
        }
        return Sum(_mm_add_epi32(acc0, acc1));
    }

    // See ScalarNNKernels::DotProductAdapt4: the weights loaded and stored once for four
    // passes. A direction of 0 masks its steps to 0.
    template <int M>
    static void DotProductAdapt4(int16_t* w, const int16_t* h, const int16_t* e, const int16_t*,
                                 const int16_t*, const int directions[4], const int16_t* const*,
                                 int32_t dots[4]) {
        static_assert(M > 0 && M % 16 == 0, "the stage orders are multiples of 16");
        __m128i flip[4], keep[4], acc[4];
        for (int j = 0; j < 4; ++j) {
            flip[j] = Flip(directions[j]);
            keep[j] = _mm_set1_epi16(directions[j] != 0 ? -1 : 0);
            acc[j] = _mm_setzero_si128();
        }
        for (int i = 0; i < M; i += 8) {
            __m128i v = Load(w + i);
            for (int j = 0; j < 4; ++j) {
                acc[j] = _mm_add_epi32(acc[j], _mm_madd_epi16(v, Load(h + i + j)));
                v = _mm_add_epi16(v, _mm_and_si128(Signed(Load(e + i + j), flip[j]), keep[j]));
            }
            Store(w + i, v);
        }
        for (int j = 0; j < 4; ++j) dots[j] = Sum(acc[j]);
    }

    template <int N>
    static int32_t DotProductPending16Tail(int16_t* w, const int16_t* h, const int16_t*, const int16_t* ePrev,
                                           const int16_t*, int prevDirection, const int16_t* tailH) {
        static_assert(N >= 16 && N % 16 == 0, "the stage orders are multiples of 16");
        constexpr int M = N - 16;
        __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
        if (prevDirection != 0) {
            const __m128i flip = Flip(prevDirection);
            for (int i = 0; i < M; i += 16) {
                const __m128i w0 = _mm_add_epi16(Load(w + i), Signed(Load(ePrev + i), flip));
                const __m128i w1 = _mm_add_epi16(Load(w + i + 8), Signed(Load(ePrev + i + 8), flip));
                Store(w + i, w0);
                Store(w + i + 8, w1);
                acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(w0, Load(h + i)));
                acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(w1, Load(h + i + 8)));
            }
        } else {
            Accumulate(w, h, M, acc0, acc1);
        }
        Accumulate(w + M, tailH, 16, acc0, acc1);
        return Sum(_mm_add_epi32(acc0, acc1));
    }

    // See ScalarNNKernels::PushTails. Each half of a tail is loaded and stored as one vector.
    static void PushTails(int16_t* tailH, int16_t newest, int16_t* tailE, int16_t step, bool newRule) {
        __m128i lo = Load(tailH), hi = Load(tailH + 8);
        Store(tailH, _mm_or_si128(_mm_srli_si128(lo, 2), _mm_slli_si128(hi, 14)));
        Store(tailH + 8, _mm_insert_epi16(_mm_srli_si128(hi, 2), newest, 6));
        lo = Load(tailE), hi = Load(tailE + 8);
        lo = _mm_or_si128(_mm_srli_si128(lo, 2), _mm_slli_si128(hi, 14));
        hi = _mm_insert_epi16(_mm_srli_si128(hi, 2), step, 7);
        // Lane 7 of the low half ages under both rules; lanes 13 and 14, or 11, of the high one.
        const __m128i agedLo = _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1);
        const __m128i agedHi =
            newRule ? _mm_setr_epi16(0, 0, 0, 0, 0, -1, -1, 0) : _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, 0);
        Store(tailE, Blend(lo, _mm_srai_epi16(lo, 1), agedLo));
        Store(tailE + 8, Blend(hi, _mm_srai_epi16(hi, 1), agedHi));
    }

    // See ScalarNNKernels::DotProductAdapt32: four 32-bit products at a time (Product32),
    // summed as Sums32 says.
    template <int N>
    static int64_t DotProductAdapt32(int32_t* w, const int32_t* h, const int32_t* s) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        Sums32 sums;
        for (int i = 0; i < N; i += 4) {
            const __m128i a = Load32(w + i);
            sums.Add(Product32(a, Load32(h + i)));
            Store32(w + i, _mm_add_epi32(a, Load32(s + i)));
        }
        return sums.Join();
    }

    // See ScalarNNKernels::Adapt32.
    template <int N>
    static void Adapt32(int32_t* w, const int32_t* s) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        for (int i = 0; i < N; i += 4) Store32(w + i, _mm_add_epi32(Load32(w + i), Load32(s + i)));
    }

    // See ScalarNNKernels::DotProductPending32: the pending adaptation and the products in one
    // sweep over the weights.
    template <int N>
    static int64_t DotProductPending32(int32_t* w, const int32_t* h, const int32_t* sPrev) {
        static_assert(N >= 16 && N % 16 == 0, "the stage orders are multiples of 16");
        Sums32 sums;
        for (int i = 0; i < N - 16; i += 4) {
            const __m128i a = _mm_add_epi32(Load32(w + i), Load32(sPrev + i));
            Store32(w + i, a);
            sums.Add(Product32(a, Load32(h + i)));
        }
        for (int i = N - 16; i < N; i += 4) sums.Add(Product32(Load32(w + i), Load32(h + i)));
        return sums.Join();
    }

private:
    // The sums of 32-bit products: per lane the sum of the products modulo 2^32 and the exact
    // sum of their upper halves (see JoinProductSums).
    struct Sums32 {
        __m128i wrapped = _mm_setzero_si128(), high = _mm_setzero_si128();
        void Add(__m128i p) {
            wrapped = _mm_add_epi32(wrapped, p);
            high = _mm_add_epi32(high, _mm_srai_epi32(p, 16));
        }
        int64_t Join() const {
            return JoinProductSums(Sum(high),
                                   uint32_t(Sum(_mm_sub_epi32(wrapped, _mm_slli_epi32(high, 16)))));
        }
    };
    // The four products a * b modulo 2^32 (SSE2 multiplies the even and the odd lanes apart; the
    // low 32 bits of a product do not depend on signedness).
    static __m128i Product32(__m128i a, __m128i b) {
        const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
        const __m128i even = _mm_mul_epu32(a, b);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
        return _mm_or_si128(_mm_and_si128(even, low32), _mm_slli_epi64(odd, 32));
    }

    // Adds the products of w and h over n values (a multiple of 16) to the two accumulators
    // (two, so that consecutive adds do not wait for each other).
    static void Accumulate(const int16_t* w, const int16_t* h, int n, __m128i& acc0, __m128i& acc1) {
        for (int i = 0; i < n; i += 16) {
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(Load(w + i), Load(h + i)));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(Load(w + i + 8), Load(h + i + 8)));
        }
    }
    // The same with the weights taken before the adaptation by the steps e (see Flip), which
    // is stored.
    static void AccumulateAdapt(int16_t* w, const int16_t* h, const int16_t* e, int n, __m128i flip,
                                __m128i& acc0, __m128i& acc1) {
        for (int i = 0; i < n; i += 16) {
            // Every load before the stores: the compiler cannot tell that the weights do not
            // overlap the history, and would otherwise load them again after each store.
            const __m128i w0 = Load(w + i), w1 = Load(w + i + 8);
            const __m128i h0 = Load(h + i), h1 = Load(h + i + 8);
            const __m128i e0 = Load(e + i), e1 = Load(e + i + 8);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(w0, h0));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(w1, h1));
            Store(w + i, _mm_add_epi16(w0, Signed(e0, flip)));
            Store(w + i + 8, _mm_add_epi16(w1, Signed(e1, flip)));
        }
    }

    // b where mask is all ones, else a.
    static __m128i Blend(__m128i a, __m128i b, __m128i mask) {
        return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a));
    }
    static __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

    // All ones when the steps are subtracted (direction > 0), zero when they are added.
    static __m128i Flip(int direction) { return _mm_set1_epi16(direction > 0 ? -1 : 0); }
    // e, or -e when flip is all ones: (e ^ flip) - flip. One add then serves both directions
    // without a branch per sample on the sign of the input.
    static __m128i Signed(__m128i e, __m128i flip) { return _mm_sub_epi16(_mm_xor_si128(e, flip), flip); }

    static __m128i Load32(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store32(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // Sum of the four 32-bit lanes, wrapping.
    static int32_t Sum(__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(v);
    }
};
