// The prediction chain of versions 3930 and later in every arithmetic width (see predictor.h):
// stages 2 and 1 of each width (the scalar form, and the vector form of the 32-bit state), the
// chain's logic over them once.
#include "codec/prediction/predictor.h"

#include <emmintrin.h>

#include <type_traits>

#include "codec/ape_sdk.h"
#include "codec/base/wrapping_math.h"
#include "codec/format/stream_traits.h"

namespace {
template <class T>
inline int Sign(T v) {
    return (v > 0) - (v < 0);
}
// Adaptation sign of a regressor: 0 for 0, else -1 when bit 31 is set, +1 otherwise.
template <class T>
inline int Sign31(T v) {
    if (v == 0) return 0;
    return ((uint64_t(int64_t(v)) >> 31) & 1) ? -1 : 1;
}
// (v * 31) >> 5 with the product wrapping in the width of T.
template <class T>
inline T Decay(T v) {
    return WrapMul<T>(v, T(31)) >> 5;
}
}  // namespace

// The scalar form, for any width: the regressors are formed in the prediction and kept for the
// update.
template <class A>
struct Stage2 {
    using State = typename A::State;
    using Sum = typename A::Sum;
    using SumS = typename std::make_signed<Sum>::type;
    struct Regressors {
        State a[4], b[5];
    };
    // The state is worked on where it lies: a copy of it would not fit the registers anyway.
    using Values = ChainMemory<State>&;

    static Values Load(ChainMemory<State>& m) { return m; }
    static void Store(ChainMemory<State>&, Values) {}

    // (pa + (pb >> 1)) >> 10 with the side input, (pa) >> 9 for the 4-tap variant. LateSide:
    // whether the side input is the last thing known (in decoding), which only the vector
    // form's order of sums heeds.
    template <bool LateSide>
    static State Predict(bool cross, Values& st, int32_t side, Regressors& r) {
        r.a[0] = st.s[0];
        for (int i = 1; i < 4; ++i) r.a[i] = WrapSub(st.s[i - 1], st.s[i]);
        Sum pa = 0;
        for (int i = 0; i < 4; ++i) pa += Sum(uint64_t(int64_t(st.a[i])) * uint64_t(int64_t(r.a[i])));
        if (!cross) return State(SumS(pa) >> 9);
        for (int i = 4; i > 0; --i) st.c[i] = st.c[i - 1];
        st.c[0] = WrapSub(State(side), Decay(State(st.q)));
        st.q = side;
        r.b[0] = st.c[0];
        for (int j = 1; j < 5; ++j) r.b[j] = WrapSub(st.c[j - 1], st.c[j]);
        Sum pb = 0;
        for (int j = 0; j < 5; ++j) pb += Sum(uint64_t(int64_t(st.b[j])) * uint64_t(int64_t(r.b[j])));
        return State(WrapAdd<SumS>(SumS(pa), SumS(pb) >> 1) >> 10);
    }

    // Sign-sign adaptation with the sign of the stage-2 input (the NN output), then `value`
    // joins the previous stage-2 values.
    static void Update(bool cross, Values& st, typename A::Value input, State value, const Regressors& r) {
        const int g = Sign(input);
        if (cross) {
            // An input of 0 moves nothing.
            for (int i = 0; i < 4; ++i) st.a[i] = WrapAdd<State>(st.a[i], State(g * Sign31(r.a[i])));
            for (int j = 0; j < 5; ++j) st.b[j] = WrapAdd<State>(st.b[j], State(g * Sign31(r.b[j])));
        } else {
            // A regressor of 0 counts as non-negative here and still moves its coefficient.
            for (int i = 0; i < 4; ++i) st.a[i] = WrapAdd<State>(st.a[i], State(r.a[i] < 0 ? -g : g));
        }
        st.s[3] = st.s[2], st.s[2] = st.s[1], st.s[1] = st.s[0], st.s[0] = value;
    }
};

