// Whole-block predictors of the versions before 3.93 (see legacy_predictor.h). All sample
// arithmetic wraps at 32 bits; the adaptive weights only move by small steps per sample.
#include "codec/frames/legacy/legacy_predictor.h"

#include "codec/base/alloc.h"
#include "codec/base/wrapping_math.h"

namespace legacy {
namespace {

// +1 for negative values, -1 otherwise (zero counts as non-negative).
inline int32_t Sigma(int32_t v) {
    return v < 0 ? 1 : -1;
}
// +1 for positive values, -1 otherwise (zero counts as non-positive).
inline int32_t Pos(int32_t v) {
    return v > 0 ? 1 : -1;
}
// Same sign and not equal.
inline bool Agree(int32_t a, int32_t b) {
    // The xor has a clear top bit when the signs match and is zero when the values are equal, so
    // Agree(5, 3) and Agree(0, 3) hold while Agree(5, 5) and Agree(5, -3) do not.
    return int32_t(uint32_t(a) ^ uint32_t(b)) > 0;
}
// Unlike Agree, equal values count as a match here, so SameSign(5, 5) is true. The two cannot be
// swapped: one different answer moves a weight the other way, and the later outputs of the block
// follow it.
inline bool SameSign(int32_t a, int32_t b) {
    return (a ^ b) >= 0;
}
// Keeps 31/32 of the value, rounded down: 100 gives 3100 >> 5 = 96, and -1 stays -1. The product
// wraps before the shift, so large values must go through WrapMul.
inline int32_t Decay(int32_t v) {
    return WrapMul(v, 31) >> 5;
}

// Sums in place and leaves x[0] as it is: 3, 1, -2 becomes 3, 4, 2. Callers that need the raw head
// values as seeds must read them first.
void RunningSum(int32_t* x, int n) {
    for (int i = 1; i < n; ++i) x[i] = WrapAdd(x[i - 1], x[i]);
}

// ---- 3320 ... 3920 -------------------------------------------------------------------------

// Fast: the first two values pass through, then an order-2 stage and a running sum from r1.
void Fast(int32_t* r, int n) {
    if (n < 3) return;
    // m is a weight in 1/512 units. a1 and a2 hold the stage's last two outputs before summing,
    // while prev carries the sum; r[0] is never added to it.
    int32_t m = 375, a1 = r[1], a2 = r[0], prev = r[1];
    for (int i = 2; i < n; ++i) {
        // Extends the line through the last two outputs. With r = 10, 12, 1: p = 14, 14 * 375 >> 9
        // = 10, so a = 11 and the value written is 11 + 12 = 23.
        const int32_t p = WrapSub(WrapMul(a1, 2), a2);
        const int32_t a = WrapAdd(r[i], WrapMul(p, m) >> 9);
        // Compares the coded value with its prediction, so it has to run before r[i] is
        // overwritten with the sum.
        m += Agree(r[i], p) ? 1 : -1;
        a2 = a1, a1 = a;
        prev = WrapAdd(a, prev);
        r[i] = prev;
    }
}

// The 3-tap stage, the 2-tap stage and the integrator after the long filters, from index
// `start` on; the values before it seed the stages and are summed up.
void Tail(int32_t* x, int n, int start, int shiftC) {
    // The stages are seeded with the raw values, so these reads must precede RunningSum. `start`
    // must be at least 3 and n at least `start`.
    const int32_t x1 = x[start - 1], x2 = x[start - 2], x3 = x[start - 3];
    RunningSum(x, start);
    int32_t b1 = 64, b2 = 115, b3 = 64, c1 = 740, c2 = 0;
    int32_t p = x1, pp = x2, t1 = WrapAdd(x1, WrapMul(8, WrapSub(x3, x2))), t2 = WrapMul(2, WrapSub(x1, x2));
    int32_t q = x1, u = WrapSub(WrapMul(2, x1), x2);
    // Read after RunningSum on purpose: the integrator continues from the summed value, while p, q
    // and the other seeds come from the raw ones.
    int32_t last = x[start - 1];
    for (int i = start; i < n; ++i) {
        const int32_t in = x[i];
        // The three products are added before the one shift by 11. Shifting them one by one would
        // round differently and change the output.
        const int32_t v = WrapAdd(in, WrapAdd(WrapAdd(WrapMul(t1, b1), WrapMul(t2, b2)), WrapMul(p, b3)) >> 11);
        // Sigma is negated here, so for a positive input a weight grows when its term is zero or
        // positive and shrinks when it is negative. An input of zero leaves all three weights
        // alone.
        if (in > 0) {
            b1 -= Sigma(t1), b2 -= 4 * Sigma(t2), b3 -= 4 * Sigma(p);
        } else if (in < 0) {
            b1 += Sigma(t1), b2 += 4 * Sigma(t2), b3 += 4 * Sigma(p);
        }
        // Needs p and pp as they were before this sample, so it comes ahead of their shift below.
        // The formula matches the seed of t1 above, with v in the place of x1.
        t1 = WrapAdd(v, WrapMul(8, WrapSub(pp, p)));
        t2 = WrapMul(2, WrapSub(v, p));
        pp = p, p = v;
        const int32_t w = WrapAdd(v, WrapSub(WrapMul(u, c1), WrapMul(q, c2)) >> shiftC);
        // The second stage adapts on v, the first stage's output, not on the coded value.
        if (v > 0) {
            c1 -= 2 * Sigma(u), c2 += Sigma(q);
        } else if (v < 0) {
            c1 += 2 * Sigma(u), c2 -= Sigma(q);
        }
        u = WrapSub(WrapMul(2, w), q);
        q = w;
        // Adds w to the previous output after that has lost 1/32 of itself, which lets an old
        // offset fade out.
        last = WrapAdd(w, Decay(last));
        x[i] = last;
    }
}

// High: a 16-tap filter over the block's own filtered values, then the tail.
void High(int32_t* x, int n) {
    // A shorter block stays exactly as it was decoded; not even the running sum of Tail is
    // applied.
    if (n < 20) return;
    int32_t h[16] = {};
    for (int i = 16; i < n; ++i) {
        const int32_t in = x[i];
        // The block is filtered in place, so these 16 values are already outputs. h[15] belongs to
        // the newest one and h[0] to the oldest.
        const int32_t* y = x + i - 16;
        // The sum is unsigned so that overflow wraps as defined; it becomes signed again just
        // before the shift, which must keep the sign.
        uint32_t dot = 0;
        for (int j = 0; j < 16; ++j) dot += uint32_t(h[j]) * uint32_t(y[j]);
        if (in > 0) {
            for (int j = 0; j < 16; ++j) h[j] += Sigma(y[j]);
        } else if (in < 0) {
            for (int j = 0; j < 16; ++j) h[j] -= Sigma(y[j]);
        }
        x[i] = WrapSub(in, int32_t(dot) >> 9);
    }
    Tail(x, n, 16, 10);
}

// ---- before 3320 ----------------------------------------------------------------------------

// A first-generation stage: from index 8 on out = in + ((p * m) >> 12), p a fixed
// combination of the stage's own previous outputs, m adapted by `step` with the input's sign.
// The first eight values are copied, or summed up when `sumHead` is set.
template <int Order>
void FirstGeneration(int32_t* x, int n, const int32_t (&coef)[Order], int32_t m, int32_t step, bool sumHead) {
    // The head has to be summed before the loop, because index 8 already predicts from the values
    // in front of it.
    if (sumHead) RunningSum(x, 8);
    for (int i = 8; i < n; ++i) {
        int32_t p = 0;
        // coef[0] meets the newest output. {2, -1} extends a line: after 90 and 100 it gives p =
        // 110, and a weight of 4000 turns that into 110 * 4000 >> 12 = 107.
        for (int j = 0; j < Order; ++j) p = WrapAdd(p, WrapMul(coef[j], x[i - 1 - j]));
        const int32_t in = x[i];
        x[i] = WrapAdd(in, WrapMul(p, m) >> 12);
        if (in > 0)
            m += step * Pos(p);
        else if (in < 0)
            m -= step * Pos(p);
    }
}

void FastFirst(int32_t* r, int n) {
    if (n < 32) return;
    FirstGeneration<2>(r, n, {2, -1}, 4000, 4, true);
}

void NormalFirst(int32_t* r, int n) {
    if (n < 32) return;
    // Only the last of the three stages sums the head. The earlier ones must hand it on raw, or it
    // would be summed more than once.
    FirstGeneration<3>(r, n, {3, -3, 1}, 300, 4, false);
    FirstGeneration<2>(r, n, {2, -1}, 3000, 12, false);
    FirstGeneration<1>(r, n, {1}, 3900, 1, true);
}

void HighFirst(int32_t* r, int n) {
    if (n < 32) return;
    // With a starting weight of 0 these two stages pass their first value, at index 8, through
    // unchanged; prediction sets in as the weight moves.
    FirstGeneration<5>(r, n, {5, -10, 12, -7, 1}, 0, 1, false);
    FirstGeneration<4>(r, n, {4, -6, 4, -1}, 0, 2, false);
    NormalFirst(r, n);
}

// ---- 3320 ... 3790 --------------------------------------------------------------------------

// Normal 3320 ... 3790: three chained stages, then two more and the output.
void NormalSecond(int32_t* r, int n) {
    if (n < 8) return;
    const int32_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], r4 = r[4];
    int32_t m1 = 0, m2 = 64, m3 = 28, m4 = 370, m5 = 3900;
    int32_t p1 = r4;
    // The same combination the loop forms for p2, written out for r4 as the newest value, so the
    // first pass sees the state a running filter would have.
    int32_t p2 = WrapAdd(WrapSub(WrapAdd(r4, WrapMul(8, WrapSub(r2, r3))), r1), r0);
    int32_t p3 = WrapAdd(WrapMul(3, WrapSub(r4, r3)), r2);
    int32_t y1 = r4, y2 = r3, y3 = r2, y4 = r1;  // y(n-1) ... y(n-4)
    int32_t z1 = r4, z2 = r3;                    // z(n-1), z(n-2)
    RunningSum(r, 5);
    // p5 starts from the summed r[4] because the last stage feeds back final outputs. p4 and
    // `last` start from the raw values, as they follow the stage before it.
    int32_t p4 = WrapSub(WrapMul(2, r4), r3), p5 = r[4], last = r4;
    for (int i = 5; i < n; ++i) {
        const int32_t in = r[i];
        const int32_t a = WrapAdd(in, WrapMul(p1, m1) >> 8);
        m1 += Agree(in, p1) ? 1 : -1;
        p1 = a;
        const int32_t y = WrapAdd(a, WrapMul(p2, m2) >> 11);
        m2 += Agree(a, p2) ? 1 : -1;
        // Reads y1 ... y4 as the outputs before y, so it must stay ahead of the shift on the next
        // line.
        p2 = WrapAdd(WrapSub(WrapAdd(y, WrapMul(8, WrapSub(y2, y1))), y3), y4);
        y4 = y3, y3 = y2, y2 = y1, y1 = y;
        const int32_t z = WrapAdd(y, WrapMul(p3, m3) >> 9);
        m3 += Agree(y, p3) ? 1 : -1;
        p3 = WrapAdd(WrapMul(3, WrapSub(z, z1)), z2);
        z2 = z1, z1 = z;
        const int32_t b = WrapAdd(z, WrapMul(p4, m4) >> 9);
        m4 += Agree(z, p4) ? 1 : -1;
        p4 = WrapSub(WrapMul(2, b), last);
        last = b;
        const int32_t out = WrapAdd(b, WrapMul(p5, m5) >> 12);
        m5 += Agree(b, p5) ? 1 : -1;
        p5 = out;
        r[i] = out;
    }
}

// High 3320 ... 3590: six adaptive delay stages (delays 2 ... 7), then the normal predictor.
void HighDelays(int32_t* r, int n) {
    if (n < 8) return;
    // Each delay runs over the whole block and the next one works on its result, so the order
    // matters. The first d values pass a stage untouched, and the weight starts again from 0.
    for (int d = 2; d <= 7; ++d) {
        int32_t m = 0;
        for (int i = d; i < n; ++i) {
            const int32_t o = r[i - d], in = r[i];
            r[i] = WrapAdd(in, WrapMul(o, m) >> 12);
            m += Agree(o, in) ? 12 : -12;
        }
    }
    NormalSecond(r, n);
}

// High 3600 ... 3690: a 13-tap sign-adapted filter and a 3-term stage, then a 2-term stage
// and a leaky integrator.
void High3600(int32_t* r, int n) {
    if (n < 16) return;
    // Tap j (1 ... 13) enters with sign +1 for j = 2 and j >= 10, else -1.
    static constexpr int32_t kSign[14] = {0, -1, 1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 1};
    int32_t w[14] = {}, h[14] = {};
    // Slot 0 stays unused so that j is the distance back: h[1] is r[12], the newest value, and
    // h[13] is r[0].
    for (int j = 1; j <= 13; ++j) h[j] = r[13 - j];
    int32_t e2 = 64, e3 = 28, e4 = 16;
    int32_t t2 = WrapAdd(r[12], WrapMul(8, WrapSub(r[10], r[11]))), t3 = WrapMul(2, WrapSub(r[12], r[11])), p = r[12];
    int32_t y1 = r[12], y2 = r[11];
    int32_t f4 = 370, f6 = 0, q4 = WrapSub(WrapMul(2, r[12]), r[11]), q6 = 0, integ = r[12];
    RunningSum(r, 13);
    int32_t last = r[12];
    for (int i = 13; i < n; ++i) {
        // The filter and its sign tests work on the coded value less one. A coded 1 therefore
        // becomes 0 and leaves the weights w unchanged.
        const int32_t in = WrapSub(r[i], 1);
        int32_t a = in;
        for (int j = 1; j <= 13; ++j) {
            // Shifted tap by tap, unlike the single shift in High: two products of 200 add 0 here,
            // where their sum would give 400 >> 8 = 1.
            const int32_t term = WrapMul(h[j], w[j]) >> 8;
            a = kSign[j] > 0 ? WrapAdd(a, term) : WrapSub(a, term);
        }
        if (in != 0) {
            for (int j = 1; j <= 13; ++j) {
                // Only a zero in the history makes the two tests differ: it counts as negative at
                // odd distances and as positive at even ones.
                const bool test = (j & 1) ? h[j] > 0 : h[j] >= 0;
                const bool up = in > 0 ? test : !test;
                w[j] += kSign[j] * (up ? 1 : -1);
            }
        }
        for (int j = 13; j > 1; --j) h[j] = h[j - 1];
        h[1] = a;
        const int32_t y = WrapAdd(WrapAdd(WrapAdd(a, WrapMul(t2, e2) >> 11), WrapMul(t3, e3) >> 9), WrapMul(p, e4) >> 9);
        if (a > 0) {
            e2 += Pos(t2), e3 += Pos(t3), e4 += Pos(p);
        } else if (a < 0) {
            e2 -= Pos(t2), e3 -= Pos(t3), e4 -= Pos(p);
        }
        t2 = WrapAdd(y, WrapMul(8, WrapSub(y2, y1)));
        t3 = WrapMul(2, WrapSub(y, y1));
        p = y;
        y2 = y1, y1 = y;
        const int32_t b = WrapSub(WrapAdd(y, WrapMul(q4, f4) >> 9), WrapMul(q6, f6) >> 10);
        f4 += SameSign(y, q4) ? 1 : -1;
        f6 += SameSign(y, q6) ? -1 : 1;
        // `integ` still holds the previous b here, so q4 extends the line through the last two
        // outputs of this stage. It must be read before it is replaced below.
        q4 = WrapSub(WrapMul(2, b), integ);
        q6 = b;
        integ = b;
        last = WrapAdd(b, Decay(last));
        r[i] = last;
    }
}

// High 3700 ... 3790: a 16-tap filter over its own outputs, then the 3-tap and 2-tap stages
// of the later versions (with sign tests of their own) and the integrator.
void High3700(int32_t* r, int n) {
    if (n < 20) return;
    const int32_t x1 = r[15], x2 = r[14], x3 = r[13];
    int32_t hist[16];  // hist[j]: the filter output j + 1 places back
    for (int j = 0; j < 16; ++j) hist[j] = r[15 - j];
    int32_t g[16] = {};
    int32_t b1 = 64, b2 = 115, b3 = 64, c1 = 740, c2 = 0;
    int32_t p = x1, pp = x2, t1 = WrapAdd(x1, WrapMul(8, WrapSub(x3, x2))), t2 = WrapMul(2, WrapSub(x1, x2));
    int32_t q = x1, u = WrapSub(WrapMul(2, x1), x2);
    RunningSum(r, 16);
    int32_t last = r[15];
    for (int i = 16; i < n; ++i) {
        const int32_t in = WrapSub(r[i], 1);
        uint32_t dot = 0;
        for (int j = 0; j < 16; ++j) dot += uint32_t(g[j]) * uint32_t(hist[j]);
        const int32_t y = WrapSub(in, int32_t(dot) >> 8);
        if (in != 0) {
            for (int j = 0; j < 16; ++j) {
                const int32_t h = hist[j];
                // A zero is treated as in High3600: j = 0 is one place back, an odd distance, and
                // gives -1.
                const int32_t rho = h > 0 ? 1 : h < 0 ? -1 : ((j & 1) ? 1 : -1);
                // The filter's sum is subtracted, so the weights move against the sign of the
                // input to make the next prediction follow it.
                g[j] += in > 0 ? -rho : rho;
            }
        }
        for (int j = 15; j > 0; --j) hist[j] = hist[j - 1];
        hist[0] = y;
        const int32_t v = WrapAdd(y, WrapAdd(WrapAdd(WrapMul(t1, b1), WrapMul(t2, b2)), WrapMul(p, b3)) >> 11);
        if (y > 0) {
            b1 += Pos(t1), b2 += 4 * Pos(t2), b3 += 4 * Pos(p);
        } else if (y < 0) {
            b1 -= Pos(t1), b2 -= 4 * Pos(t2), b3 -= 4 * Pos(p);
        }
        t1 = WrapAdd(v, WrapMul(8, WrapSub(pp, p)));
        t2 = WrapMul(2, WrapSub(v, p));
        pp = p, p = v;
        const int32_t w = WrapAdd(v, WrapSub(WrapMul(u, c1), WrapMul(q, c2)) >> 10);
        // Unlike in Tail, these weights also move when v is 0, which SameSign counts as
        // non-negative.
        c1 += SameSign(v, u) ? 2 : -2;
        c2 += SameSign(v, q) ? -1 : 1;
        u = WrapSub(WrapMul(2, w), q);
        q = w;
        last = WrapAdd(w, Decay(last));
        r[i] = last;
    }
}

// ---- extra high delay passes before 3800 ------------------------------------------------------

// Before 3320: out = in +/- (o(n-g) >> 3) from index 64 on.
void PlainDelay(int32_t* x, int n, int g, bool add) {
    // A delay of 0 switches the pass off. The loop starts at 64, so g may be at most 64 for x[i -
    // g] to stay inside the block.
    if (g == 0 || n <= 64) return;
    for (int i = 64; i < n; ++i) x[i] = add ? WrapAdd(x[i], x[i - g] >> 3) : WrapSub(x[i], x[i - g] >> 3);
}

// 3320 ... 3590: the same with an adapted weight and a 32-value lead-in.
void AdaptiveDelay(int32_t* x, int n, int g, bool add) {
    if (g == 0 || n <= 32) return;
    // 512 >> 12 is 1/8, so the pass starts at the strength of PlainDelay's shift by 3 and adapts
    // from there. Here g may be at most 32.
    int32_t m = 512;
    for (int i = 32; i < n; ++i) {
        const int32_t o = x[i - g], in = x[i];
        const int32_t term = WrapMul(o, m) >> 12;
        x[i] = add ? WrapAdd(in, term) : WrapSub(in, term);
        // The weight rises when the term pushes the output towards the input's sign: on agreement
        // if it is added, on disagreement if it is subtracted.
        const bool agree = Agree(in, o);
        m += (agree == add) ? 8 : -8;
    }
}

// 3600 ... 3790: one pass with two delays, one added and one subtracted.
void DoubleDelay(int32_t* x, int n, int g1, int g2) {
    if (g1 == 0 || g2 == 0 || n <= 64) return;
    int32_t m1 = 64, m2 = 64;
    for (int i = 64; i < n; ++i) {
        const int32_t in = x[i], o1 = x[i - g1], o2 = x[i - g2];
        // Both delayed values are taken from finished outputs of this same pass, so it is not
        // equal to two passes run one after the other.
        x[i] = WrapSub(WrapAdd(in, WrapMul(o1, m1) >> 9), WrapMul(o2, m2) >> 9);
        m1 += Agree(in, o1) ? 1 : -1;
        m2 += Agree(in, o2) ? -1 : 1;
    }
}

}  // namespace

