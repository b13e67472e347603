// The per-channel prediction chain of versions 3930 and later (see predictor.h).
#include "codec/predictor.h"

#include <emmintrin.h>

#include "codec/ape_sdk.h"
#include "codec/base/wrapping_math.h"
#include "codec/stream_traits.h"

namespace {
inline int Sgn(int32_t v) {
    return (v > 0) - (v < 0);
}
// (v * 31) >> 5 with the product wrapping at 32 bits.
inline int32_t Decay(int32_t v) {
    return WrapMul(v, 31) >> 5;
}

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

Predictor::Predictor(int version, int level) {
    const VersionTraits traits = TraitsOfVersion(version);
    const NNStageLadder ladder = NNStagesForLevel(level);
    const int count = ladder.count;
    if (count < 0 || !traits.classicChain || (level == COMPRESSION_LEVEL_INSANE && !traits.insaneLevel))
        return;
    crossChannel_ = traits.crossChannelStage2;
    stageCount_ = count;
    for (int i = 0; i < count; ++i) {
        stages_[i] = NNFilter::Create(ladder.stages[i].order, ladder.stages[i].shift, traits.nnAdaptation);
        if (!stages_[i]) {
            outOfMemory_ = true;
            return;
        }
    }
    while (shortStages_ < count && ladder.stages[shortStages_].order < kLongOrder) ++shortStages_;
    valid_ = true;
    Reset();
}

void Predictor::Reset() {
    for (int i = 0; i < stageCount_; ++i) stages_[i]->Reset();
    a_[0] = 360, a_[1] = 317, a_[2] = -109, a_[3] = 98;
    for (int i = 0; i < 4; ++i) b_[i] = 0, c_[i] = 0, s_[i] = 0;
    b4_ = 0;
    q_ = 0;
    last_ = 0;
}

struct Predictor::Regressors {
    __m128i A;       // [s0, s0 - s1, s1 - s2, s2 - s3] of the previous stage-2 values
    __m128i B;       // the same differences of the filtered side inputs c0 ... c3
    int32_t B4 = 0;  // c3 - c4
};

// The state of stages 2 and 1 as values: a loop over a block keeps them in registers, where
// each value's prediction would otherwise wait for the last one's stores.
struct Predictor::State {
    __m128i a, b, s, c;
    int32_t b4, q, last;
};

inline __attribute__((always_inline)) Predictor::State Predictor::Load() const {
    return {Load4(a_), Load4(b_), Load4(s_), Load4(c_), b4_, q_, last_};
}

inline __attribute__((always_inline)) void Predictor::Store(const State& st) {
    Store4(a_, st.a), Store4(b_, st.b), Store4(s_, st.s), Store4(c_, st.c);
    b4_ = st.b4, q_ = st.q, last_ = st.last;
}

// Forms the regressors of the value about to be processed and returns the stage-2
// prediction: (pa + (pb >> 1)) >> 10 with 3950+, (pa) >> 9 for the 4-tap variant.
inline __attribute__((always_inline)) int32_t Predictor::Stage2Predict(bool cross, State& st, int side,
                                                                       Regressors& r) {
    r.A = Differences(st.s);
    const uint32_t pa = Dot4(st.a, r.A);
    if (!cross) return int32_t(pa) >> 9;

    const __m128i old = st.c;
    st.c = PushFront(old, WrapSub(side, Decay(st.q)));
    st.q = side;
    r.B = Differences(st.c);
    r.B4 = WrapSub(_mm_cvtsi128_si32(_mm_shuffle_epi32(old, _MM_SHUFFLE(2, 2, 2, 2))),
                   _mm_cvtsi128_si32(_mm_shuffle_epi32(old, _MM_SHUFFLE(3, 3, 3, 3))));
    const uint32_t pb = Dot4(st.b, r.B) + uint32_t(st.b4) * uint32_t(r.B4);
    return WrapAdd(int32_t(pa), int32_t(pb) >> 1) >> 10;
}

// Sign-sign adaptation with the sign of the stage-2 input (the NN output), then `value`
// joins the previous stage-2 values.
inline __attribute__((always_inline)) void Predictor::Stage2Update(bool cross, State& st, int input, int32_t value,
                                                                   const Regressors& r) {
    // Masks from arithmetic, not from a branch on the sign, which no predictor can guess.
    const __m128i gNeg = _mm_srai_epi32(_mm_set1_epi32(input), 31);
    const __m128i gZero = _mm_cmpeq_epi32(_mm_set1_epi32(input), _mm_setzero_si128());
    if (cross) {
        // An input of 0 moves nothing.
        st.a = _mm_add_epi32(st.a, SignSteps(r.A, gNeg, gZero));
        st.b = _mm_add_epi32(st.b, SignSteps(r.B, gNeg, gZero));
        st.b4 = WrapAdd(st.b4, Sgn(input) * Sgn(r.B4));
    } else {
        // A regressor of 0 counts as non-negative here and still moves its coefficient:
        // the step is g, negated where the regressor is negative.
        const __m128i g = _mm_andnot_si128(gZero, _mm_or_si128(gNeg, _mm_set1_epi32(1)));
        const __m128i negative = _mm_cmpgt_epi32(_mm_setzero_si128(), r.A);
        st.a = _mm_add_epi32(st.a, _mm_sub_epi32(_mm_xor_si128(g, negative), negative));
    }
    st.s = PushFront(st.s, value);
}

// Stages 2 and 1 in the decoder's direction, and in the encoder's.
inline __attribute__((always_inline)) int32_t Predictor::Reconstruct(bool cross, State& st, int32_t x, int side) {
    Regressors r;
    const int32_t s = WrapAdd(x, Stage2Predict(cross, st, side, r));
    Stage2Update(cross, st, x, s, r);
    st.last = WrapAdd(s, Decay(st.last));
    return st.last;
}

inline __attribute__((always_inline)) int32_t Predictor::Deconstruct(bool cross, State& st, int32_t value, int side) {
    const int32_t s = WrapSub(value, Decay(st.last));
    st.last = value;
    Regressors r;
    const int32_t x = WrapSub(s, Stage2Predict(cross, st, side, r));
    Stage2Update(cross, st, x, s, r);
    return x;
}

int Predictor::Decompress(int residual, int side) {
    int32_t x = residual;
    for (int i = 0; i < stageCount_; ++i) x = stages_[i]->Decompress(x);
    return Reconstruct(x, side);
}

int Predictor::Compress(int value, int side) {
    int32_t x = Deconstruct(value, side);
    for (int i = stageCount_ - 1; i >= 0; --i) x = stages_[i]->Compress(x);
    return x;
}

void Predictor::LongStagesDecompress(int32_t* values, int count) {
    for (int i = shortStages_; i < stageCount_; ++i) stages_[i]->DecompressBlock(values, count);
}

int Predictor::Reconstruct(int32_t x, int side) {
    State st = Load();
    const int32_t v = Reconstruct(crossChannel_, st, x, side);
    Store(st);
    return v;
}

int Predictor::Deconstruct(int value, int side) {
    State st = Load();
    const int32_t x = Deconstruct(crossChannel_, st, value, side);
    Store(st);
    return x;
}

void Predictor::DeconstructPair(Predictor& y, Predictor& x, int32_t* vy, int32_t* vx, int count, int32_t& lastX) {
    State sy = y.Load(), sx = x.Load();
    const bool cross = x.crossChannel_;
    int32_t last = lastX;
    for (int i = 0; i < count; ++i) {
        const int32_t yv = vy[i], xv = vx[i];
        vy[i] = Deconstruct(cross, sy, yv, last);
        vx[i] = Deconstruct(cross, sx, xv, yv);
        last = xv;
    }
    y.Store(sy), x.Store(sx);
    lastX = last;
}

void Predictor::DeconstructBlock(int32_t* values, int count) {
    State st = Load();
    const bool cross = crossChannel_;
    for (int i = 0; i < count; ++i) values[i] = Deconstruct(cross, st, values[i], 0);
    Store(st);
}

void Predictor::StagesCompress(int32_t* values, int count) {
    for (int i = stageCount_ - 1; i >= 0; --i) stages_[i]->CompressBlock(values, count);
}

void Predictor::StagesCompressPair(Predictor& y, Predictor& x, int32_t* vy, int32_t* vx, int count) {
    for (int i = y.stageCount_ - 1; i >= 0; --i) y.stages_[i]->CompressBlockWith(*x.stages_[i], vy, vx, count);
}
