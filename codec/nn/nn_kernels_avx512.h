// AVX-512 kernel set of the NN filter stage (AVX-512F and AVX-512BW): the same members and the
// same results as ScalarNNKernels, thirty-two 16-bit lanes at a time. Every member carries the
// target attribute, so this header can be included anywhere while the rest of the build stays
// SSE2-only; only call it after NNKernelSetSupported(NNKernelSet::kAvx512) said yes. The run-time
// choice takes it for the stages of 32-bit taps and the long stages of 16-bit taps, and for
// the short ones only when forced (see nn_kernel_select.h).
//
// The stages themselves are built with this set in nn_kernels_avx512.cpp (this header inside
// an anonymous namespace there, as nn_kernels_avx2.h in its file). A stage's order is
// a multiple of 16, not always of 32: the last 16 values of an odd count of 16-bit taps go
// through the AVX2 forms (every processor with AVX-512BW has AVX2), as do the 16-value tails
// and PushTails; sixteen 32-bit taps fill one 512-bit vector.
//
// Arithmetic as in the other sets: the widening multiply-add gives pair sums exact modulo
// 2^32, and the 16-bit adds and subtracts of the adaptation wrap modulo 2^16. The adaptation
// step (e subtracted for a positive direction, added for a negative one, nothing for 0) is
// w - e * direction, with the direction broadcast once per call: no branch per vector (or,
// in the group pass of 32-bit builds, the signed steps added by address, see UsesStepRows).
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "codec/nn/nn_kernels_avx2.h"
#include "codec/nn/nn_stages.h"

#define APE_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx2")))

struct Avx512NNKernels {
    // Whether the build has only eight vector registers (32-bit x86). There the encoder's pass
    // of stages shorter than kWidePending16 taps (the 256-tap stage) takes the AVX2 form: it is
    // too short to repay the wider pass's set-up where the set-up spills (measured a sixth
    // slower).
#if defined(__i386__)
    static constexpr bool kEightRegisters = true;
#else
    static constexpr bool kEightRegisters = false;
#endif
    static constexpr int kWidePending16 = 1024;

    // In 32-bit builds the long stages take the signed step rows: each pass of a decoder group
    // then adds its steps straight from memory, where the multiply by the direction reads the
    // direction from memory too (about a seventh off the 1280-tap stage, a few per cent off the
    // 256-tap one, which 32-bit builds run on this set only when it is forced). With 32
    // registers the directions stay in registers, and the rows' stores and cache lines cost
    // more than they save (4 % slower).
    static constexpr bool UsesStepRows(int order) {
        return kEightRegisters && order >= kLongNNStageOrder;
    }

