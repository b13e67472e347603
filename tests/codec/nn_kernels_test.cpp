// The SIMD kernel sets of the NN filter against the scalar reference: each kernel on random
// windows at every offset (weights, history and steps over the whole 16-bit range, so that the
// wrapping adds and the multiply-add overflow are exercised), then whole stages fed the same
// inputs in both directions with either adaptation rule. Sets the processor lacks are skipped.
#include "codec/nn/nn_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_filter32.h"
#include "codec/nn/nn_kernel_select.h"
#include "codec/nn/nn_kernels_avx2.h"
#include "codec/nn/nn_kernels_avx512.h"
#include "codec/nn/nn_kernels_sse2.h"
#include "codec/format/stream_traits.h"

namespace {
uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The kernels of one set for one order, as plain function pointers.
struct KernelFns {
    int32_t (*dot)(const int16_t*, const int16_t*);
    void (*adapt)(int16_t*, const int16_t*, int);
    int32_t (*dotAdapt)(int16_t*, const int16_t*, const int16_t*, int);
};

template <class K, int N>
KernelFns FnsOf() {
    return {&K::template DotProduct16<N>, &K::template Adapt16<N>, &K::template DotProductAdapt16<N>};
}

template <class K>
KernelFns FnsFor(int order) {
    switch (order) {
        case 16:
            return FnsOf<K, 16>();
        case 32:
            return FnsOf<K, 32>();
        case 64:
            return FnsOf<K, 64>();
        case 256:
            return FnsOf<K, 256>();
        default:
            return FnsOf<K, 1280>();
    }
}

KernelFns KernelsOf(NNKernelSet set, int order) {
    switch (set) {
        case NNKernelSet::kSse2:
            return FnsFor<Sse2NNKernels>(order);
        case NNKernelSet::kAvx2:
            return FnsFor<Avx2NNKernels>(order);
        case NNKernelSet::kAvx512:
            return FnsFor<Avx512NNKernels>(order);
        default:
            return FnsFor<ScalarNNKernels>(order);
    }
}

// How the random 16-bit values are drawn.
enum class Fill { kAny, kNearLimits, kMostNegative };

int16_t Draw(Fill fill, uint32_t& seed) {
    const uint32_t r = Next(seed);
    switch (fill) {
        case Fill::kAny:
            return int16_t(r);
        case Fill::kNearLimits:
            // Within 40 of +32767 or -32768, so that one step carries the value over the edge.
            return int16_t((r & 1) ? 32767 - int(r >> 1) % 40 : -32768 + int(r >> 1) % 40);
        case Fill::kMostNegative:
            break;
    }
    return -32768;
}

std::string Describe(NNKernelSet set, int order) {
    return std::string(NNKernelSetName(set)) + " N" + std::to_string(order);
}

struct KernelCase {
    NNKernelSet set;
    int order;
};

void PrintTo(const KernelCase& c, std::ostream* os) {
    *os << Describe(c.set, c.order);
}

class NNKernelTest : public ::testing::TestWithParam<KernelCase> {
protected:
    void SetUp() override {
        if (!NNKernelSetSupported(GetParam().set))
            GTEST_SKIP() << NNKernelSetName(GetParam().set) << " not supported by this processor";
    }
};

TEST_P(NNKernelTest, MatchesScalarAtEveryOffset) {
    const int n = GetParam().order;
    const KernelFns simd = KernelsOf(GetParam().set, n);
    const KernelFns ref = KernelsOf(NNKernelSet::kScalar, n);
    uint32_t seed = 2024u + uint32_t(n);
    for (Fill weightFill : {Fill::kAny, Fill::kNearLimits, Fill::kMostNegative}) {
        for (Fill dataFill : {Fill::kAny, Fill::kNearLimits, Fill::kMostNegative}) {
            // Buffers of n + 16 values: the window starts at every offset 0..15.
            std::vector<int16_t> w(n), h(n + 16), e(n + 16);
            for (auto& v : w) v = Draw(weightFill, seed);
            for (auto& v : h) v = Draw(dataFill, seed);
            for (auto& v : e) v = Draw(dataFill == Fill::kMostNegative ? Fill::kAny : dataFill, seed);
            for (int offset = 0; offset < 16; ++offset) {
                const int16_t* hw = h.data() + offset;
                const int16_t* ew = e.data() + offset;
                const std::string where = Describe(GetParam().set, n) + " offset " + std::to_string(offset) +
                                          " fills " + std::to_string(int(weightFill)) + "/" +
                                          std::to_string(int(dataFill));
                ASSERT_EQ(simd.dot(w.data(), hw), ref.dot(w.data(), hw)) << where;
                for (int direction : {1, -1, 0}) {
                    std::vector<int16_t> ws = w, wr = w;
                    simd.adapt(ws.data(), ew, direction);
                    ref.adapt(wr.data(), ew, direction);
                    ASSERT_EQ(ws, wr) << where << " adapt direction " << direction;
                    ws = w, wr = w;
                    ASSERT_EQ(simd.dotAdapt(ws.data(), hw, ew, direction),
                              ref.dotAdapt(wr.data(), hw, ew, direction))
                        << where << " direction " << direction;
                    ASSERT_EQ(ws, wr) << where << " dot-adapt direction " << direction;
                }
            }
        }
    }
}

// Every set, the scalar reference included.
class NNKernelWrapTest : public NNKernelTest {};

TEST_P(NNKernelWrapTest, WrapsWhereSaturationWouldStick) {
    // Weights at the limits stepped outwards: a saturating add would leave them at the limit.
    const int n = GetParam().order;
    const KernelFns simd = KernelsOf(GetParam().set, n);
    std::vector<int16_t> w(n), e(n);
    for (int i = 0; i < n; ++i) {
        w[i] = (i & 1) ? 32767 : -32768;
        e[i] = (i & 1) ? -32 : 32;  // subtracted (direction > 0): +32 on the odd, -32 on the even
    }
    simd.adapt(w.data(), e.data(), 1);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(w[i], (i & 1) ? -32737 : 32736) << Describe(GetParam().set, n) << " at " << i;
    // Two products -32768 * -32768 = 2^30 in one lane pair: 2^31, which only fits modulo 2^32.
    std::vector<int16_t> most(n, -32768), h(n, 0);
    h[n - 2] = h[n - 1] = -32768;
    EXPECT_EQ(simd.dot(most.data(), h.data()), INT32_MIN) << Describe(GetParam().set, n);
}

std::vector<KernelCase> KernelCases(bool withScalar) {
    std::vector<KernelCase> cases;
    for (NNKernelSet set :
         {NNKernelSet::kScalar, NNKernelSet::kSse2, NNKernelSet::kAvx2, NNKernelSet::kAvx512})
        if (withScalar || set != NNKernelSet::kScalar)
            for (int order : {16, 32, 64, 256, 1280}) cases.push_back({set, order});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<KernelCase>& info) {
    return std::string(NNKernelSetName(info.param.set)) + "_N" + std::to_string(info.param.order);
}

// Stage inputs: noise of 8, 16 and 24 bits, runs of zeros (no adaptation), full-scale steps
// and alternating +-8000000, which drives the weights across the 16-bit limits.
std::vector<int> StageSignal(int count, uint32_t seed) {
    std::vector<int> v(count);
    for (int i = 0; i < count; ++i) {
        const uint32_t r = Next(seed);
        switch ((i / 1000) % 6) {
            case 0:
                v[i] = int(r % 256) - 128;
                break;
            case 1:
                v[i] = int(r % 65536) - 32768;
                break;
            case 2:
                v[i] = 0;
                break;
            case 3:
                v[i] = int(r % (1u << 24)) - (1 << 23);
                break;
            case 4:
                v[i] = (i % 16 < 8) ? 32767 : -32768;
                break;
            default:
                v[i] = (r & 1) ? 8000000 : -8000000;
                break;
        }
    }
    return v;
}

int ShiftOf(int order) {
    return order == 16 ? 11 : order == 32 ? 10 : order == 64 ? 11 : order == 256 ? 13 : 15;
}

// A decoder and an encoder stage of the set and their scalar references.
struct StageQuartet {
    std::unique_ptr<NNFilter> dec, enc, refDec, refEnc;
    bool Built() const { return dec && enc && refDec && refEnc; }
};
StageQuartet MakeStages(NNKernelSet set, int order, int version, NNRounding rounding = NNRounding::k32) {
    const int shift = ShiftOf(order);
    const NNAdaptation rule = TraitsOfVersion(version).nnAdaptation;
    return {CreateNNStageWith<int32_t>(set, order, shift, rule, rounding),
            CreateNNStageWith<int32_t>(set, order, shift, rule, rounding),
            CreateNNStageWith<int32_t>(NNKernelSet::kScalar, order, shift, rule, rounding),
            CreateNNStageWith<int32_t>(NNKernelSet::kScalar, order, shift, rule, rounding)};
}

TEST_P(NNKernelTest, WholeStageMatchesScalarStage) {
    const int n = GetParam().order;
    const std::vector<int> signal = StageSignal(24000, 31u * uint32_t(n));
    // The rounding in 64 bits is that of the wide 24-bit chain (files of version 3990).
    for (int version : {3970, 3990, -3990}) {
        StageQuartet q = MakeStages(GetParam().set, n, version < 0 ? -version : version,
                                    version < 0 ? NNRounding::k64 : NNRounding::k32);
        ASSERT_TRUE(q.Built());
        auto &simdDec = q.dec, &simdEnc = q.enc, &refDec = q.refDec, &refEnc = q.refEnc;
        EXPECT_EQ(simdDec->Order(), n);
        EXPECT_EQ(simdDec->Shift(), ShiftOf(n));
        for (size_t i = 0; i < signal.size(); ++i) {
            // Frames restart the stage; the second half starts from a reset mid-signal.
            if (i == signal.size() / 2) simdDec->Reset(), simdEnc->Reset(), refDec->Reset(), refEnc->Reset();
            ASSERT_EQ(simdDec->Decompress(signal[i]), refDec->Decompress(signal[i]))
                << Describe(GetParam().set, n) << " version " << version << " decompress at " << i;
            ASSERT_EQ(simdEnc->Compress(signal[i]), refEnc->Compress(signal[i]))
                << Describe(GetParam().set, n) << " version " << version << " compress at " << i;
        }
    }
}

// Blocks of every size through a stage (the long stages run four values per pass there, from
// window starts that are multiples of 4, with the buffer move in between) give exactly what
// the scalar stage gives value by value.
TEST_P(NNKernelWrapTest, BlocksMatchValueByValue) {
    const int n = GetParam().order;
    const std::vector<int> signal = StageSignal(24000, 7u * uint32_t(n));
    const int sizes[] = {1, 4, 3, 512, 7, 4, 2, 61, 1000, 5};
    for (int version : {3970, 3990}) {
        StageQuartet q = MakeStages(GetParam().set, n, version);
        ASSERT_TRUE(q.Built());
        auto &dec = q.dec, &enc = q.enc, &refDec = q.refDec, &refEnc = q.refEnc;
        // The encoder's twin (the other channel), fed the negated signal, in turn with it.
        auto twin = CreateNNFilterWith(GetParam().set, n, ShiftOf(n), TraitsOfVersion(version).nnAdaptation);
        auto refTwin =
            CreateNNFilterWith(NNKernelSet::kScalar, n, ShiftOf(n), TraitsOfVersion(version).nnAdaptation);
        ASSERT_TRUE(twin && refTwin);
        size_t at = 0;
        for (int k = 0; at < signal.size(); ++k) {
            const int size = int(std::min<size_t>(sizes[k % 10], signal.size() - at));
            std::vector<int32_t> d(signal.begin() + long(at), signal.begin() + long(at) + size), c = d, t = d;
            for (int32_t& v : t) v = -v;
            dec->DecompressBlock(d.data(), size);
            enc->CompressBlockWith(*twin, c.data(), t.data(), size);
            for (int i = 0; i < size; ++i) {
                ASSERT_EQ(t[i], refTwin->Compress(-signal[at + i]))
                    << Describe(GetParam().set, n) << " version " << version << " twin compress at "
                    << at + i;
                ASSERT_EQ(d[i], refDec->Decompress(signal[at + i]))
                    << Describe(GetParam().set, n) << " version " << version << " decompress at " << at + i;
                ASSERT_EQ(c[i], refEnc->Compress(signal[at + i]))
                    << Describe(GetParam().set, n) << " version " << version << " compress at " << at + i;
            }
            at += size_t(size);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SimdSets, NNKernelTest, ::testing::ValuesIn(KernelCases(false)), CaseName);
INSTANTIATE_TEST_SUITE_P(AllSets, NNKernelWrapTest, ::testing::ValuesIn(KernelCases(true)), CaseName);

// The kernels of the 32-bit streams' stages: 32-bit weights (any value, so that products wrap
// at 32 bits) over a history clipped to 16 bits, every set against the scalar reference at
// every offset, in all three directions, with the weights' update compared too.
struct Kernel32Fns {
    int64_t (*dotAdapt)(int32_t*, const int32_t*, const int32_t*);
    int64_t (*dotPending)(int32_t*, const int32_t*, const int32_t*);
    void (*adaptTail)(int32_t*, const int32_t*);
};

template <class K, int N>
Kernel32Fns Fns32Of() {
    return {&K::template DotProductAdapt32<N>, &K::template DotProductPending32<N>, &K::template Adapt32<16>};
}

template <class K>
Kernel32Fns Fns32For(int order) {
    switch (order) {
        case 16:
            return Fns32Of<K, 16>();
        case 32:
            return Fns32Of<K, 32>();
        case 64:
            return Fns32Of<K, 64>();
        case 256:
            return Fns32Of<K, 256>();
        default:
            return Fns32Of<K, 1280>();
    }
}

Kernel32Fns Kernels32Of(NNKernelSet set, int order) {
    switch (set) {
        case NNKernelSet::kSse2:
            return Fns32For<Sse2NNKernels>(order);
        case NNKernelSet::kAvx2:
            return Fns32For<Avx2NNKernels>(order);
        case NNKernelSet::kAvx512:
            return Fns32For<Avx512NNKernels>(order);
        default:
            return Fns32For<ScalarNNKernels>(order);
    }
}

TEST_P(NNKernelTest, ThirtyTwoBitTapsMatchScalar) {
    const int n = GetParam().order;
    const Kernel32Fns simd = Kernels32Of(GetParam().set, n);
    const Kernel32Fns scalar = Kernels32Of(NNKernelSet::kScalar, n);
    uint32_t seed = 0x9E3779B9u + uint32_t(n);
    for (Fill fill : {Fill::kAny, Fill::kNearLimits, Fill::kMostNegative}) {
        const int span = n + 7;  // windows at every offset of an unaligned array
        std::vector<int32_t> weights(span);
        // Values of 16 bits in 32-bit lanes, as the stage keeps them; the steps in both signs.
        std::vector<int32_t> history(span), steps(span), negatedSteps(span), noSteps(span, 0);
        for (int i = 0; i < span; ++i) {
            const uint32_t r = Next(seed);
            // Weights over the whole 32-bit range, or at its edges.
            weights[i] = fill == Fill::kAny ? int32_t(r)
                         : (r & 1)          ? INT32_MAX - int32_t(r % 40)
                                            : INT32_MIN + int32_t(r % 40);
            history[i] = Draw(fill, seed);
            steps[i] = int32_t(Next(seed) % 65) - 32;
            negatedSteps[i] = -steps[i];
        }
        for (int offset = 0; offset < 8; ++offset) {
            const int32_t* h = history.data() + offset;
            // Subtracted (a positive direction), added (a negative one), none.
            const std::pair<const int32_t*, const char*> adaptations[] = {
                {negatedSteps.data() + offset, " subtracted"},
                {steps.data() + offset, " added"},
                {noSteps.data() + offset, " none"}};
            for (const auto& [e, name] : adaptations) {
                const std::string where = "offset " + std::to_string(offset) + name;
                std::vector<int32_t> w1(weights.begin() + offset, weights.begin() + offset + n), w2 = w1;
                ASSERT_EQ(simd.dotAdapt(w2.data(), h, e), scalar.dotAdapt(w1.data(), h, e)) << where;
                ASSERT_EQ(w2, w1) << where;
                ASSERT_EQ(simd.dotPending(w2.data(), h, e), scalar.dotPending(w1.data(), h, e)) << where;
                ASSERT_EQ(w2, w1) << where;
                simd.adaptTail(w2.data() + n - 16, e);
                scalar.adaptTail(w1.data() + n - 16, e);
                ASSERT_EQ(w2, w1) << where;
            }
        }
    }
}

// Whole stages of 32-bit taps on the set against the scalar stages value by value: 64-bit
// values far beyond 32 bits (whose step sign is bit 31, not the true sign), blocks of every
// size, the encoder with its twin in turn (its adaptation left pending across the blocks and
// the window's moves), and a reset mid-way.
TEST_P(NNKernelWrapTest, ThirtyTwoBitTapStagesMatchScalar) {
    const int n = GetParam().order;
    const int shift = ShiftOf(n);
    std::vector<int64_t> signal;
    uint32_t seed = 5u * uint32_t(n) + 1;
    for (int i = 0; i < 20000; ++i) {
        const uint64_t r = (uint64_t(Next(seed)) << 32) | Next(seed);
        switch ((i / 1000) % 4) {
            case 0:
                signal.push_back(int64_t(r % (1u << 24)) - (1 << 23));
                break;
            case 1:
                signal.push_back(int64_t(r >> 20) - (int64_t(1) << 43));  // wider than 32 bits
                break;
            case 2:
                signal.push_back(0);
                break;
            default:
                signal.push_back(int64_t(uint32_t(r)) - (int64_t(1) << 31));
                break;
        }
    }
    for (NNAdaptation rule : {NNAdaptation::kOriginal, NNAdaptation::kFrom3980}) {
        auto make = [&](NNKernelSet set) {
            return CreateNNStageWith<int64_t>(set, n, shift, rule, NNRounding::k64);
        };
        auto dec = make(GetParam().set), enc = make(GetParam().set), twin = make(GetParam().set);
        auto refDec = make(NNKernelSet::kScalar), refEnc = make(NNKernelSet::kScalar),
             refTwin = make(NNKernelSet::kScalar);
        ASSERT_TRUE(dec && enc && twin && refDec && refEnc && refTwin);
        EXPECT_EQ(dec->Order(), n);
        EXPECT_EQ(dec->Shift(), shift);
        const int sizes[] = {1, 4, 3, 512, 7, 4, 2, 61, 1000, 5};
        size_t at = 0;
        for (int k = 0; at < signal.size(); ++k) {
            if (k == 40)
                dec->Reset(), enc->Reset(), twin->Reset(), refDec->Reset(), refEnc->Reset(), refTwin->Reset();
            const int size = int(std::min<size_t>(sizes[k % 10], signal.size() - at));
            std::vector<int64_t> d(signal.begin() + long(at), signal.begin() + long(at) + size), c = d, t = d;
            for (int64_t& v : t) v = -v;
            dec->DecompressBlock(d.data(), size);
            enc->CompressBlockWith(*twin, c.data(), t.data(), size);
            for (int i = 0; i < size; ++i) {
                const std::string where = Describe(GetParam().set, n) + " at " + std::to_string(at + i);
                ASSERT_EQ(d[i], refDec->Decompress(signal[at + i])) << where << " decompress";
                ASSERT_EQ(c[i], refEnc->Compress(signal[at + i])) << where << " compress";
                ASSERT_EQ(t[i], refTwin->Compress(-signal[at + i])) << where << " twin compress";
            }
            at += size_t(size);
        }
        // The encoder's output decodes back to the signal.
        auto inverse = make(GetParam().set), forward = make(GetParam().set);
        for (size_t i = 0; i < 3000; ++i)
            ASSERT_EQ(inverse->Decompress(forward->Compress(signal[i])), signal[i]);
    }
}

TEST(NNKernelSelect, UnknownPairOrSetIsRefused) {
    for (NNKernelSet set :
         {NNKernelSet::kScalar, NNKernelSet::kSse2, NNKernelSet::kAvx2, NNKernelSet::kAvx512}) {
        EXPECT_EQ(CreateNNFilterWith(set, 16, 10, NNAdaptation::kFrom3980), nullptr) << NNKernelSetName(set);
        EXPECT_EQ(CreateNNFilterWith(set, 128, 11, NNAdaptation::kFrom3980), nullptr) << NNKernelSetName(set);
        EXPECT_EQ(CreateNNFilterWith(set, 16, 11, NNAdaptation::kFrom3980) != nullptr,
                  NNKernelSetSupported(set))
            << NNKernelSetName(set);
    }
}

TEST(NNKernelSelect, HonoursTheOverrideElseTakesTheFastestSet) {
    // The test run sets APE_NN_KERNELS to force each set in turn.
    const char* forced = std::getenv("APE_NN_KERNELS");
    const NNKernelSet avx2OrSse2 =
        NNKernelSetSupported(NNKernelSet::kAvx2) ? NNKernelSet::kAvx2 : NNKernelSet::kSse2;
    // AVX-512 for the short stages of 16-bit taps only when forced; for the long ones and the
    // 32-bit taps whenever it runs.
    const NNKernelSet widest = NNKernelSetSupported(NNKernelSet::kAvx512) ? NNKernelSet::kAvx512 : avx2OrSse2;
    NNKernelSet expectedShort = avx2OrSse2, expectedLong = widest, expected32 = widest;
    for (NNKernelSet set :
         {NNKernelSet::kScalar, NNKernelSet::kSse2, NNKernelSet::kAvx2, NNKernelSet::kAvx512})
        if (forced && std::string(forced) == NNKernelSetName(set) && NNKernelSetSupported(set))
            expectedShort = expectedLong = expected32 = set;
    const std::string why = std::string("APE_NN_KERNELS=") + (forced ? forced : "(unset)");
    EXPECT_EQ(SelectedNNKernelSet(NNStageKind::kShort16), expectedShort) << why;
    EXPECT_EQ(SelectedNNKernelSet(NNStageKind::kLong16), expectedLong) << why;
    EXPECT_EQ(SelectedNNKernelSet(NNStageKind::k32), expected32) << why;
    // The kinds of the format's stages: 256 taps and more are long, in 32-bit builds 1280.
    EXPECT_EQ(NNStageKindOf(NNTapWidth::k16, 64), NNStageKind::kShort16);
    EXPECT_EQ(NNStageKindOf(NNTapWidth::k16, 256),
              sizeof(void*) == 4 ? NNStageKind::kShort16 : NNStageKind::kLong16);
    EXPECT_EQ(NNStageKindOf(NNTapWidth::k16, 1280), NNStageKind::kLong16);
    EXPECT_EQ(NNStageKindOf(NNTapWidth::k32, 16), NNStageKind::k32);
}
}  // namespace
