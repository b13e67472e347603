// The prediction stages: the two directions of every NN stage undo each other, the kernels of
// a stage agree with a direct evaluation of the filter, the adaptation wraps (never
// saturates) the 16-bit weights, and the chain's block forms in every arithmetic agree with a
// plain reference chain and undo each other.
#include "codec/prediction/predictor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/nn/nn_filter.h"
#include "codec/format/stream_traits.h"

namespace {
// Advances the caller's state in place and returns it, so one seed gives one sequence and a
// failure repeats. The seed must not be 0: shifts and xors would keep it at 0 for good.
uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Random values of a given magnitude, plus runs of zeros and full-scale steps.
std::vector<int> TestSignal(int count, int bits, uint32_t seed) {
    std::vector<int> v(count);
    // Half the range, 32768 for 16 bits. It is 64-bit because 1 << 31, needed for 32 bits, does
    // not fit an int.
    const int64_t half = int64_t(1) << (bits - 1);
    int64_t smooth = 0;
    for (int i = 0; i < count; ++i) {
        // At 32 bits the divisor 2 * half is 2^32, which turns into 0 as uint32_t, so that width
        // takes the raw word instead. At 16 bits the result lies in -32768..32767.
        const int64_t r =
            bits == 32 ? int64_t(int32_t(Next(seed))) : int64_t(Next(seed) % uint32_t(2 * half)) - half;
        // The signal changes character every 500 values and repeats every 2000: noise, zeros, a
        // square wave of period 20, then smoothed noise. A number is drawn for each value
        // whichever section it falls in.
        if ((i / 500) % 4 == 1) {
            v[i] = 0;
        } else if ((i / 500) % 4 == 2) {
            v[i] = (i % 20 < 10) ? int(half - 1) : int(-half);
        } else if ((i / 500) % 4 == 3) {
            // A weighted mean of the old value and r, so it stays within the range of the width.
            // The 64-bit type leaves room for the factor 15 at 32 bits.
            smooth = (smooth * 15 + r) / 16;
            v[i] = int(smooth);
        } else {
            v[i] = int(r);
        }
    }
    return v;
}

// One size of NN stage: order is the number of weights and of past values they multiply, shift the
// right shift that scales their sum down.
struct StagePair {
    int order, shift;
};

class NNStageTest : public ::testing::TestWithParam<StagePair> {};

// Two stages run in step, the second seeing nothing but the residuals of the first. Both adapt as
// they go, so one wrong value would spoil those after it; the assertion stops at the first.
// Versions 3970 and 3990 lie on either side of the change of adaptation rule at 3980, and 6000
// values pass through the whole test signal three times.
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
    // All weights start at zero, so the first prediction is 0 and the first output equals its
    // input.
    NaiveNN(int order, int shift, bool newRule) : n_(order), d_(shift), newRule_(newRule), w_(order, 0) {}
    int Decompress(int x) {
        // t counts the values already output. Weight 0 belongs to the oldest value of the window,
        // n_ back, and the last weight to the newest, 1 back.
        const size_t t = h_.size();
        uint32_t p = 0;
        // History is clamped to 16 bits, so a product is at most 2^30 and fits; the sum of them
        // may overflow and is kept modulo 2^32 by the unsigned type.
        for (int i = 0; i < n_; ++i) p += uint32_t(int32_t(w_[i]) * Hist(t, n_ - i));
        // The weights move by the sign of the residual x, over the same window the prediction
        // used, so this has to come before the new value is appended. A residual of 0 changes
        // nothing. Going through uint16_t makes the weight wrap: 32767 plus a step of 32 becomes
        // -32737.
        for (int i = 0; i < n_; ++i) {
            const int e = Step(t, n_ - i);
            if (x > 0) w_[i] = int16_t(uint16_t(w_[i]) - uint16_t(e));
            if (x < 0) w_[i] = int16_t(uint16_t(w_[i]) + uint16_t(e));
        }
        // Half of the divisor is added before the shift to round: with a shift of 11, a sum of
        // 3000 gives 4024 >> 11 = 1. The addition to x wraps at 32 bits.
        const int32_t y = int32_t(uint32_t(x) + uint32_t(int32_t(p + (1u << (d_ - 1))) >> d_));
        // The history takes the clamped value, while the caller gets y in full and the step size
        // below is also chosen from the full y.
        h_.push_back(y > 32767 ? 32767 : y < -32768 ? -32768 : y);
        const int64_t a = y < 0 ? -int64_t(y) : int64_t(y);
        int mag;
        if (newRule_) {
            // The step grows with how far the value stands above the running mean, taken before
            // this value enters it. With a mean of 300, sizes from 901 give 32, 401 to 900 give
            // 16, 1 to 400 give 8, and 0 gives 0.
            mag = a > 3 * m_ ? 32 : a > (4 * m_) / 3 ? 16 : a > 0 ? 8 : 0;
            // The division truncates towards zero, so a difference smaller than 16 leaves the mean
            // as it is.
            m_ += (a - m_) / 16;
        } else {
            mag = a > 0 ? 4 : 0;
        }
        // The step is stored with the sign opposite to y. The update above subtracts it for a
        // positive residual, so a weight rises when residual and past value have the same sign.
        e_.push_back(int16_t(y > 0 ? -mag : mag));
        const size_t now = e_.size() - 1;
        // Steps fade as they age: under the new rule 32 becomes 16 after one more value, 8 after
        // two and 4 after eight; under the old one 4 becomes 2 after four and 1 after eight.
        for (int back : newRule_ ? std::vector<int>{1, 2, 8} : std::vector<int>{4, 8})
            if (now >= size_t(back)) e_[now - back] = int16_t(e_[now - back] >> 1);
        return y;
    }

private:
    // Positions before the first value read as zero, so the window needs no padding at the start.
    int32_t Hist(size_t t, int back) const { return t >= size_t(back) ? h_[t - back] : 0; }
    int Step(size_t t, int back) const { return t >= size_t(back) ? e_[t - back] : 0; }
    int n_, d_;
    bool newRule_;
    std::vector<int16_t> w_;
    std::vector<int32_t> h_;
    std::vector<int16_t> e_;
    int64_t m_ = 0;
};