namespace {
// Four-lane helpers (SSE2 is the baseline of every build). The stage-2 vectors stay in
// registers from the prediction to the update, and the state is loaded and stored whole, so
// that no narrow store is read back by a wide load.
inline __m128i Load4(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store4(int32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// [v0, v0 - v1, v1 - v2, v2 - v3] for v = [v0, v1, v2, v3].
inline __m128i Differences(__m128i v) {
    const __m128i upper = _mm_and_si128(v, _mm_set_epi32(-1, -1, -1, 0));
    return _mm_sub_epi32(_mm_shuffle_epi32(v, _MM_SHUFFLE(2, 1, 0, 0)), upper);
}
// [x, v0, v1, v2]: x joins as the newest of the four.
inline __m128i PushFront(__m128i v, int32_t x) {
    return _mm_or_si128(_mm_slli_si128(v, 4), _mm_cvtsi32_si128(x));
}
// Sum of the four lane products, modulo 2^32 (SSE2 has no 32-bit low multiply: the even and
// the odd lanes go through the 32 x 32 -> 64-bit one, whose low halves are the wrapped
// products).
inline uint32_t Dot4(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    const __m128i sum = _mm_add_epi32(even, odd);
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)))));
}
// g * sign(v) per lane for g in {-1, 0, 1}: gNeg is all ones when g < 0, gZero when g == 0.
inline __m128i SignSteps(__m128i v, __m128i gNeg, __m128i gZero) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sign = _mm_sub_epi32(_mm_cmpgt_epi32(zero, v), _mm_cmpgt_epi32(v, zero));
    return _mm_andnot_si128(gZero, _mm_sub_epi32(_mm_xor_si128(sign, gNeg), gNeg));
}
}  // namespace

// The vector form of the 32-bit state and sums: the same arithmetic as the scalar form, four
// lanes at a time. The state is kept as values, so that a loop over a block keeps it in
// registers, where each value's prediction would otherwise wait for the last one's stores. In
// a stereo pair's decoding each value waits for the other channel's last one (its side
// input), so the side-input sum is regrouped (modulo 2^32, to the same result) for a short
// path from the side input to the output (in encoding, where the side input is known early,
// the direct sum takes fewer instructions). Measured against the scalar form and a form in
// general-purpose registers, this one is the fastest in both directions.
template <>
struct Stage2<Chain3990> {
    struct Regressors {
        __m128i a;       // [s0, s0 - s1, s1 - s2, s2 - s3] of the previous stage-2 values
        __m128i b;       // the same differences of the filtered side inputs c0 ... c3
        int32_t b4 = 0;  // c3 - c4
    };
    struct Values {
        __m128i a, b, s, c;
        int32_t b4, q, last;
    };

    static inline __attribute__((always_inline)) Values Load(const ChainMemory<int32_t>& m) {
        return {Load4(m.a), Load4(m.b), Load4(m.s), Load4(m.c), m.b[4], m.q, m.last};
    }
    static inline __attribute__((always_inline)) void Store(ChainMemory<int32_t>& m, const Values& st) {
        Store4(m.a, st.a), Store4(m.b, st.b), Store4(m.s, st.s), Store4(m.c, st.c);
        m.b[4] = st.b4, m.q = st.q, m.last = st.last;
    }

    template <bool LateSide>
    static inline __attribute__((always_inline)) int32_t Predict(bool cross, Values& st, int32_t side,
                                                                 Regressors& r) {
        r.a = Differences(st.s);
        const uint32_t pa = Dot4(st.a, r.a);
        if (!cross) return int32_t(pa) >> 9;

        const __m128i old = st.c;
        const int32_t cn = WrapSub(side, Decay(st.q));
        st.c = PushFront(old, cn);
        st.q = side;
        r.b = Differences(st.c);
        r.b4 = WrapSub(_mm_cvtsi128_si32(_mm_shuffle_epi32(old, _MM_SHUFFLE(2, 2, 2, 2))),
                       _mm_cvtsi128_si32(_mm_shuffle_epi32(old, _MM_SHUFFLE(3, 3, 3, 3))));
        uint32_t pb;
        if constexpr (LateSide) {
            // The side input reaches the sum in one product: with the regressors
            // [cn, cn - c0, c0 - c1, c1 - c2] of the new filtered input cn and the older ones,
            // pb = (b0 + b1) cn + b . [0, -c0, c0 - c1, c1 - c2] + b4 (c2 - c3), whose other
            // terms are formed before cn is known. Where the side input is known early (in
            // encoding) the direct sum takes fewer instructions.
            const __m128i rest = _mm_sub_epi32(_mm_slli_si128(old, 8), _mm_slli_si128(old, 4));
            const uint32_t b01 =
                uint32_t(_mm_cvtsi128_si32(st.b)) +
                uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(st.b, _MM_SHUFFLE(1, 1, 1, 1))));
            pb = b01 * uint32_t(cn) + Dot4(st.b, rest) + uint32_t(st.b4) * uint32_t(r.b4);
        } else {
            pb = Dot4(st.b, r.b) + uint32_t(st.b4) * uint32_t(r.b4);
        }
        return WrapAdd(int32_t(pa), int32_t(pb) >> 1) >> 10;
    }

    static inline __attribute__((always_inline)) void Update(bool cross, Values& st, int32_t input,
                                                             int32_t value, const Regressors& r) {
        // Masks from arithmetic, not from a branch on the sign, which no predictor can guess.
        const __m128i gNeg = _mm_srai_epi32(_mm_set1_epi32(input), 31);
        const __m128i gZero = _mm_cmpeq_epi32(_mm_set1_epi32(input), _mm_setzero_si128());
        if (cross) {
            st.a = _mm_add_epi32(st.a, SignSteps(r.a, gNeg, gZero));
            st.b = _mm_add_epi32(st.b, SignSteps(r.b, gNeg, gZero));
            st.b4 = WrapAdd(st.b4, Sign(input) * Sign(r.b4));
        } else {
            // The step is g, negated where the regressor is negative.
            const __m128i g = _mm_andnot_si128(gZero, _mm_or_si128(gNeg, _mm_set1_epi32(1)));
            const __m128i negative = _mm_cmpgt_epi32(_mm_setzero_si128(), r.a);
            st.a = _mm_add_epi32(st.a, _mm_sub_epi32(_mm_xor_si128(g, negative), negative));
        }
        st.s = PushFront(st.s, value);
    }
};

