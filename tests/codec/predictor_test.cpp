// The prediction stages: the two directions of every NN stage and of the whole chain undo
// each other, the kernels of a stage agree with a direct evaluation of the filter, and the
// adaptation wraps (never saturates) the 16-bit weights.
#include "codec/prediction/predictor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "codec/nn/nn_filter.h"
#include "codec/format/stream_traits.h"

namespace {
uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Random values of a given magnitude, plus runs of zeros and full-scale steps.
std::vector<int> TestSignal(int count, int bits, uint32_t seed) {
    std::vector<int> v(count);
    const int64_t half = int64_t(1) << (bits - 1);
    int64_t smooth = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t r =
            bits == 32 ? int64_t(int32_t(Next(seed))) : int64_t(Next(seed) % uint32_t(2 * half)) - half;
        if ((i / 500) % 4 == 1) {
            v[i] = 0;
        } else if ((i / 500) % 4 == 2) {
            v[i] = (i % 20 < 10) ? int(half - 1) : int(-half);
        } else if ((i / 500) % 4 == 3) {
            smooth = (smooth * 15 + r) / 16;
            v[i] = int(smooth);
        } else {
            v[i] = int(r);
        }
    }
    return v;
}

struct StagePair {
    int order, shift;
};

class NNStageTest : public ::testing::TestWithParam<StagePair> {};

TEST_P(NNStageTest, CompressThenDecompressIsIdentity) {
    for (int version : {3970, 3990}) {
        for (int bits : {8, 16, 24}) {
            auto enc =
                NNFilter::Create(GetParam().order, GetParam().shift, TraitsOfVersion(version).nnAdaptation);
            auto dec =
                NNFilter::Create(GetParam().order, GetParam().shift, TraitsOfVersion(version).nnAdaptation);
            ASSERT_TRUE(enc && dec);
            const std::vector<int> signal = TestSignal(6000, bits, 12345u + bits);
            for (size_t i = 0; i < signal.size(); ++i) {
                const int residual = enc->Compress(signal[i]);
                ASSERT_EQ(dec->Decompress(residual), signal[i])
                    << "version " << version << " bits " << bits << " at " << i;
            }
        }
    }
}

// A direct transcription of the stage, kept deliberately naive: full history arrays, the
// window re-read at every step.
class NaiveNN {
public:
    NaiveNN(int order, int shift, bool newRule) : n_(order), d_(shift), newRule_(newRule), w_(order, 0) {}
    int Decompress(int x) {
        const size_t t = h_.size();
        uint32_t p = 0;
        for (int i = 0; i < n_; ++i) p += uint32_t(int32_t(w_[i]) * Hist(t, n_ - i));
        for (int i = 0; i < n_; ++i) {
            const int e = Step(t, n_ - i);
            if (x > 0) w_[i] = int16_t(uint16_t(w_[i]) - uint16_t(e));
            if (x < 0) w_[i] = int16_t(uint16_t(w_[i]) + uint16_t(e));
        }
        const int32_t y = int32_t(uint32_t(x) + uint32_t(int32_t(p + (1u << (d_ - 1))) >> d_));
        h_.push_back(y > 32767 ? 32767 : y < -32768 ? -32768 : y);
        const int64_t a = y < 0 ? -int64_t(y) : int64_t(y);
        int mag;
        if (newRule_) {
            mag = a > 3 * m_ ? 32 : a > (4 * m_) / 3 ? 16 : a > 0 ? 8 : 0;
            m_ += (a - m_) / 16;
        } else {
            mag = a > 0 ? 4 : 0;
        }
        e_.push_back(int16_t(y > 0 ? -mag : mag));
        const size_t now = e_.size() - 1;
        for (int back : newRule_ ? std::vector<int>{1, 2, 8} : std::vector<int>{4, 8})
            if (now >= size_t(back)) e_[now - back] = int16_t(e_[now - back] >> 1);
        return y;
    }

private:
    int32_t Hist(size_t t, int back) const { return t >= size_t(back) ? h_[t - back] : 0; }
    int Step(size_t t, int back) const { return t >= size_t(back) ? e_[t - back] : 0; }
    int n_, d_;
    bool newRule_;
    std::vector<int16_t> w_;
    std::vector<int32_t> h_;
    std::vector<int16_t> e_;
    int64_t m_ = 0;
};