// Feeds residuals straight to both decoders, with no encoder involved, so an error that the two
// directions of the stage share, and that the round trip would hide, shows here.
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
        // A new naive stage stands for the frame start; weights, history or mean left over from
        // the 3000 values above can then show as a difference.
        NaiveNN fresh(GetParam().order, GetParam().shift, version >= 3980);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(stage->Decompress(residuals[i]), fresh.Decompress(residuals[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, NNStageTest,
                         ::testing::Values(StagePair{16, 11}, StagePair{32, 10}, StagePair{64, 11},
                                           StagePair{256, 13}, StagePair{1280, 15}),
                         [](const ::testing::TestParamInfo<StagePair>& info) {
                             // Gives test names such as N16D11, so a failure names its stage;
                             // gtest accepts letters, digits and underscores here.
                             return "N" + std::to_string(info.param.order) + "D" +
                                    std::to_string(info.param.shift);
                         });

TEST(NNFilter, UnknownPairIsRefused) {
    // 16 is a known order, but with the shift that belongs to 32; 128 is an order outside the
    // tested list.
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
        // The prediction is a 32-bit sum shifted by 11, at most 2^20 = 1048576 in size, so the
        // output keeps the sign of x and the history is always at full scale. A weight moves by at
        // most 32 per value and needs at least 1024 of them to pass 32767, hence the long run.
        const int x = (Next(seed) & 1) ? 8000000 : -8000000;
        ASSERT_EQ(stage->Decompress(x), naive.Decompress(x)) << "at " << i;
    }
}

TEST(Predictor, LevelsAndVersions) {
    EXPECT_TRUE(Predictor(3990, 1000).Valid());
    EXPECT_TRUE(Predictor(3990, 5000).Valid());
    EXPECT_TRUE(Predictor(3950, 5000).Valid());
    // Level 5000 begins between 3940 and 3950, a limit the chain test below also counts on. The
    // last two cases are numbers that are no level.
    EXPECT_FALSE(Predictor(3940, 5000).Valid());
    EXPECT_FALSE(Predictor(3920, 2000).Valid());
    EXPECT_FALSE(Predictor(3990, 2500).Valid());
    EXPECT_FALSE(Predictor(3990, 0).Valid());
}

// A plain transcription of the chain of one arithmetic, value by value: stages 2 and 1 in
// 64-bit integers wrapped to the arithmetic's widths by hand, the NN stages by their own value
// forms (checked against the direct evaluation above). The reference the chain's block forms
// (the vector and register forms of stage 2, the stages over blocks) are held to.
template <class A>
class ReferenceChain {
public:
    using Value = typename A::Value;
    // The version decides whether stage 2 looks at the other channel and how the NN stages adapt;
    // the level decides which NN stages there are, possibly none.
    ReferenceChain(int version, int level) {
        const VersionTraits traits = TraitsOfVersion(version);
        cross_ = traits.crossChannelStage2;
        const NNStageLadder ladder = NNStagesForLevel(level);
        for (int i = 0; i < ladder.count; ++i)
            stages_.push_back(A::Stage::Create(ladder.stages[i].order, ladder.stages[i].shift,
                                               traits.nnAdaptation, A::kRounding));
    }
    // Undoes Compress in reverse: NN stages in ladder order, then the stage 2 prediction, then
    // stage 1. Predict must run once per value and before Update, which reads the regressors it
    // leaves in ra_ and rb_. Update gets the same residual and s as in Compress, which keeps the
    // weights of both directions equal.
    int32_t Decompress(Value residual, int32_t side) {
        Value v = residual;
        for (auto& stage : stages_) v = stage->Decompress(v);
        const int64_t s = Wrap(uint64_t(v) + uint64_t(Predict(side)), kState);
        Update(int64_t(v), s);
        last_ = int32_t(Wrap(uint64_t(s) + uint64_t(Decay(last_)), kState));
        return last_;
    }
    Value Compress(int32_t value, int32_t side) {
        // Stage 1 needs the previous value, so last_ is read here before the next line replaces
        // it.
        const int64_t s = Wrap(uint64_t(int64_t(value)) - uint64_t(Decay(last_)), kState);
        last_ = value;
        const int64_t x = Wrap(uint64_t(s) - uint64_t(Predict(side)), kState);
        Update(x, s);
        Value v = Value(x);
        // Runs the NN stages from last to first, the opposite of Decompress; with no stages the
        // loop body is skipped.
        for (size_t i = stages_.size(); i-- > 0;) v = stages_[i]->Compress(v);
        return v;
    }

private:
    static constexpr int kState = int(sizeof(typename A::State) * 8);
    static constexpr int kSum = int(sizeof(typename A::Sum) * 8);
    // v modulo 2^bits, as a signed value.
    static int64_t Wrap(uint64_t v, int bits) {
        // Any width other than 64 is treated as 32. Callers do their sums in uint64_t, where
        // overflow is defined, and cut them down here.
        return bits == 64 ? int64_t(v) : int64_t(int32_t(uint32_t(v)));
    }
    // About 31/32 of v, rounded down: 100 gives 96 and -100 gives -97. The product wraps before
    // the shift.
    static int64_t Decay(int64_t v) { return Wrap(uint64_t(v) * 31u, kState) >> 5; }
    static int Sign(int64_t v) { return (v > 0) - (v < 0); }
    // What drives the adaptation: bit 31 of the regressor, whatever its width.
    static int Sign31(int64_t v) { return v == 0 ? 0 : ((uint64_t(v) >> 31) & 1) ? -1 : 1; }

    int64_t Predict(int32_t side) {
        // The regressors are the newest value and the differences between neighbours: a history of
        // 10, 7, 3, 3 gives 10, 3, 4, 0.
        ra_[0] = s_[0];
        for (int i = 1; i < 4; ++i) ra_[i] = Wrap(uint64_t(s_[i - 1]) - uint64_t(s_[i]), kState);
        uint64_t pa = 0;
        for (int i = 0; i < 4; ++i) pa += uint64_t(a_[i]) * uint64_t(ra_[i]);
        // The form without the other channel ends here, before side is used or its history moves.
        // A steady history of 100 with the starting weights gives 360 * 100 >> 9 = 70.
        if (!cross_) return Wrap(uint64_t(Wrap(pa, kSum) >> 9), kState);
        for (int j = 4; j > 0; --j) c_[j] = c_[j - 1];
        // The other channel passes through the same first-order filter as stage 1, with q_ as its
        // previous value.
        c_[0] = Wrap(uint64_t(int64_t(side)) - uint64_t(Decay(q_)), kState);
        q_ = side;
        rb_[0] = c_[0];
        for (int j = 1; j < 5; ++j) rb_[j] = Wrap(uint64_t(c_[j - 1]) - uint64_t(c_[j]), kState);
        uint64_t pb = 0;
        for (int j = 0; j < 5; ++j) pb += uint64_t(b_[j]) * uint64_t(rb_[j]);
        // The other channel counts half. Each sum wraps to the sum width before its shift, since
        // wrapping afterwards would give other results on overflow.
        const int64_t sum = Wrap(uint64_t(Wrap(pa, kSum)) + uint64_t(Wrap(pb, kSum) >> 1), kSum);
        return Wrap(uint64_t(sum >> 10), kState);
    }
    void Update(int64_t input, int64_t s) {
        const int g = Sign(input);
        for (int i = 0; i < 4; ++i) {
            // The two forms differ on a zero regressor: with the other channel in use it leaves
            // its weight alone, otherwise it counts as positive. For g = 1 and regressors 5, 0,
            // -3, 0 the steps are 1, 0, -1, 0 or 1, 1, -1, 1.
            const int step = cross_ ? g * Sign31(ra_[i]) : (ra_[i] < 0 ? -g : g);
            a_[i] = Wrap(uint64_t(a_[i]) + uint64_t(int64_t(step)), kState);
        }
        if (cross_)
            for (int j = 0; j < 5; ++j)
                b_[j] = Wrap(uint64_t(b_[j]) + uint64_t(int64_t(g * Sign31(rb_[j]))), kState);
        for (int i = 3; i > 0; --i) s_[i] = s_[i - 1];
        s_[0] = s;
    }

    bool cross_ = true;
    std::vector<std::unique_ptr<typename A::Stage>> stages_;
    // The weights for the own channel start at fixed nonzero values, those for the other channel
    // at zero, so side has no effect until b_ has adapted.
    int64_t a_[4] = {360, 317, -109, 98}, b_[5] = {}, s_[4] = {}, c_[5] = {}, ra_[4] = {}, rb_[5] = {};
    int64_t q_ = 0;
    int32_t last_ = 0;
};

// The chain of every arithmetic against the reference, a stereo pair and one channel alone,
// in blocks of unequal size. Encoding: DeconstructPair / DeconstructBlock and the NN stages
// over the block give the reference's residuals. Decoding those: the short stages value by
// value, the long ones over the block, ReconstructPair / ReconstructBlock give the values
// back. Every level of every version from 3930; at the full width of the arithmetic.
template <class A>
class ChainArithmeticTest : public ::testing::Test {};
using Arithmetics = ::testing::Types<Chain3990, Chain24Wide, Chain32>;
TYPED_TEST_SUITE(ChainArithmeticTest, Arithmetics);

TYPED_TEST(ChainArithmeticTest, BlockFormsMatchReferenceAndInvert) {
    using Chain = PredictionChain<TypeParam>;
    using Set = typename Chain::StageSet;
    using Value = typename Chain::Value;
    const std::vector<int> widths =
        std::is_same<TypeParam, Chain32>::value ? std::vector<int>{16, 32} : std::vector<int>{8, 16, 24};
    const int n = 3000;
    // Blocks of 1, 4, 13, ... values: every batch size the coders use and odd ones.
    const auto blocks = [n](auto&& run) {
        // Counts run 1, 4, 13, 40, 121, 364, 1093; these cover 1636 values, and the last block is
        // cut to the remaining 1364.
        for (int start = 0, count = 1; start < n; start += count, count = count * 3 + 1)
            run(start, count < n - start ? count : n - start);
    };
    for (int bits : widths) {
        const std::vector<int> a = TestSignal(n, bits, 3u), b = TestSignal(n, bits, 4u);
        for (int version : {3930, 3940, 3950, 3970, 3990}) {
            for (int level : {1000, 2000, 3000, 4000, 5000}) {
                Chain encY(version, level), encX(version, level), enc1(version, level);
                Chain decY(version, level), decX(version, level), dec1(version, level);
                if (!encY.Valid()) {
                    // The one refusal allowed is level 5000 before version 3950; any other fails
                    // the test instead of being skipped.
                    EXPECT_TRUE(level == 5000 && version < 3950) << version << " " << level;
                    continue;
                }
                ReferenceChain<TypeParam> refY(version, level), refX(version, level), ref1(version, level);
                const std::string where = "version " + std::to_string(version) + " level " +
                                          std::to_string(level) + " bits " + std::to_string(bits);
                std::vector<int32_t> ys(a.size()), xs(a.size());
                std::vector<Value> vy(a.size()), vx(a.size()), v1(a.size());
                for (int i = 0; i < n; ++i) {
                    // The stereo pair is a difference and a midpoint: a = 10 and b = 15 give y = 5
                    // and x = 12. Unsigned sums let full 32-bit input wrap.
                    ys[i] = int32_t(uint32_t(b[i]) - uint32_t(a[i]));
                    xs[i] = int32_t(uint32_t(a[i]) + uint32_t(ys[i] / 2));
                    vy[i] = ys[i], vx[i] = xs[i], v1[i] = a[i];
                }
                // Y is predicted from the x before it, so the last x of a block has to be carried
                // into the next call.
                int32_t lastX = 0;
                blocks([&](int start, int count) {
                    Chain::DeconstructPair(encY, encX, vy.data() + start, vx.data() + start, count, lastX);
                    Chain::StagesCompressPair(encY, encX, vy.data() + start, vx.data() + start, count,
                                              Set::kAll);
                    enc1.DeconstructBlock(v1.data() + start, count);
                    enc1.StagesCompress(v1.data() + start, count, Set::kAll);
                });
                int32_t previous = 0;
                for (int i = 0; i < n; ++i) {
                    // The sides follow the coding order: y sees the previous x, x sees the y of
                    // its own position, and a channel alone sees 0.
                    ASSERT_EQ(vy[i], refY.Compress(ys[i], previous)) << where << " at " << i;
                    ASSERT_EQ(vx[i], refX.Compress(xs[i], ys[i])) << where << " at " << i;
                    ASSERT_EQ(v1[i], ref1.Compress(a[i], 0)) << where << " at " << i;
                    previous = xs[i];
                }
                // The decoding chains are still in their starting state, so the carried x starts
                // again from 0 as well.
                lastX = 0;
                blocks([&](int start, int count) {
                    Value* const py = vy.data() + start;
                    Value* const px = vx.data() + start;
                    Value* const p1 = v1.data() + start;
                    // Decoding has to take the short stages before the long ones, and both before
                    // stages 2 and 1. The blocks hold residuals on entry and are overwritten at
                    // each step.
                    for (int i = 0; i < count; ++i) {
                        py[i] = decY.ShortStagesDecompress(py[i]), px[i] = decX.ShortStagesDecompress(px[i]);
                        p1[i] = dec1.ShortStagesDecompress(p1[i]);
                    }
                    decY.StagesDecompress(py, count, Set::kLong);
                    decX.StagesDecompress(px, count, Set::kLong);
                    dec1.StagesDecompress(p1, count, Set::kLong);
                    Chain::ReconstructPair(decY, decX, py, px, count, lastX);
                    dec1.ReconstructBlock(p1, count);
                });
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(int32_t(vy[i]), ys[i]) << where << " at " << i;
                    ASSERT_EQ(int32_t(vx[i]), xs[i]) << where << " at " << i;
                    ASSERT_EQ(int32_t(v1[i]), a[i]) << where << " at " << i;
                }
                EXPECT_EQ(lastX, xs[size_t(n - 1)]);
            }
        }
    }
}

