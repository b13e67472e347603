// Rice codes of the versions before 3.90 (see legacy_rice.h).
#include "codec/frames/legacy/legacy_rice.h"

namespace legacy {
namespace {

inline int32_t Fold(uint32_t u) {
    return (u & 1) ? int32_t((u >> 1) + 1) : int32_t(0u - (u >> 1));
}

inline int BitLength(uint32_t v) {
    return v == 0 ? 0 : 32 - __builtin_clz(v);
}

bool WindowedBlock(LegacyBitReader& in, int32_t* out, int n) {
    uint32_t window[64];
    // The sum of every code so far while n < 64, then of the last 64 codes.
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        int k;
        if (i < 5)
            k = 10;
        else if (i < 64)
            k = BitLength(sum / uint32_t(2 * i));
        else
            k = BitLength(sum) > 7 ? BitLength(sum) - 7 : 0;
        uint32_t u;
        if (!RiceCode(in, k, &u)) return false;
        if (i >= 64) sum -= window[i & 63];
        sum += u;
        window[i & 63] = u;
        out[i] = Fold(u);
    }
    return true;
}

bool RunningSumBlock(LegacyBitReader& in, bool runsRaiseK, int32_t* out, int n) {
    int k = 10;
    uint32_t sum = 16384;
    for (int i = 0; i < n; ++i) {
        uint32_t zeros = in.ZeroRun();
        if (runsRaiseK) {
            // Long runs raise k for the rest of the block; damaged data would raise it past
            // any width a code can have.
            while (zeros >= 16 && k <= 30) zeros -= 16, k += 4;
        }
        if (k > 30 || in.Overrun()) return false;
        const uint64_t code = (uint64_t(zeros) << k) + in.Bits(k);
        if (code > 0xFFFFFFFFu || in.Overrun()) return false;
        const uint32_t u = uint32_t(code);
        sum = sum + u - (sum + 8) / 16;
        if (k > 0 && uint64_t(sum) < (uint64_t(1) << (k + 4)))
            --k;
        else if (uint64_t(sum) >= (uint64_t(1) << (k + 5)))
            ++k;
        out[i] = Fold(u);
    }
    return true;
}

}  // namespace

bool RiceCode(LegacyBitReader& in, int k, uint32_t* code) {
    const uint32_t zeros = in.ZeroRun();
    const uint64_t value = (uint64_t(zeros) << k) + in.Bits(k);
    *code = uint32_t(value);
    return value <= 0xFFFFFFFFu && !in.Overrun();
}

bool DecodeRiceBlock(LegacyBitReader& in, const LegacyTraits& traits, int32_t* out, int n) {
    return traits.riceRunningSum ? RunningSumBlock(in, traits.riceRunsRaiseK, out, n)
                                 : WindowedBlock(in, out, n);
}

}  // namespace legacy
