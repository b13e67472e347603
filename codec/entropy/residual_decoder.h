// Residual decoding: one channel stream's entropy-coder state and the two range-coded
// schemes of the 3.9x versions.
//
// * 3990: an overflow symbol (table 2, escape 63 followed by a raw 32-bit count) scaled by a
//   divisor taken from the running sum S, plus a uniformly coded rest.
// * 3900 ... 3989 (the "k scheme"): an overflow symbol (table 1; escape 63 followed by a raw
//   5-bit bit count) times 2^K plus K raw bits, K following the running sum.
// Both map the unsigned code u to the residual 0, +1, -1, +2, -2 ... for u = 0, 1, 2, 3, 4 ...
#pragma once

#include <cstdint>

#include "codec/entropy/range_decoder.h"
#include "codec/entropy/range_tables.h"

// The decoders run once per value: always inlined into the frame loop, where the range
// decoder's state lives in registers.
#define APE_HOT_INLINE inline __attribute__((always_inline))

// The uniformly coded rest below a `divisor` of 2^16 or more in the 3990 scheme: a high part
// and a low part of the divisor's excess bits.
APE_HOT_INLINE uint32_t UniformRestWide(RangeDecoder& rc, uint32_t divisor) {
    int bits = 17;
    while (bits < 32 && (divisor >> bits) != 0) ++bits;
    const uint32_t scale = 1u << (bits - 16);
    const uint32_t hi = rc.Uniform(divisor / scale + 1);
    return hi * scale + rc.Uniform(scale);
}
// The uniformly coded rest below `divisor`: in one step below 2^16, else in two parts.
APE_HOT_INLINE uint32_t UniformRest(RangeDecoder& rc, uint32_t divisor) {
    if (divisor < 65536) return rc.Uniform(divisor);
    return UniformRestWide(rc, divisor);
}
// The same with the divisor's reciprocal formed ahead.
APE_HOT_INLINE uint32_t UniformRest(RangeDecoder& rc, const ExactDivisor& divisor) {
    if (divisor.Divisor() < 65536) return rc.Uniform(divisor);
    return UniformRestWide(rc, divisor.Divisor());
}

class ResidualDecoder {
public:
    void Reset() {
        sum_ = 16384;
        k_ = 10;
    }

    // The arithmetic is the current decoders': the code is built in 64 bits, the running sum
    // wraps in 32, the residual is the 64-bit fold truncated to 32 bits; an escaped count of
    // exactly 1 (no real count, which is at least 63 when escaped) re-codes the value over the
    // divisor 32768. Sound files never leave 32 bits; damaged ones decode as those decoders
    // decode them, and their checksum tells.
    APE_HOT_INLINE int Decode3990(RangeDecoder& rc) {
        const uint32_t divisor = sum_ / 32 > 0 ? sum_ / 32 : 1;
        // Its reciprocal depends on the running sum alone, so it is formed while the range
        // decoder works on the symbol.
        const ExactDivisor restDivisor(divisor);
        const uint32_t overflow = uint32_t(rc.Symbol(range_coder::kCumulative2, range_coder::kLinearFrom2));
        if (__builtin_expect(overflow == uint32_t(range_coder::kEscapeSymbol), 0))
            return DecodeEscaped3990(rc, divisor);
        const uint32_t rest = UniformRest(rc, restDivisor);
        // rest + overflow * divisor in 32 bits (cheap in the 32-bit build too); past 32 bits
        // only with a running sum that damaged data drove up.
        uint32_t code;
        if (__builtin_expect(
                __builtin_mul_overflow(overflow, divisor, &code) | __builtin_add_overflow(code, rest, &code),
                0))
            return FinishWide(uint64_t(overflow) * divisor + rest);
        return Finish32(code);
    }

    // `twoParts`: raw values above 16 bits come in two reads (the stream traits say when).
    APE_HOT_INLINE int DecodeK(RangeDecoder& rc, bool twoParts) {
        const int symbol = rc.Symbol(range_coder::kCumulative1, range_coder::kLinearFrom1);
        int bits;
        uint32_t overflow;
        if (symbol == range_coder::kEscapeSymbol) {
            bits = int(rc.Bits(5));
            overflow = 0;
        } else {
            bits = k_ >= 1 ? k_ - 1 : 0;
            overflow = uint32_t(symbol);
        }
        uint32_t value;
        if (bits <= 16) {
            value = rc.Bits(bits);
        } else if (!twoParts) {
            if (bits > 23) {
                rc.MarkCorrupt();
                return 0;
            }
            value = rc.Bits(bits);
        } else {
            const uint32_t lo = rc.Bits(16);
            value = lo | (rc.Bits(bits - 16) << 16);
        }
        const uint64_t code = uint64_t(value) + (uint64_t(overflow) << bits);
        const int residual = Finish(code, rc);
        if (k_ > 0 && sum_ < range_coder::KBound(k_))
            --k_;
        else if (sum_ >= range_coder::KBound(k_ + 1) && range_coder::KBound(k_ + 1) != 0)
            ++k_;
        if (k_ > 26) rc.MarkCorrupt(), k_ = 26;
        return residual;
    }

private:
    // The escape: a raw 32-bit count, or the re-coding over 32768 that a count of 1 announces.
    __attribute__((noinline)) int DecodeEscaped3990(RangeDecoder& rc, uint32_t divisor) {
        uint32_t overflow = RawCount(rc);
        if (overflow == 1) {
            divisor = 32768;
            overflow = uint32_t(rc.Symbol(range_coder::kCumulative2, range_coder::kLinearFrom2));
            if (overflow == uint32_t(range_coder::kEscapeSymbol)) overflow = RawCount(rc);
        }
        const uint32_t rest = UniformRest(rc, divisor);
        return FinishWide(uint64_t(overflow) * divisor + rest);
    }
    static uint32_t RawCount(RangeDecoder& rc) {
        const uint32_t hi = rc.Bits(16);
        return (hi << 16) | rc.Bits(16);
    }

    // The k scheme's code, which only damaged data takes past 32 bits.
    APE_HOT_INLINE int Finish(uint64_t code, RangeDecoder& rc) {
        if (code > 0xFFFFFFFFu) {
            rc.MarkCorrupt();
            code = 0;
        }
        return Finish32(uint32_t(code));
    }
    // Running-sum update and the fold to a signed residual of a code within 32 bits:
    // sum + (u + 1) / 2 - (sum + 16) / 32, the halving formed so that it cannot wrap (as in 64
    // bits), the rest wrapping in 32 bits.
    APE_HOT_INLINE int Finish32(uint32_t u) {
        const uint32_t half = (u >> 1) + (u & 1);
        sum_ = sum_ + half - ((sum_ + 16) >> 5);
        // Odd u: (u >> 1) + 1; even u: -(u >> 1). Written without a branch on the parity,
        // which is the residual's sign and so unpredictable.
        const uint32_t odd = u & 1, keep = odd - 1;  // keep: 0 for odd u, all ones for even
        return int32_t((((u >> 1) + odd) ^ keep) - keep);
    }
    // The same for a code of up to 64 bits: the halved code truncated to 32 bits feeds the
    // sum, the 64-bit fold truncated to 32 bits is the residual.
    int FinishWide(uint64_t u) {
        sum_ = sum_ + uint32_t((u + 1) / 2) - ((sum_ + 16) >> 5);
        const uint32_t half = uint32_t(u >> 1);
        return (u & 1) ? int32_t(half + 1) : int32_t(0u - half);
    }

    uint32_t sum_ = 16384;
    int k_ = 10;
};