// Stages 2 and 1 alone (the level without NN stages) on any 32-bit values, as damaged data
// gives them, where every sum wraps: the block forms in both directions, a stereo pair and a
// channel alone, give what the reference gives.
TYPED_TEST(ChainArithmeticTest, StagesTwoAndOneWrapAsReference) {
    using Chain = PredictionChain<TypeParam>;
    using Value = typename Chain::Value;
    const int n = 2000;
    for (int version : {3990, 3940}) {
        for (bool decoding : {true, false}) {
            Chain y(version, 1000), x(version, 1000), alone(version, 1000);
            ReferenceChain<TypeParam> refY(version, 1000), refX(version, 1000), ref1(version, 1000);
            std::vector<Value> vy(static_cast<size_t>(n)), vx(vy.size()), v1(vy.size());
            uint32_t seed = 77u;
            for (int i = 0; i < n; ++i) {
                // Unsigned overflow keeps the generator modulo 2^32, and the cast to int32_t gives
                // values of both signs over the full range.
                seed = seed * 1664525u + 1013904223u;
                vy[i] = Value(int32_t(seed));
                seed = seed * 1664525u + 1013904223u;
                vx[i] = Value(int32_t(seed));
                v1[i] = vx[i];
            }
            // The block forms work in place, so the inputs are kept for the reference. The channel
            // alone was given the x values, so ix serves it too.
            const std::vector<Value> iy = vy, ix = vx;
            int32_t lastX = 0;
            for (int start = 0, count = 1; start < n; start += count, count = count * 3 + 1) {
                const int m = count < n - start ? count : n - start;
                if (decoding) {
                    Chain::ReconstructPair(y, x, vy.data() + start, vx.data() + start, m, lastX);
                    alone.ReconstructBlock(v1.data() + start, m);
                } else {
                    Chain::DeconstructPair(y, x, vy.data() + start, vx.data() + start, m, lastX);
                    alone.DeconstructBlock(v1.data() + start, m);
                }
            }
            const std::string where =
                "version " + std::to_string(version) + (decoding ? " decoding" : " encoding");
            int32_t previous = 0;
            for (int i = 0; i < n; ++i) {
                if (decoding) {
                    // When decoding, the sides are outputs: the x decoded before, then the y just
                    // decoded. When encoding, they are the input values themselves.
                    const int32_t ry = refY.Decompress(iy[i], previous);
                    const int32_t rx = refX.Decompress(ix[i], ry);
                    ASSERT_EQ(int32_t(vy[i]), ry) << where << " at " << i;
                    ASSERT_EQ(int32_t(vx[i]), rx) << where << " at " << i;
                    ASSERT_EQ(int32_t(v1[i]), ref1.Decompress(ix[i], 0)) << where << " at " << i;
                    previous = rx;
                } else {
                    ASSERT_EQ(vy[i], refY.Compress(int32_t(iy[i]), previous)) << where << " at " << i;
                    ASSERT_EQ(vx[i], refX.Compress(int32_t(ix[i]), int32_t(iy[i]))) << where << " at " << i;
                    ASSERT_EQ(v1[i], ref1.Compress(int32_t(ix[i]), 0)) << where << " at " << i;
                    previous = int32_t(ix[i]);
                }
            }
            // In both directions the carried value is the last x as a sample, never a residual:
            // the output when decoding, the input when encoding.
            EXPECT_EQ(lastX, previous);
        }
    }
}
}  // namespace