TEST_P(NNStageTest, MatchesDirectEvaluation) {
    for (int version : {3970, 3990}) {
        auto stage =
            NNFilter::Create(GetParam().order, GetParam().shift, TraitsOfVersion(version).nnAdaptation);
        NaiveNN naive(GetParam().order, GetParam().shift, version >= 3980);
        const std::vector<int> residuals = TestSignal(3000, 16, 777u);
        for (size_t i = 0; i < residuals.size(); ++i)
            ASSERT_EQ(stage->Decompress(residuals[i]), naive.Decompress(residuals[i])) << "at " << i;
        // Reset returns to the frame-start state.
        stage->Reset();
        NaiveNN fresh(GetParam().order, GetParam().shift, version >= 3980);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(stage->Decompress(residuals[i]), fresh.Decompress(residuals[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, NNStageTest,
                         ::testing::Values(StagePair{16, 11}, StagePair{32, 10}, StagePair{64, 11},
                                           StagePair{256, 13}, StagePair{1280, 15}),
                         [](const ::testing::TestParamInfo<StagePair>& info) {
                             return "N" + std::to_string(info.param.order) + "D" +
                                    std::to_string(info.param.shift);
                         });

TEST(NNFilter, UnknownPairIsRefused) {
    EXPECT_EQ(NNFilter::Create(16, 10, NNAdaptation::kFrom3980), nullptr);
    EXPECT_EQ(NNFilter::Create(128, 11, NNAdaptation::kFrom3980), nullptr);
}

TEST(NNFilter, WeightsWrapInsteadOfSaturating) {
    // Full-scale alternating input drives the weights of a short filter far; a saturating
    // implementation diverges from the wrapping naive one once a weight passes 32767.
    auto stage = NNFilter::Create(16, 11, NNAdaptation::kFrom3980);
    NaiveNN naive(16, 11, true);
    uint32_t seed = 99;
    for (int i = 0; i < 200000; ++i) {
        const int x = (Next(seed) & 1) ? 8000000 : -8000000;
        ASSERT_EQ(stage->Decompress(x), naive.Decompress(x)) << "at " << i;
    }
}

TEST(Predictor, LevelsAndVersions) {
    EXPECT_TRUE(Predictor(3990, 1000).Valid());
    EXPECT_TRUE(Predictor(3990, 5000).Valid());
    EXPECT_TRUE(Predictor(3950, 5000).Valid());
    EXPECT_FALSE(Predictor(3940, 5000).Valid());
    EXPECT_FALSE(Predictor(3920, 2000).Valid());
    EXPECT_FALSE(Predictor(3990, 2500).Valid());
    EXPECT_FALSE(Predictor(3990, 0).Valid());
}

struct ChainCase {
    int version, level, bits;
};

class PredictorRoundTrip : public ::testing::TestWithParam<ChainCase> {};

TEST_P(PredictorRoundTrip, StereoChainIsInvertible) {
    const ChainCase c = GetParam();
    Predictor encX(c.version, c.level), encY(c.version, c.level);
    Predictor decX(c.version, c.level), decY(c.version, c.level);
    ASSERT_TRUE(encX.Valid() && decX.Valid());
    const std::vector<int> a = TestSignal(5000, c.bits, 1u), b = TestSignal(5000, c.bits, 2u);
    for (int frame = 0; frame < 2; ++frame) {
        encX.Reset(), encY.Reset(), decX.Reset(), decY.Reset();
        int prevX = 0, outPrevX = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const int y = b[i] - a[i];
            const int x = a[i] + y / 2;
            const int ry = encY.Compress(y, prevX);
            const int rx = encX.Compress(x, y);
            prevX = x;
            const int oy = decY.Decompress(ry, outPrevX);
            const int ox = decX.Decompress(rx, oy);
            outPrevX = ox;
            ASSERT_EQ(oy, y) << "at " << i;
            ASSERT_EQ(ox, x) << "at " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, PredictorRoundTrip,
                         ::testing::Values(ChainCase{3990, 1000, 16}, ChainCase{3990, 2000, 16},
                                           ChainCase{3990, 3000, 16}, ChainCase{3990, 4000, 16},
                                           ChainCase{3990, 5000, 16}, ChainCase{3990, 2000, 8},
                                           ChainCase{3990, 5000, 24}, ChainCase{3990, 4000, 24},
                                           ChainCase{3970, 2000, 16}, ChainCase{3970, 4000, 24},
                                           ChainCase{3940, 2000, 16}, ChainCase{3930, 4000, 16}),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                             return "v" + std::to_string(info.param.version) + "_c" +
                                    std::to_string(info.param.level) + "_b" + std::to_string(info.param.bits);
                         });
// Every arithmetic of the one chain, a stereo pair at full width: the encoder's block forms
// (in blocks of unequal size) give what its value forms give, and the decoder's block forms
// (short stages value by value, long stages over the block, then stages 2 and 1) undo them.
template <class A>
class ChainArithmeticTest : public ::testing::Test {};
using Arithmetics = ::testing::Types<Chain3990, Chain24Wide, Chain32>;
TYPED_TEST_SUITE(ChainArithmeticTest, Arithmetics);

TYPED_TEST(ChainArithmeticTest, BlockFormsMatchValueFormsAndInvert) {
    using Chain = PredictionChain<TypeParam>;
    using Value = typename Chain::Value;
    const int bits = std::is_same<TypeParam, Chain32>::value ? 32 : 24;
    const std::vector<int> a = TestSignal(3000, bits, 3u), b = TestSignal(3000, bits, 4u);
    const int n = int(a.size());
    for (int level : {1000, 3000, 4000, 5000}) {
        Chain encX(3990, level), encY(3990, level), refX(3990, level), refY(3990, level);
        Chain decX(3990, level), decY(3990, level);
        ASSERT_TRUE(encX.Valid() && encY.Valid() && refX.Valid() && refY.Valid() && decX.Valid() &&
                    decY.Valid());
        std::vector<int32_t> ys(a.size()), xs(a.size());
        std::vector<Value> vy(a.size()), vx(a.size());
        for (int i = 0; i < n; ++i) {
            ys[i] = int32_t(uint32_t(b[i]) - uint32_t(a[i]));
            xs[i] = int32_t(uint32_t(a[i]) + uint32_t(ys[i] / 2));
            vy[i] = ys[i], vx[i] = xs[i];
        }
        int32_t lastX = 0;
        for (int start : {0, 1234}) {
            const int count = start == 0 ? 1234 : n - 1234;
            Chain::DeconstructPair(encY, encX, vy.data() + start, vx.data() + start, count, lastX);
            Chain::StagesCompressPair(encY, encX, vy.data() + start, vx.data() + start, count);
        }
        int32_t previous = 0;
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(vy[i], refY.Compress(ys[i], previous)) << "level " << level << " at " << i;
            ASSERT_EQ(vx[i], refX.Compress(xs[i], ys[i])) << "level " << level << " at " << i;
            previous = xs[i];
        }
        std::vector<Value> dy(vy.size()), dx(vx.size());
        for (int i = 0; i < n; ++i)
            dy[i] = decY.ShortStagesDecompress(vy[i]), dx[i] = decX.ShortStagesDecompress(vx[i]);
        decY.LongStagesDecompress(dy.data(), n);
        decX.LongStagesDecompress(dx.data(), n);
        previous = 0;
        for (int i = 0; i < n; ++i) {
            const int32_t y = decY.Reconstruct(dy[i], previous);
            const int32_t x = decX.Reconstruct(dx[i], y);
            ASSERT_EQ(y, ys[i]) << "level " << level << " at " << i;
            ASSERT_EQ(x, xs[i]) << "level " << level << " at " << i;
            previous = x;
        }
    }
}
// The decoder's block forms of stages 2 and 1 (a stereo pair, and one channel alone) give what
// Reconstruct gives value by value, in blocks of unequal size, for NN outputs of every size:
// a real signal, then any 32-bit values (damaged data), where every sum wraps.
TYPED_TEST(ChainArithmeticTest, ReconstructBlocksMatchValueForm) {
    using Chain = PredictionChain<TypeParam>;
    using Value = typename Chain::Value;
    const int bits = std::is_same<TypeParam, Chain32>::value ? 32 : 24;
    const std::vector<int> tame = TestSignal(4000, bits, 5u);
    uint32_t seed = 77u;
    for (int version : {3990, 3940}) {
        for (bool wild : {false, true}) {
            Chain blockY(version, 2000), blockX(version, 2000), valueY(version, 2000), valueX(version, 2000);
            Chain alone(version, 2000), aloneRef(version, 2000);
            ASSERT_TRUE(blockY.Valid() && blockX.Valid() && valueY.Valid() && valueX.Valid());
            const int n = int(tame.size()) / 2;
            std::vector<Value> vy(static_cast<size_t>(n)), vx(vy.size()), v1(vy.size());
            for (int i = 0; i < n; ++i) {
                if (wild) {
                    seed = seed * 1664525u + 1013904223u;
                    vy[i] = Value(int32_t(seed));
                    seed = seed * 1664525u + 1013904223u;
                    vx[i] = Value(int32_t(seed));
                } else {
                    vy[i] = Value(tame[size_t(2 * i)] / 64), vx[i] = Value(tame[size_t(2 * i + 1)] / 64);
                }
                v1[i] = vx[i];
            }
            std::vector<Value> py = vy, px = vx;
            int32_t lastX = 0;
            for (int start = 0, count = 1; start < n; start += count, count = count * 3 + 1) {
                const int m = count < n - start ? count : n - start;
                Chain::ReconstructPair(blockY, blockX, py.data() + start, px.data() + start, m, lastX);
                alone.ReconstructBlock(v1.data() + start, m);
            }
            int32_t previous = 0;
            for (int i = 0; i < n; ++i) {
                const int32_t y = valueY.Reconstruct(vy[i], previous);
                const int32_t x = valueX.Reconstruct(vx[i], y);
                ASSERT_EQ(int32_t(py[i]), y) << "version " << version << (wild ? " wild" : "") << " at " << i;
                ASSERT_EQ(int32_t(px[i]), x) << "version " << version << (wild ? " wild" : "") << " at " << i;
                ASSERT_EQ(int32_t(v1[i]), aloneRef.Reconstruct(vx[i], 0))
                    << "version " << version << " at " << i;
                previous = x;
            }
            EXPECT_EQ(lastX, previous);
        }
    }
}
}  // namespace
