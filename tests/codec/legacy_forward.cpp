// Forward whole-block predictors of the versions before 3.93 (see legacy_forward.h). Each
// stage of the decoder adds a prediction to its input; here every stage subtracts the same
// prediction from its output, stages taken in the reverse order, with the same adaptation.
#include "tests/codec/legacy_forward.h"

#include <cstddef>
#include <vector>

namespace codec_test {
namespace {

// These three helpers compute in unsigned arithmetic so that overflow wraps modulo 2^32; plain
// signed overflow would be undefined, and the predictions here may exceed 32 bits.
int32_t Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t Sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t Mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
int32_t Neg1(int32_t v) { return v < 0 ? 1 : -1; }  // +1 below zero, else -1
int32_t Pos1(int32_t v) { return v > 0 ? 1 : -1; }  // +1 above zero, else -1
// True when the signs match and the values differ: Agrees(5, 3) tests 6 > 0, but Agrees(5, 5)
// tests 0 > 0 and is false. SameSign below differs in exactly that case, so the two are not
// interchangeable.
bool Agrees(int32_t a, int32_t b) { return int32_t(uint32_t(a) ^ uint32_t(b)) > 0; }
bool SameSign(int32_t a, int32_t b) { return (a < 0) == (b < 0); }
// Scales by 31/32 with the shift rounding down: 100 gives 3100 >> 5 = 96, and -1 stays -1.
int32_t Leak(int32_t v) { return Mul(v, 31) >> 5; }

// Undoes a running sum over the first `n` values (they become differences).
void Differences(std::vector<int32_t>& r, const int32_t* v, int n) {
    // The first value has no predecessor and is kept, so 5, 7, 4 becomes 5, 2, -3. Entries of r
    // from n on keep what the caller put there.
    for (int i = 0; i < n; ++i) r[i] = i == 0 ? v[0] : Sub(v[i], v[i - 1]);
}

// Stage B, stage C and the integrator, forwards; `x` holds the values on entry and the tail's
// input (the long filters' output) on return.
void TailForward(int32_t* x, int n, int start, int shiftC) {
    // Results collect in a copy because the loop still needs the unmodified x[i - 1]; x is
    // overwritten only at the end.
    std::vector<int32_t> in(x, x + n);
    Differences(in, x, start);
    // The history is seeded from the differenced head, so start must be at least 3 and no larger
    // than n.
    const int32_t x1 = in[start - 1], x2 = in[start - 2], x3 = in[start - 3];
    int32_t b1 = 64, b2 = 115, b3 = 64, c1 = 740, c2 = 0;
    int32_t p = x1, pp = x2, t1 = Add(x1, Mul(8, Sub(x3, x2))), t2 = Mul(2, Sub(x1, x2));
    int32_t q = x1, u = Sub(Mul(2, x1), x2);
    for (int i = start; i < n; ++i) {
        // Undoes the leaky integrator: with x[i - 1] = 100 and x[i] = 110, w is 110 - 96 = 14.
        const int32_t w = Sub(x[i], Leak(x[i - 1]));
        // Stage C predicts from q, the previous w, and u, an extrapolation from the last two. At
        // the start c2 is 0, so u = 100 with a shift of 10 predicts 74000 >> 10 = 72.
        const int32_t v = Sub(w, Sub(Mul(u, c1), Mul(q, c2)) >> shiftC);
        // Neg1 is -1 for a positive u, so c1 grows by 2 when v and u are both positive. c2 moves
        // the other way because its product is subtracted inside the prediction. A zero v changes
        // neither.
        if (v > 0) c1 -= 2 * Neg1(u), c2 += Neg1(q);
        if (v < 0) c1 += 2 * Neg1(u), c2 -= Neg1(q);
        // u must be computed before q is overwritten, as it needs the older w.
        u = Sub(Mul(2, w), q), q = w;
        const int32_t e = Sub(v, Add(Add(Mul(t1, b1), Mul(t2, b2)), Mul(p, b3)) >> 11);
        if (e > 0) b1 -= Neg1(t1), b2 -= 4 * Neg1(t2), b3 -= 4 * Neg1(p);
        if (e < 0) b1 += Neg1(t1), b2 += 4 * Neg1(t2), b3 += 4 * Neg1(p);
        // t1 and t2 use the old pp and p, so the history may shift only after both are computed.
        t1 = Add(v, Mul(8, Sub(pp, p))), t2 = Mul(2, Sub(v, p)), pp = p, p = v;
        in[i] = e;
    }
    for (int i = 0; i < n; ++i) x[i] = in[i];
}

// Blocks under three samples stay as they are, and the first two samples are stored raw in longer
// ones.
void FastForward(int32_t* x, int n) {
    if (n < 3) return;
    // a1 and a2 start as the raw first samples; from index 2 on they take differences instead.
    int32_t m = 375, a1 = x[1], a2 = x[0];
    std::vector<int32_t> r(x, x + n);
    for (int i = 2; i < n; ++i) {
        const int32_t a = Sub(x[i], x[i - 1]);
        // Extends the last two values in a straight line. With a1 = 10 and a2 = 8, p is 12 and the
        // prediction is 12 * 375 >> 9 = 8.
        const int32_t p = Sub(Mul(2, a1), a2);
        r[i] = Sub(a, Mul(p, m) >> 9);
        m += Agrees(r[i], p) ? 1 : -1;
        a2 = a1, a1 = a;
    }
    for (int i = 0; i < n; ++i) x[i] = r[i];
}

// High 3800+: the 16-tap filter's prediction comes from its own outputs, which are known.
void High16Forward(int32_t* x, int n) {
    int32_t h[16] = {};
    std::vector<int32_t> r(x, x + n);
    for (int i = 16; i < n; ++i) {
        int32_t d = 0;
        for (int j = 0; j < 16; ++j) d = Add(d, Mul(h[j], x[i - 16 + j]));
        // The prediction is added, not subtracted, because the update below drives the weights
        // against the sign of the samples.
        const int32_t in = Add(x[i], d >> 9);
        // A zero residual leaves the weights alone, while a zero sample counts as positive.
        for (int j = 0; j < 16; ++j) h[j] += in > 0 ? Neg1(x[i - 16 + j]) : in < 0 ? -Neg1(x[i - 16 + j]) : 0;
        r[i] = in;
    }
    for (int i = 0; i < n; ++i) x[i] = r[i];
}

void ExtraHighForward(int version, int32_t* x, int n) {
    // ForwardPredict repeats this choice of taps for its length check and for the tail's start;
    // the two must stay equal.
    const int taps = version < 3830 ? 128 : 256;
    const int shiftLong = version < 3830 ? 11 : 12;
    // Long filter in 16 bits over its outputs (known), then the pre-filter over its inputs.
    std::vector<int32_t> r(x, x + n);
    std::vector<int16_t> h(size_t(taps), 0);
    for (int i = taps; i < n; ++i) {
        int32_t d = 0;
        // The product sees only the low 16 bits of a sample, so 40000 enters as -25536, whereas
        // the sign test in the update below uses the full value.
        for (int j = 0; j < taps; ++j) d = Add(d, int32_t(int16_t(x[i - taps + j])) * h[j]);
        const int32_t in = Add(x[i], d >> shiftLong);
        for (int j = 0; j < taps; ++j) {
            const int step = in > 0 ? Neg1(x[i - taps + j]) : in < 0 ? -Neg1(x[i - taps + j]) : 0;
            // Weights wrap at 16 bits: 32767 plus 1 becomes -32768.
            h[j] = int16_t(uint16_t(h[j] + step));
        }
        r[i] = in;
    }
    // r now holds the pre-filter's outputs. Its history g is made of its inputs, which become
    // known one at a time as the loop recovers them.
    if (version >= 3830) {
        int32_t f[8] = {}, g[8] = {};
        for (int i = taps; i < n; ++i) {
            int32_t d = 0;
            for (int k = 0; k < 8; ++k) d = Add(d, Mul(f[k], g[k]));
            const int32_t in = Add(r[i], d >> 9);
            // The weights must adapt before g shifts, so that each one is judged by the value it
            // was multiplied with.
            for (int k = 0; k < 8; ++k) f[k] += in > 0 ? Neg1(g[k]) : in < 0 ? -Neg1(g[k]) : 0;
            for (int k = 7; k > 0; --k) g[k] = g[k - 1];
            g[0] = in;
            r[i] = in;
        }
    }
    for (int i = 0; i < n; ++i) x[i] = r[i];
}

// First-generation stage: out = in + ((p * m) >> 12) from index 8 on.
void FirstGenForward(int32_t* x, int n, const std::vector<int32_t>& coef, int32_t m, int32_t step, bool sumHead) {
    std::vector<int32_t> r(x, x + n);
    // Only the first stage applied to a block may difference the head; a later stage doing so
    // would difference it twice.
    if (sumHead) Differences(r, x, 8);
    for (int i = 8; i < n; ++i) {
        int32_t p = 0;
        // coef[0] weights the newest sample. Reading x rather than r keeps the prediction on this
        // stage's outputs, which the decoder has already rebuilt at that point.
        for (size_t j = 0; j < coef.size(); ++j) p = Add(p, Mul(coef[j], x[i - 1 - int(j)]));
        const int32_t in = Sub(x[i], Mul(p, m) >> 12);
        // The multiplier follows the sign of p, with zero counted as negative, and holds still
        // when the residual is zero.
        if (in > 0) m += step * Pos1(p);
        if (in < 0) m -= step * Pos1(p);
        r[i] = in;
    }
    for (int i = 0; i < n; ++i) x[i] = r[i];
}

void NormalFirstForward(int32_t* x, int n) {
    if (n < 32) return;
    FirstGenForward(x, n, {1}, 3900, 1, true);
    FirstGenForward(x, n, {2, -1}, 3000, 12, false);
    // These coefficients extend a parabola: after 1, 4, 9 they give 27 - 12 + 1 = 16.
    FirstGenForward(x, n, {3, -3, 1}, 300, 4, false);
}

void HighFirstForward(int32_t* x, int n) {
    if (n < 32) return;
    NormalFirstForward(x, n);
    // Both extra stages start with a multiplier of 0, so they pass samples through until
    // adaptation moves it.
    FirstGenForward(x, n, {4, -6, 4, -1}, 0, 2, false);
    FirstGenForward(x, n, {5, -10, 12, -7, 1}, 0, 1, false);
}

void NormalSecondForward(int32_t* x, int n) {
    if (n < 8) return;
    std::vector<int32_t> r(x, x + n);
    Differences(r, x, 5);
    // The differenced head seeds the histories of the inner stages; only p5, which belongs to the
    // outermost stage, starts from the raw sample x[4].
    const int32_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], r4 = r[4];
    int32_t m1 = 0, m2 = 64, m3 = 28, m4 = 370, m5 = 3900;
    int32_t p1 = r4, p2 = Add(Sub(Add(r4, Mul(8, Sub(r2, r3))), r1), r0), p3 = Add(Mul(3, Sub(r4, r3)), r2);
    int32_t y1 = r4, y2 = r3, y3 = r2, y4 = r1, z1 = r4, z2 = r3;
    int32_t p4 = Sub(Mul(2, r4), r3), p5 = x[4], last = r4;
    for (int i = 5; i < n; ++i) {
        const int32_t out = x[i];
        // Five stages are peeled off in turn, out to b, z, y, a and e. Each adapts its multiplier
        // with the prediction input just used and only then prepares that input for the next
        // sample.
        const int32_t b = Sub(out, Mul(p5, m5) >> 12);
        m5 += Agrees(b, p5) ? 1 : -1;
        p5 = out;
        const int32_t z = Sub(b, Mul(p4, m4) >> 9);
        m4 += Agrees(z, p4) ? 1 : -1;
        p4 = Sub(Mul(2, b), last), last = b;
        const int32_t y = Sub(z, Mul(p3, m3) >> 9);
        m3 += Agrees(y, p3) ? 1 : -1;
        p3 = Add(Mul(3, Sub(z, z1)), z2), z2 = z1, z1 = z;
        const int32_t a = Sub(y, Mul(p2, m2) >> 11);
        m2 += Agrees(a, p2) ? 1 : -1;
        // Needs y1 to y4 from before the shift on the next line.
        p2 = Add(Sub(Add(y, Mul(8, Sub(y2, y1))), y3), y4);
        y4 = y3, y3 = y2, y2 = y1, y1 = y;
        const int32_t e = Sub(a, Mul(p1, m1) >> 8);
        m1 += Agrees(e, p1) ? 1 : -1;
        p1 = a;
        r[i] = e;
    }
    for (int i = 0; i < n; ++i) x[i] = r[i];
}

void HighDelaysForward(int32_t* x, int n) {
    if (n < 8) return;
    NormalSecondForward(x, n);
    // One pass per lag from 7 down to 2, each working on the previous pass's result with its
    // multiplier back at 0. The first d values of a pass stay unchanged.
    for (int d = 7; d >= 2; --d) {
        std::vector<int32_t> r(x, x + n);
        int32_t m = 0;
        for (int i = d; i < n; ++i) {
            const int32_t o = x[i - d];
            r[i] = Sub(x[i], Mul(o, m) >> 12);
            m += Agrees(o, r[i]) ? 12 : -12;
        }
        for (int i = 0; i < n; ++i) x[i] = r[i];
    }
}

void High3600Forward(int32_t* x, int n) {
    if (n < 16) return;
    // Entry 0 is a placeholder, since the taps are numbered 1 to 13.
    static const int32_t kSign[14] = {0, -1, 1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 1};
    std::vector<int32_t> r(x, x + n);
    Differences(r, x, 13);
    int32_t w[14] = {}, h[14] = {};
    // Newest first: h[1] is r[12] and h[13] is r[0].
    for (int j = 1; j <= 13; ++j) h[j] = r[13 - j];
    int32_t e2 = 64, e3 = 28, e4 = 16;
    int32_t t2 = Add(r[12], Mul(8, Sub(r[10], r[11]))), t3 = Mul(2, Sub(r[12], r[11])), p = r[12];
    int32_t y1 = r[12], y2 = r[11];
    int32_t f4 = 370, f6 = 0, q4 = Sub(Mul(2, r[12]), r[11]), q6 = 0, prevB = r[12];
    for (int i = 13; i < n; ++i) {
        const int32_t b = Sub(x[i], Leak(x[i - 1]));
        const int32_t y = Add(Sub(b, Mul(q4, f4) >> 9), Mul(q6, f6) >> 10);
        f4 += SameSign(y, q4) ? 1 : -1;
        f6 += SameSign(y, q6) ? -1 : 1;
        q4 = Sub(Mul(2, b), prevB), q6 = b, prevB = b;
        const int32_t a = Sub(Sub(Sub(y, Mul(t2, e2) >> 11), Mul(t3, e3) >> 9), Mul(p, e4) >> 9);
        if (a > 0) e2 += Pos1(t2), e3 += Pos1(t3), e4 += Pos1(p);
        if (a < 0) e2 -= Pos1(t2), e3 -= Pos1(t3), e4 -= Pos1(p);
        t2 = Add(y, Mul(8, Sub(y2, y1))), t3 = Mul(2, Sub(y, y1)), p = y, y2 = y1, y1 = y;
        int32_t in = a;
        // Each product is shifted on its own before summing; shifting the total once would round
        // differently.
        for (int j = 1; j <= 13; ++j) in = Sub(in, Mul(kSign[j], Mul(h[j], w[j]) >> 8));
        for (int j = 1; j <= 13; ++j) {
            // A zero in the history counts as negative for odd taps and as positive for even ones.
            const bool plusTest = (j % 2 == 1) ? h[j] > 0 : h[j] >= 0;
            if (in > 0) w[j] += kSign[j] * (plusTest ? 1 : -1);
            if (in < 0) w[j] += kSign[j] * (!plusTest ? 1 : -1);
        }
        for (int j = 13; j > 1; --j) h[j] = h[j - 1];
        h[1] = a;
        // The offset of 1 goes only into the stored residual; the weights have adapted to in
        // without it.
        r[i] = Add(in, 1);
    }
    for (int i = 0; i < n; ++i) x[i] = r[i];
}

void High3700Forward(int32_t* x, int n) {
    if (n < 20) return;
    std::vector<int32_t> r(x, x + n);
    Differences(r, x, 16);
    std::vector<int32_t> y(r);  // the 16-tap filter's outputs (the raw residuals below 16)
    const int32_t x1 = r[15], x2 = r[14], x3 = r[13];
    int32_t b1 = 64, b2 = 115, b3 = 64, c1 = 740, c2 = 0;
    int32_t p = x1, pp = x2, t1 = Add(x1, Mul(8, Sub(x3, x2))), t2 = Mul(2, Sub(x1, x2));
    int32_t q = x1, u = Sub(Mul(2, x1), x2);
    int32_t g[16] = {};
    for (int i = 16; i < n; ++i) {
        const int32_t w = Sub(x[i], Leak(x[i - 1]));
        const int32_t v = Sub(w, Sub(Mul(u, c1), Mul(q, c2)) >> 10);
        // Unlike in TailForward, these two weights move on every sample, since SameSign treats a
        // zero v as positive.
        c1 += SameSign(v, u) ? 2 : -2;
        c2 += SameSign(v, q) ? -1 : 1;
        u = Sub(Mul(2, w), q), q = w;
        const int32_t yi = Sub(v, Add(Add(Mul(t1, b1), Mul(t2, b2)), Mul(p, b3)) >> 11);
        if (yi > 0) b1 += Pos1(t1), b2 += 4 * Pos1(t2), b3 += 4 * Pos1(p);
        if (yi < 0) b1 -= Pos1(t1), b2 -= 4 * Pos1(t2), b3 -= 4 * Pos1(p);
        t1 = Add(v, Mul(8, Sub(pp, p))), t2 = Mul(2, Sub(v, p)), pp = p, p = v;
        y[i] = yi;
        int32_t d = 0;
        for (int j = 0; j < 16; ++j) d = Add(d, Mul(g[j], y[i - 1 - j]));
        const int32_t in = Add(yi, d >> 8);
        for (int j = 0; j < 16; ++j) {
            const int32_t hv = y[i - 1 - j];
            // A zero history value steps by tap parity, -1 for even j and 1 for odd j.
            const int32_t rho = hv != 0 ? (hv > 0 ? 1 : -1) : (j % 2 == 0 ? -1 : 1);
            if (in > 0) g[j] -= rho;
            if (in < 0) g[j] += rho;
        }
        r[i] = Add(in, 1);
    }
    for (int i = 0; i < n; ++i) x[i] = r[i];
}

// The extra high delay passes before 3800, undone in place (`add`: the decoder added).
void PlainDelayForward(int32_t* x, int n, int g, bool add) {
    if (g == 0 || n <= 64) return;
    // Runs from the end so that x[i - g] is still an unmodified output when read; this needs 0 < g
    // <= 64. A delayed value of 80 contributes 10.
    for (int i = n - 1; i >= 64; --i) x[i] = add ? Sub(x[i], x[i - g] >> 3) : Add(x[i], x[i - g] >> 3);
}

void AdaptiveDelayForward(int32_t* x, int n, int g, bool add) {
    if (g == 0 || n <= 32) return;
    std::vector<int32_t> r(x, x + n);
    // 512 / 4096 starts the weight at one eighth. Lags may not exceed 32, where the loop begins.
    int32_t m = 512;
    for (int i = 32; i < n; ++i) {
        const int32_t o = x[i - g];
        const int32_t term = Mul(o, m) >> 12;
        r[i] = add ? Sub(x[i], term) : Add(x[i], term);
        if (add) m += Agrees(r[i], o) ? 8 : -8;
        else m += Agrees(r[i], o) ? -8 : 8;
    }
    for (int i = 0; i < n; ++i) x[i] = r[i];
}

void DoubleDelayForward(int32_t* x, int n, int g1, int g2) {
    // A zero in either lag skips the whole pass, not just its own term.
    if (g1 == 0 || g2 == 0 || n <= 64) return;
    std::vector<int32_t> r(x, x + n);
    int32_t m1 = 64, m2 = 64;
    for (int i = 64; i < n; ++i) {
        r[i] = Add(Sub(x[i], Mul(x[i - g1], m1) >> 9), Mul(x[i - g2], m2) >> 9);
        // The weights step in opposite directions because the first term is subtracted and the
        // second added.
        m1 += Agrees(r[i], x[i - g1]) ? 1 : -1;
        m2 += Agrees(r[i], x[i - g2]) ? -1 : 1;
    }
    for (int i = 0; i < n; ++i) x[i] = r[i];
}

}  // namespace