bool ReadSideInfo(LegacyBitReader& in, const LegacyTraits& traits, SideInfo* side) {
    const int countBits = traits.sideInfoCountBits;
    const int fieldBits = traits.sideInfoFieldBits;
    // The count is stored less one, so a stored 2 means three pairs and there is at least one.
    side->pairs = int(in.Bits(countBits)) + 1;
    for (int z = 0; z < side->pairs; ++z) {
        side->a[z] = uint8_t(in.Bits(fieldBits));
        side->b[z] = uint8_t(in.Bits(fieldBits));
    }
    // One test at the end is enough: once the reader has overrun, Bits returns 0, so the loop
    // still finishes.
    return !in.Overrun();
}

// Extra high 3800 ... 3920: [8-tap pre-filter,] the long filter in 16-bit arithmetic, the tail.
void BlockPredictor::ExtraHigh(int32_t* x, int n) {
    const bool prefilter = traits_.extraHighPrefilter;
    const int taps = prefilter ? 256 : 128;
    const int shiftLong = prefilter ? 12 : 11;
    const int shiftC = prefilter ? 11 : 10;
    // A block too short for the long filter and the tail is left as decoded: below 262 values with
    // the pre-filter, below 134 without it.
    if (n < taps + 6) return;
    if (prefilter) {
        // g keeps the inputs, since x[i] is overwritten with the output. It starts from zeros, not
        // from the values in front of index `taps`.
        int32_t f[8] = {}, g[8] = {};  // g[0] the newest input
        for (int i = taps; i < n; ++i) {
            const int32_t in = x[i];
            uint32_t dot = 0;
            for (int k = 0; k < 8; ++k) dot += uint32_t(f[k]) * uint32_t(g[k]);
            if (in > 0) {
                for (int k = 0; k < 8; ++k) f[k] += Sigma(g[k]);
            } else if (in < 0) {
                for (int k = 0; k < 8; ++k) f[k] -= Sigma(g[k]);
            }
            for (int k = 7; k > 0; --k) g[k] = g[k - 1];
            g[0] = in;
            x[i] = WrapSub(in, int32_t(dot) >> 9);
        }
    }
    // The history keeps the low 16 bits of each value; its adaptation sign the full value's.
    int16_t* s = history_.data();
    int16_t* a = signs_.data();
    // 40000 is kept as -25536, yet its sign entry is -1, the one for a positive value. Taking the
    // sign from the 16-bit copy would adapt the weights the wrong way.
    for (int i = 0; i < taps; ++i) s[i] = int16_t(uint16_t(x[i])), a[i] = int16_t(Sigma(x[i]));
    int16_t h[256] = {};
    for (int i = taps; i < n; ++i) {
        const int32_t in = x[i];
        const int16_t* sv = s + i - taps;
        const int16_t* av = a + i - taps;
        uint32_t dot = 0;
        for (int j = 0; j < taps; ++j) dot += uint32_t(int32_t(sv[j]) * int32_t(h[j]));
        if (in > 0) {
            // The weights wrap at 16 bits. They must not be clamped or widened, or the output
            // would differ once one leaves that range.
            for (int j = 0; j < taps; ++j) h[j] = int16_t(uint16_t(h[j] + av[j]));
        } else if (in < 0) {
            for (int j = 0; j < taps; ++j) h[j] = int16_t(uint16_t(h[j] - av[j]));
        }
        const int32_t out = WrapSub(in, int32_t(dot) >> shiftLong);
        x[i] = out;
        s[i] = int16_t(uint16_t(out));
        a[i] = int16_t(Sigma(out));
    }
    Tail(x, n, taps, shiftC);
}