namespace {
// Stages 2 and 1 in the decoder's direction, and in the encoder's: the one place of the
// chain's order of operations.
template <class A>
inline __attribute__((always_inline)) int32_t ReconstructWith(bool cross, typename Stage2<A>::Values& st,
                                                              typename A::Value x, int32_t side) {
    using State = typename A::State;
    typename Stage2<A>::Regressors r;
    const State s = WrapAdd<State>(State(x), Stage2<A>::template Predict<true>(cross, st, side, r));
    Stage2<A>::Update(cross, st, x, s, r);
    st.last = int32_t(WrapAdd<State>(s, Decay(State(st.last))));
    return st.last;
}

template <class A>
inline __attribute__((always_inline)) typename A::Value DeconstructWith(bool cross,
                                                                        typename Stage2<A>::Values& st,
                                                                        int32_t value, int32_t side) {
    using State = typename A::State;
    const State s = WrapSub<State>(State(value), Decay(State(st.last)));
    st.last = value;
    typename Stage2<A>::Regressors r;
    const auto x =
        typename A::Value(WrapSub<State>(s, Stage2<A>::template Predict<false>(cross, st, side, r)));
    Stage2<A>::Update(cross, st, x, s, r);
    return x;
}

// Calls f with the 3950+ stage 2 (true) or the 4-tap variant (false) as a constant, so that a
// loop over a block is compiled for each and tests nothing per value.
template <class F>
inline __attribute__((always_inline)) void WithCross(bool cross, F f) {
    if (cross)
        f(std::true_type{});
    else
        f(std::false_type{});
}
}  // namespace

template <class A>
PredictionChain<A>::PredictionChain(int version, int level) {
    const VersionTraits traits = TraitsOfVersion(version);
    const NNStageLadder ladder = NNStagesForLevel(level);
    const int count = ladder.count;
    if (count < 0 || !traits.classicChain || (level == COMPRESSION_LEVEL_INSANE && !traits.insaneLevel))
        return;
    crossChannel_ = traits.crossChannelStage2;
    stageCount_ = count;
    for (int i = 0; i < count; ++i) {
        stages_[i] = A::Stage::Create(ladder.stages[i].order, ladder.stages[i].shift, traits.nnAdaptation,
                                      A::kRounding);
        if (!stages_[i]) {
            outOfMemory_ = true;
            return;
        }
    }
    while (shortStages_ < count && ladder.stages[shortStages_].order < kLongNNStageOrder) ++shortStages_;
    valid_ = true;
    Reset();
}

template <class A>
void PredictionChain<A>::Reset() {
    for (int i = 0; i < stageCount_; ++i) stages_[i]->Reset();
    ChainMemory<typename A::State>& m = memory_;
    m.a[0] = 360, m.a[1] = 317, m.a[2] = -109, m.a[3] = 98;
    for (int i = 0; i < 5; ++i) m.b[i] = 0, m.c[i] = 0;
    for (int i = 0; i < 4; ++i) m.s[i] = 0;
    m.q = 0, m.last = 0;
}