// Replaces the samples in x with residuals in place. Blocks too short for the chosen predictor
// keep their raw samples, and side matters only for the extra high branch before 3800.
void ForwardPredict(int version, int level, int32_t* x, int n, const ForwardSideInfo& side) {
    if (version >= 3800) {
        if (level == 1000) {
            FastForward(x, n);
        } else if (level == 2000) {
            if (n >= 8) TailForward(x, n, 4, 10);
        } else if (level == 3000) {
            if (n < 20) return;
            // The tail goes first because its result is the long filter's output, which
            // High16Forward takes as input.
            TailForward(x, n, 16, 10);
            High16Forward(x, n);
        } else {
            const int taps = version < 3830 ? 128 : 256;
            // The minimum is 134 samples with 128 taps and 262 with 256.
            if (n < taps + 6) return;
            TailForward(x, n, taps, version < 3830 ? 10 : 11);
            ExtraHighForward(version, x, n);
        }
        return;
    }
    if (level == 1000) {
        if (version >= 3320) {
            FastForward(x, n);
        } else if (n >= 32) {
            FirstGenForward(x, n, {2, -1}, 4000, 4, true);
        }
    } else if (level == 2000) {
        version < 3320 ? NormalFirstForward(x, n) : NormalSecondForward(x, n);
    } else if (level == 3000) {
        if (version < 3320) HighFirstForward(x, n);
        else if (version < 3600) HighDelaysForward(x, n);
        else if (version < 3700) High3600Forward(x, n);
        else High3700Forward(x, n);
    } else {
        // Versions 3320 to 3599 use the first-generation chain here, not the delay passes that
        // level 3000 uses.
        if (version < 3600) HighFirstForward(x, n);
        else if (version < 3700) High3600Forward(x, n);
        else High3700Forward(x, n);
        // The delay passes run after the main predictor and in stored pair order; they do not
        // commute, so the order matters.
        for (int z = 0; z < side.pairs; ++z) {
            if (version < 3320) {
                PlainDelayForward(x, n, side.a[z], true);
                PlainDelayForward(x, n, side.b[z], false);
            } else if (version < 3600) {
                AdaptiveDelayForward(x, n, side.a[z], true);
                AdaptiveDelayForward(x, n, side.b[z], false);
            } else {
                DoubleDelayForward(x, n, side.a[z], side.b[z]);
            }
        }
    }
}

}  // namespace codec_test