    template <int N>
    APE_AVX512_TARGET static int32_t DotProduct16(const int16_t* w, const int16_t* h) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        __m512i acc0 = _mm512_setzero_si512(), acc1 = _mm512_setzero_si512();
        int i = 0;
        for (; i + 64 <= N; i += 64) {
            acc0 = _mm512_add_epi32(acc0, _mm512_madd_epi16(Load(w + i), Load(h + i)));
            acc1 = _mm512_add_epi32(acc1, _mm512_madd_epi16(Load(w + i + 32), Load(h + i + 32)));
        }
        if (i + 32 <= N) {
            acc0 = _mm512_add_epi32(acc0, _mm512_madd_epi16(Load(w + i), Load(h + i)));
            i += 32;
        }
        uint32_t sum = Sum(_mm512_add_epi32(acc0, acc1));
        if (i < N) sum += uint32_t(Avx2NNKernels::DotProduct16<16>(w + i, h + i));
        return int32_t(sum);
    }

    template <int N>
    APE_AVX512_TARGET static void Adapt16(int16_t* w, const int16_t* e, int direction) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        const Direction d = DirectionOf(direction);
        int i = 0;
        for (; i + 32 <= N; i += 32) Store(w + i, Step(Load(w + i), Load(e + i), d));
        if (i < N) Avx2NNKernels::Adapt16<16>(w + i, e + i, direction);
    }

    template <int N>
    APE_AVX512_TARGET static int32_t DotProductAdapt16(int16_t* w, const int16_t* h, const int16_t* e,
                                                       int direction) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        if (direction == 0) return DotProduct16<N>(w, h);
        return int32_t(AccumulateAdapt(w, h, e, N, direction));
    }

    template <int N>
    APE_AVX512_TARGET static int32_t DotProductAdapt16Tail(int16_t* w, const int16_t* h, const int16_t* e,
                                                           const int16_t* hOdd, const int16_t* eOdd,
                                                           int direction, const int16_t* tailH,
                                                           const int16_t* tailE) {
        static_assert(N >= 16 && N % 16 == 0, "the stage orders are multiples of 16");
        (void)hOdd, (void)eOdd;
        constexpr int M = N - 16;  // values read from the arrays; the last 16 from the tails
        uint32_t sum = M > 0 ? AccumulateAdapt(w, h, e, M, direction) : 0u;
        const __m256i sign = _mm256_set1_epi16(int16_t(-direction));
        const __m256i wt = Load256(w + M);
        sum += Sum256(_mm256_madd_epi16(wt, Load256(tailH)));
        Store256(w + M, _mm256_add_epi16(wt, _mm256_sign_epi16(Load256(tailE), sign)));
        return int32_t(sum);
    }

    // Four passes with the weights loaded and stored once (see the AVX2 set). A 512-bit load
    // that starts off a 64-byte line spans two lines and costs two, so the four history
    // windows are put together from aligned loads: the group's windows start r ... r + 3
    // values into an aligned vector, where r is a multiple of 4 (groups start at multiples of
    // 4), so all four lie within the same 8-value part of their 128-bit lanes and two
    // qword-aligns and one in-lane byte shift per window build them, with no index vectors.
    // That leaves few enough registers live for the 8 of 32-bit builds. The steps come from
    // plain loads (of the signed step rows in 32-bit builds, see UsesStepRows). The history
    // array must hold 32 values past the windows' end (a stage's arrays have that room).
    template <int M>
    APE_AVX512_TARGET static void DotProductAdapt4(int16_t* w, const int16_t* h, const int16_t* e,
                                                   const int16_t* hOdd, const int16_t* eOdd,
                                                   const int directions[4], const int16_t* const stepRows[4],
                                                   int32_t dots[4]) {
        static_assert(M > 0 && M % 16 == 0, "the stage orders are multiples of 16");
        (void)e, (void)hOdd, (void)eOdd, (void)directions, (void)stepRows;
        if constexpr (UsesStepRows(M + 16)) {
            return DotProductAdapt4With<M>(w, h, RowSteps{stepRows[0], stepRows[1], stepRows[2], stepRows[3]},
                                           dots);
        } else {
            return DotProductAdapt4With<M>(
                w, h,
                DirectedSteps{e, directions, DirectionOf(directions[0]), DirectionOf(directions[1]),
                              DirectionOf(directions[2]), DirectionOf(directions[3])},
                dots);
        }
    }

    template <int N>
    APE_AVX512_TARGET static int32_t DotProductPending16Tail(int16_t* w, const int16_t* h,
                                                             const int16_t* hOdd, const int16_t* ePrev,
                                                             const int16_t* ePrevOdd, int prevDirection,
                                                             const int16_t* tailH) {
        static_assert(N >= 16 && N % 16 == 0, "the stage orders are multiples of 16");
        (void)hOdd, (void)ePrevOdd;
        if constexpr (kEightRegisters && N < kWidePending16)
            return Avx2NNKernels::DotProductPending16Tail<N>(w, h, hOdd, ePrev, ePrevOdd, prevDirection,
                                                             tailH);
        constexpr int M = N - 16;
        int16_t* __restrict wr = w;
        const Direction d = DirectionOf(prevDirection);
        // Each window vector put together from two aligned loads by one permute (see
        // DotProductAdapt4; here, with one pass per call, permuting the history too measured
        // faster). Both arrays must hold 64 values past the windows' end.
        const int re = Misalignment(ePrev);
        const int rh = Misalignment(h);
        const int16_t* eb = ePrev - re;
        const int16_t* hb = h - rh;
        __m512i xe = ShiftIndex(re), xh = ShiftIndex(rh);
        __m512i acc = _mm512_setzero_si512();
        // The aligned vectors at a block's start (e0, h0) and after it (e1, h1) trade places
        // from one block to the next; each permute overwrites the vector it no longer needs.
        // With one sum, that is eight vector registers in all, which 32-bit builds have.
        __m512i e0 = Load(eb), h0 = Load(hb), e1, h1;
        int i = 0;
        for (; i + 64 <= M; i += 64) {
            e1 = Load(eb + i + 32);
            __m512i v = Load(wr + i);
            e0 = _mm512_permutex2var_epi16(e0, xe, e1);
            v = Step(v, e0, d);
            Store(wr + i, v);
            h1 = Load(hb + i + 32);
            h0 = _mm512_permutex2var_epi16(h0, xh, h1);
            acc = _mm512_add_epi32(acc, _mm512_madd_epi16(v, h0));
            e0 = Load(eb + i + 64);
            v = Load(wr + i + 32);
            e1 = _mm512_permutex2var_epi16(e1, xe, e0);
            v = Step(v, e1, d);
            Store(wr + i + 32, v);
            h0 = Load(hb + i + 64);
            h1 = _mm512_permutex2var_epi16(h1, xh, h0);
            acc = _mm512_add_epi32(acc, _mm512_madd_epi16(v, h1));
            // Left alone, GCC copies the vectors between registers and spills in 32-bit builds.
            __asm__("" : "+v"(acc), "+v"(e0), "+v"(h0), "+v"(xe), "+v"(xh));
        }
        if (i + 32 <= M) {
            e1 = Load(eb + i + 32);
            const __m512i v = Step(Load(wr + i), _mm512_permutex2var_epi16(e0, xe, e1), d);
            Store(wr + i, v);
            h1 = Load(hb + i + 32);
            acc = _mm512_add_epi32(acc, _mm512_madd_epi16(v, _mm512_permutex2var_epi16(h0, xh, h1)));
            i += 32;
        }
        // The 512-bit sum halved, the 256-bit products added to it.
        __m256i sum = _mm256_add_epi32(Half(acc), _mm256_madd_epi16(Load256(wr + M), Load256(tailH)));
        if (i < M) {
            const __m256i w0 = _mm256_add_epi16(
                Load256(wr + i),
                _mm256_sign_epi16(Load256(ePrev + i), _mm256_set1_epi16(int16_t(-prevDirection))));
            Store256(wr + i, w0);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(w0, Load256(h + i)));
        }
        return int32_t(Sum256(sum));
    }

    // The tails are 16 values: the AVX2 forms.
    using Tails = Avx2NNKernels::Tails;
    APE_AVX512_TARGET static void PushTails(int16_t* tailH, int16_t newest, int16_t* tailE, int16_t step,
                                            bool newRule) {
        Avx2NNKernels::PushTails(tailH, newest, tailE, step, newRule);
    }

    // The 32-bit taps: sixteen 32-bit products at a time, summed as in the AVX2 set (per lane
    // the sum modulo 2^32 and the exact sum of the upper halves, see JoinProductSums). Weights,
    // history and steps are all 32-bit lanes: every operand comes straight from memory.
    // Stages of fewer than kWide32 taps take the AVX2 forms: their pass is short enough that
    // the longer sum across 512-bit lanes, on the way to the next value, costs more than the
    // wider lanes save (measured: 16, 32 and 64 taps slower, 256 and 1280 much faster).
    static constexpr int kWide32 = 256;

    template <int N>
    APE_AVX512_TARGET static int64_t DotProductAdapt32(int32_t* w, const int32_t* h, const int32_t* s) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        if constexpr (N < kWide32) {
            return Avx2NNKernels::DotProductAdapt32<N>(w, h, s);
        } else {
            static_assert(N % 32 == 0, "the wide stages' orders are multiples of 32: two vectors a pass");
            int32_t* __restrict wr = w;
            const int32_t* __restrict hr = h;
            const int32_t* __restrict sr = s;
            __m512i wrapped0 = _mm512_setzero_si512(), high0 = wrapped0, wrapped1 = wrapped0,
                    high1 = wrapped0;
            for (int i = 0; i < N; i += 32) {
                __m512i a0 = Load32(wr + i), a1 = Load32(wr + i + 16);
                // Held in registers: left alone, GCC reads the weights a second time for the add.
                __asm__("" : "+v"(a0), "+v"(a1));
                Accumulate32(Product32(a0, hr + i), wrapped0, high0);
                Accumulate32(Product32(a1, hr + i + 16), wrapped1, high1);
                Store32(wr + i, _mm512_add_epi32(a0, Load32(sr + i)));
                Store32(wr + i + 16, _mm512_add_epi32(a1, Load32(sr + i + 16)));
            }
            return Join32(wrapped0, high0, wrapped1, high1);
        }
    }

    // See ScalarNNKernels::Adapt32.
    template <int N>
    APE_AVX512_TARGET static void Adapt32(int32_t* w, const int32_t* s) {
        static_assert(N > 0 && N % 16 == 0, "the stage orders are multiples of 16");
        for (int i = 0; i < N; i += 16) Store32(w + i, _mm512_add_epi32(Load32(w + i), Load32(s + i)));
    }

    // See ScalarNNKernels::DotProductPending32: the pending adaptation and the products in one
    // sweep over the weights.
    template <int N>
    APE_AVX512_TARGET static int64_t DotProductPending32(int32_t* w, const int32_t* h, const int32_t* sPrev) {
        static_assert(N >= 16 && N % 16 == 0, "the stage orders are multiples of 16");
        if constexpr (N < kWide32) {
            return Avx2NNKernels::DotProductPending32<N>(w, h, sPrev);
        } else {
            static_assert(N % 32 == 0, "the wide stages' orders are multiples of 32");
            // The weights the pending adaptation moves: an odd number of vectors, the last alone.
            constexpr int M = N - 16;
            int32_t* __restrict wr = w;
            const int32_t* __restrict hr = h;
            const int32_t* __restrict sr = sPrev;
            __m512i wrapped0 = _mm512_setzero_si512(), high0 = wrapped0, wrapped1 = wrapped0,
                    high1 = wrapped0;
            int i = 0;
            for (; i + 32 <= M; i += 32) {
                const __m512i a0 = _mm512_add_epi32(Load32(wr + i), Load32(sr + i));
                const __m512i a1 = _mm512_add_epi32(Load32(wr + i + 16), Load32(sr + i + 16));
                Store32(wr + i, a0);
                Store32(wr + i + 16, a1);
                Accumulate32(Product32(a0, hr + i), wrapped0, high0);
                Accumulate32(Product32(a1, hr + i + 16), wrapped1, high1);
            }
            // The last moved vector alone, then the 16 weights that do not move.
            const __m512i a0 = _mm512_add_epi32(Load32(wr + i), Load32(sr + i));
            Store32(wr + i, a0);
            Accumulate32(Product32(a0, hr + i), wrapped0, high0);
            Accumulate32(Product32(Load32(wr + M), hr + M), wrapped1, high1);
            return Join32(wrapped0, high0, wrapped1, high1);
        }
    }