// Rebuilds one channel's block in place. The filters set up their state anew on each call, so X
// and Y do not affect each other. False means only that scratch memory ran out; an empty block
// succeeds.
bool BlockPredictor::Run(int32_t* x, int n, const SideInfo& side) {
    if (n <= 0) return true;
    using P = LegacyPredictors;
    const P v = traits_.predictors;
    if (v == P::k3800) {
        switch (level_) {
            case 1000:
                Fast(x, n);
                break;
            case 2000:
                if (n >= 8) Tail(x, n, 4, 10);
                break;
            case 3000:
                High(x, n);
                break;
            default:
                if (history_.size() < size_t(n) &&
                    (!apealloc::Resize(&history_, size_t(n)) || !apealloc::Resize(&signs_, size_t(n))))
                    return false;
                ExtraHigh(x, n);
                break;
        }
        return true;
    }
    switch (level_) {
        case 1000:
            v == P::kFirst ? FastFirst(x, n) : Fast(x, n);
            break;
        case 2000:
            v == P::kFirst ? NormalFirst(x, n) : NormalSecond(x, n);
            break;
        case 3000:
            // The generations are compared with <, so the enumerators must stay in the order of
            // their versions.
            if (v == P::kFirst)
                HighFirst(x, n);
            else if (v < P::k3600)
                HighDelays(x, n);
            else if (v < P::k3700)
                High3600(x, n);
            else
                High3700(x, n);
            break;
        default:
            // The pairs are applied from the last one read to the first, and within a pair the
            // subtracting delay b runs before a. The passes feed each other, so another order
            // gives other samples.
            for (int z = side.pairs - 1; z >= 0; --z) {
                if (v == P::kFirst) {
                    PlainDelay(x, n, side.b[z], false);
                    PlainDelay(x, n, side.a[z], true);
                } else if (v < P::k3600) {
                    AdaptiveDelay(x, n, side.b[z], false);
                    AdaptiveDelay(x, n, side.a[z], true);
                } else {
                    DoubleDelay(x, n, side.a[z], side.b[z]);
                }
            }
            // Both generations before 3600 end in HighFirst here, while level 3000 uses HighDelays
            // for the later of the two.
            if (v < P::k3600)
                HighFirst(x, n);
            else if (v < P::k3700)
                High3600(x, n);
            else
                High3700(x, n);
            break;
    }
    return true;
}

}  // namespace legacy