template <class A>
void PredictionChain<A>::Range(StageSet set, int* first, int* end) const {
    const int n = stageCount_;
    const int beforeLongest = n > 0 ? n - 1 : 0;
    *first = 0, *end = 0;
    switch (set) {
        case StageSet::kAll:
            *first = 0, *end = n;
            break;
        case StageSet::kLong:
            *first = shortStages_, *end = n;
            break;
        case StageSet::kLongest:
            *first = beforeLongest, *end = n;
            break;
        case StageSet::kBeforeLongest:
            *first = 0, *end = beforeLongest;
            break;
        case StageSet::kLongBeforeLongest:
            *first = shortStages_, *end = beforeLongest;
            break;
    }
}

template <class A>
void PredictionChain<A>::StagesDecompress(Value* values, int count, StageSet set) {
    int first, end;
    Range(set, &first, &end);
    for (int i = first; i < end; ++i) stages_[i]->DecompressBlock(values, count);
}

template <class A>
void PredictionChain<A>::ReconstructBlock(Value* values, int count) {
    typename Stage2<A>::Values st = Stage2<A>::Load(memory_);
    WithCross(crossChannel_, [&](auto cross) {
        for (int i = 0; i < count; ++i) values[i] = Value(ReconstructWith<A>(cross, st, values[i], 0));
    });
    Stage2<A>::Store(memory_, st);
}

template <class A>
void PredictionChain<A>::ReconstructPair(PredictionChain& y, PredictionChain& x, Value* vy, Value* vx,
                                         int count, int32_t& lastX) {
    typename Stage2<A>::Values sy = Stage2<A>::Load(y.memory_);
    typename Stage2<A>::Values sx = Stage2<A>::Load(x.memory_);
    int32_t last = lastX;
    WithCross(x.crossChannel_, [&](auto cross) {
        for (int i = 0; i < count; ++i) {
            const int32_t yv = ReconstructWith<A>(cross, sy, vy[i], last);
            last = ReconstructWith<A>(cross, sx, vx[i], yv);
            vy[i] = Value(yv), vx[i] = Value(last);
        }
    });
    Stage2<A>::Store(y.memory_, sy), Stage2<A>::Store(x.memory_, sx);
    lastX = last;
}

template <class A>
void PredictionChain<A>::DeconstructPair(PredictionChain& y, PredictionChain& x, Value* vy, Value* vx,
                                         int count, int32_t& lastX) {
    typename Stage2<A>::Values sy = Stage2<A>::Load(y.memory_);
    typename Stage2<A>::Values sx = Stage2<A>::Load(x.memory_);
    int32_t last = lastX;
    WithCross(x.crossChannel_, [&](auto cross) {
        for (int i = 0; i < count; ++i) {
            const int32_t yv = int32_t(vy[i]), xv = int32_t(vx[i]);
            vy[i] = DeconstructWith<A>(cross, sy, yv, last);
            vx[i] = DeconstructWith<A>(cross, sx, xv, yv);
            last = xv;
        }
    });
    Stage2<A>::Store(y.memory_, sy), Stage2<A>::Store(x.memory_, sx);
    lastX = last;
}

template <class A>
void PredictionChain<A>::DeconstructBlock(Value* values, int count) {
    typename Stage2<A>::Values st = Stage2<A>::Load(memory_);
    WithCross(crossChannel_, [&](auto cross) {
        for (int i = 0; i < count; ++i) values[i] = DeconstructWith<A>(cross, st, int32_t(values[i]), 0);
    });
    Stage2<A>::Store(memory_, st);
}

template <class A>
void PredictionChain<A>::StagesCompress(Value* values, int count, StageSet set) {
    int first, end;
    Range(set, &first, &end);
    for (int i = end - 1; i >= first; --i) stages_[i]->CompressBlock(values, count);
}

template <class A>
void PredictionChain<A>::StagesCompressPair(PredictionChain& y, PredictionChain& x, Value* vy, Value* vx,
                                            int count, StageSet set) {
    int first, end;
    y.Range(set, &first, &end);
    for (int i = end - 1; i >= first; --i) y.stages_[i]->CompressBlockWith(*x.stages_[i], vy, vx, count);
}

template class PredictionChain<Chain3990>;
template class PredictionChain<Chain24Wide>;
template class PredictionChain<Chain32>;