private:
    // DotProductAdapt4 with the history windows 8 * Lane + 4 * Upper ... + 3 values into the
    // aligned vector before h (Lane: the 128-bit lane the first window starts in; Upper:
    // whether in its upper half).
    template <int M, int Lane, int Upper, class Steps>
    APE_AVX512_TARGET __attribute__((always_inline)) static void DotProductAdapt4From(int16_t* w,
                                                                                      const int16_t* h,
                                                                                      Steps steps,
                                                                                      int32_t dots[4]) {
        int16_t* __restrict wr = w;
        const int16_t* hb = h - (8 * Lane + 4 * Upper);
        __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0;
        int i = 0;
        for (; i + 32 <= M; i += 32) {
            // lo and hi: the 64 values from hb + i on, moved down by 8 * Lane and by 8 * Lane + 8;
            // window j is then 8 * Upper + 2 * j bytes into each 128-bit lane of lo : hi.
            const __m512i a = _mm512_load_si512(hb + i), b = _mm512_load_si512(hb + i + 32);
            __m512i lo = Lane == 0 ? a : _mm512_maskz_alignr_epi64(0xFF, b, a, (2 * Lane) & 7);
            __m512i hi = Lane == 3 ? b : _mm512_maskz_alignr_epi64(0xFF, b, a, (2 * Lane + 2) & 7);
            __m512i v = Load(wr + i);
            // Held in registers: left alone, GCC reads the weights and the shifted history
            // again from memory where eight registers run short.
            __asm__("" : "+v"(v), "+v"(lo), "+v"(hi));
            a0 = _mm512_add_epi32(a0, _mm512_madd_epi16(v, HistoryWindow<Upper, 0>(lo, hi)));
            v = steps.template Apply<0>(v, i);
            a1 = _mm512_add_epi32(a1, _mm512_madd_epi16(v, HistoryWindow<Upper, 1>(lo, hi)));
            v = steps.template Apply<1>(v, i);
            a2 = _mm512_add_epi32(a2, _mm512_madd_epi16(v, HistoryWindow<Upper, 2>(lo, hi)));
            v = steps.template Apply<2>(v, i);
            a3 = _mm512_add_epi32(a3, _mm512_madd_epi16(v, HistoryWindow<Upper, 3>(lo, hi)));
            v = steps.template Apply<3>(v, i);
            Store(wr + i, v);
            // The four sums stay in registers (32-bit builds would otherwise spill them).
            __asm__("" : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3));
        }
        // Each sum halved to 256 bits, the last 16 weights' products added there, then the
        // four sums at once as in the AVX2 set (pairwise adds leave lane j with sum j).
        __m256i b[4] = {Half(a0), Half(a1), Half(a2), Half(a3)};
        if (i < M) {
            // The last 16 weights: the four passes on one AVX2 vector.
            __m256i v = Load256(wr + i);
            b[0] = _mm256_add_epi32(b[0], _mm256_madd_epi16(v, Load256(h + i)));
            v = steps.template Apply<0>(v, i);
            b[1] = _mm256_add_epi32(b[1], _mm256_madd_epi16(v, Load256(h + i + 1)));
            v = steps.template Apply<1>(v, i);
            b[2] = _mm256_add_epi32(b[2], _mm256_madd_epi16(v, Load256(h + i + 2)));
            v = steps.template Apply<2>(v, i);
            b[3] = _mm256_add_epi32(b[3], _mm256_madd_epi16(v, Load256(h + i + 3)));
            v = steps.template Apply<3>(v, i);
            Store256(wr + i, v);
        }
        const __m256i q = _mm256_hadd_epi32(_mm256_hadd_epi32(b[0], b[1]), _mm256_hadd_epi32(b[2], b[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dots),
                         _mm_add_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
    }
    // DotProductAdapt4From for the group's history windows as they lie: the instance for the
    // place the group starts at in its 64-byte line (a multiple of 4 values: eight places).
    template <int M, class Steps>
    APE_AVX512_TARGET __attribute__((always_inline)) static void DotProductAdapt4With(int16_t* w,
                                                                                      const int16_t* h,
                                                                                      Steps steps,
                                                                                      int32_t dots[4]) {
        DotProductAdapt4At<M>(Misalignment(h) / 4, w, h, steps, dots, std::make_integer_sequence<int, 8>{});
    }
    template <int M, class Steps, int... Place>
    APE_AVX512_TARGET __attribute__((always_inline)) static void DotProductAdapt4At(
        int place, int16_t* w, const int16_t* h, Steps steps, int32_t dots[4],
        std::integer_sequence<int, Place...>) {
        (void)((place == Place && (DotProductAdapt4From<M, Place / 2, Place % 2>(w, h, steps, dots), true)) ||
               ...);
    }
    // The step sources of DotProductAdapt4From: Apply<J>(v, i) is v, the weights of the block
    // at i, moved by pass J's steps. This one takes them from the signed step rows (see
    // UsesStepRows).
    struct RowSteps {
        const int16_t *row0, *row1, *row2, *row3;
        template <int J>
        APE_AVX512_TARGET const int16_t* Row() const {
            return J == 0 ? row0 : J == 1 ? row1 : J == 2 ? row2 : row3;
        }
        template <int J>
        APE_AVX512_TARGET __m512i Apply(__m512i v, int i) const {
            return _mm512_add_epi16(v, Load(Row<J>() + i));
        }
        template <int J>
        APE_AVX512_TARGET __m256i Apply(__m256i v, int i) const {
            return _mm256_add_epi16(v, Load256(Row<J>() + i));
        }
    };
    // History window J of a group (see DotProductAdapt4From).
    template <int Upper, int J>
    APE_AVX512_TARGET static __m512i HistoryWindow(__m512i lo, __m512i hi) {
        constexpr int bytes = 8 * Upper + 2 * J;
        if constexpr (bytes == 0) {
            (void)hi;
            return lo;
        } else {
            return _mm512_alignr_epi8(hi, lo, bytes);
        }
    }
    // The values' offset from the 64-byte line they start in.
    APE_AVX512_TARGET static int Misalignment(const int16_t* p) {
        return int((reinterpret_cast<uintptr_t>(p) & 63u) >> 1);
    }
    // The permute index that takes 32 values from r on out of two consecutive vectors.
    APE_AVX512_TARGET static __m512i ShiftIndex(int r) {
        alignas(64) static constexpr int16_t kLanes[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                           11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
        return _mm512_add_epi16(_mm512_load_si512(kLanes), _mm512_set1_epi16(int16_t(r)));
    }
    // The sum of a 512-bit vector's halves (masked extracts: the plain one warns of an
    // uninitialised operand in GCC 12's header).
    APE_AVX512_TARGET static __m256i Half(__m512i v) {
        return _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, v, 0),
                                _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
    }

    // The adaptation's direction in every lane: the step is w - e * direction (a multiply,
    // where two masked adds with merging would each wait for the lanes they keep).
    struct Direction {
        __m512i lanes;
    };
    APE_AVX512_TARGET static Direction DirectionOf(int direction) {
        return {_mm512_set1_epi16(int16_t(direction))};
    }
    APE_AVX512_TARGET static __m512i Step(__m512i w, __m512i e, Direction d) {
        return _mm512_sub_epi16(w, _mm512_mullo_epi16(e, d.lanes));
    }
    // The step source of the window's steps and the four directions (see RowSteps).
    struct DirectedSteps {
        const int16_t* e;
        const int* directions;
        Direction d0, d1, d2, d3;
        template <int J>
        APE_AVX512_TARGET __m512i Apply(__m512i v, int i) const {
            return Step(v, Load(e + i + J), J == 0 ? d0 : J == 1 ? d1 : J == 2 ? d2 : d3);
        }
        template <int J>
        APE_AVX512_TARGET __m256i Apply(__m256i v, int i) const {
            return _mm256_add_epi16(
                v, _mm256_sign_epi16(Load256(e + i + J), _mm256_set1_epi16(int16_t(-directions[J]))));
        }
    };

    // Products of the weights (as they are) and the window over n values (a multiple of 16),
    // summed modulo 2^32; the weights are stored moved by the step of `direction`.
    APE_AVX512_TARGET __attribute__((always_inline)) static uint32_t AccumulateAdapt(int16_t* w,
                                                                                     const int16_t* h,
                                                                                     const int16_t* e, int n,
                                                                                     int direction) {
        int16_t* __restrict wr = w;
        const Direction d = DirectionOf(direction);
        __m512i acc0 = _mm512_setzero_si512(), acc1 = _mm512_setzero_si512();
        int i = 0;
        for (; i + 64 <= n; i += 64) {
            __m512i w0 = Load(wr + i), w1 = Load(wr + i + 32);
            acc0 = _mm512_add_epi32(acc0, _mm512_madd_epi16(w0, Load(h + i)));
            acc1 = _mm512_add_epi32(acc1, _mm512_madd_epi16(w1, Load(h + i + 32)));
            Store(wr + i, Step(w0, Load(e + i), d));
            Store(wr + i + 32, Step(w1, Load(e + i + 32), d));
        }
        if (i + 32 <= n) {
            const __m512i w0 = Load(wr + i);
            acc0 = _mm512_add_epi32(acc0, _mm512_madd_epi16(w0, Load(h + i)));
            Store(wr + i, Step(w0, Load(e + i), d));
            i += 32;
        }
        uint32_t sum = Sum(_mm512_add_epi32(acc0, acc1));
        if (i < n) {
            const __m256i w0 = Load256(wr + i);
            sum += Sum256(_mm256_madd_epi16(w0, Load256(h + i)));
            Store256(wr + i, _mm256_add_epi16(w0, _mm256_sign_epi16(Load256(e + i),
                                                                    _mm256_set1_epi16(int16_t(-direction)))));
        }
        return sum;
    }

    // The sums of 32-bit products, as in the AVX2 set: per lane the sum modulo 2^32 and the
    // exact sum of the upper halves, in two sets (0 and 1) so that consecutive adds do not wait
    // for each other. Plain vectors, not a struct of them: GCC copies a struct's members from
    // register to register on every pass of a loop.
    APE_AVX512_TARGET __attribute__((always_inline)) static __m512i Product32(__m512i w, const int32_t* h) {
        return _mm512_mullo_epi32(w, Load32(h));
    }
    APE_AVX512_TARGET __attribute__((always_inline)) static void Accumulate32(__m512i p, __m512i& wrapped,
                                                                              __m512i& high) {
        // The zero-masked shift: the plain one starts from an undefined vector, which GCC 12
        // takes for a read of an uninitialised value.
        high = _mm512_add_epi32(high, _mm512_maskz_srai_epi32(0xFFFF, p, 16));
        wrapped = _mm512_add_epi32(wrapped, p);
        // Without this GCC adds into fresh registers and copies them back on every pass.
        __asm__("" : "+v"(wrapped), "+v"(high));
    }
    APE_AVX512_TARGET __attribute__((always_inline)) static int64_t Join32(__m512i wrapped0, __m512i high0,
                                                                           __m512i wrapped1, __m512i high1) {
        const __m512i high = _mm512_add_epi32(high0, high1);
        const __m512i low =
            _mm512_sub_epi32(_mm512_add_epi32(wrapped0, wrapped1), _mm512_maskz_slli_epi32(0xFFFF, high, 16));
        return JoinProductSums(int32_t(Sum(high)), Sum(low));
    }
    APE_AVX512_TARGET static __m512i Load32(const int32_t* p) {
        return _mm512_loadu_si512(p);
    }
    APE_AVX512_TARGET static void Store32(int32_t* p, __m512i v) {
        _mm512_storeu_si512(p, v);
    }

    APE_AVX512_TARGET static __m512i Load(const int16_t* p) {
        return _mm512_loadu_si512(p);
    }
    APE_AVX512_TARGET static void Store(int16_t* p, __m512i v) {
        _mm512_storeu_si512(p, v);
    }
    APE_AVX512_TARGET static __m256i Load256(const int16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    APE_AVX512_TARGET static void Store256(int16_t* p, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    // Sums of the 32-bit lanes, wrapping.
    APE_AVX512_TARGET static uint32_t Sum256(__m256i v) {
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        return uint32_t(_mm_cvtsi128_si32(s));
    }
    APE_AVX512_TARGET static uint32_t Sum(__m512i v) {
        return Sum256(Half(v));
    }
};
