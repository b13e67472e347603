// Residual decoding of 32-bit streams: the 3990 scheme with the unsigned value built in 64
// bits (overflow count times divisor is not truncated) and the escape that re-codes a value
// whose quotient would not fit 32 bits: an escaped overflow count of exactly 1 (never a real
// count, which is at least 63 when escaped) means "divisor 32768, overflow coded again".
//
// The running sum stays 32-bit and wraps, as the encoders keep it; it is fed the halved value
// truncated to 32 bits.
#pragma once

#include <cstdint>

#include "codec/entropy/range_decoder.h"
#include "codec/entropy/range_tables.h"
#include "codec/entropy/residual_decoder.h"

class WideResidualDecoder {
public:
    void Reset() { sum_ = 16384; }

    int64_t Decode(RangeDecoder& rc) {
        uint32_t divisor = sum_ / 32 > 0 ? sum_ / 32 : 1;
        uint32_t overflow = Overflow(rc);
        if (overflow == 1 && escaped_) {
            divisor = 32768;
            overflow = Overflow(rc);
        }
        const uint32_t rest = UniformRest(rc, divisor);
        const uint64_t value = uint64_t(rest) + uint64_t(overflow) * divisor;
        sum_ = sum_ + uint32_t((value + 1) / 2) - ((sum_ + 16) >> 5);
        return (value & 1) ? int64_t(value >> 1) + 1 : -int64_t(value >> 1);
    }

private:
    // The overflow symbol, or the raw 32-bit count that its escape symbol announces.
    uint32_t Overflow(RangeDecoder& rc) {
        uint32_t overflow = uint32_t(rc.Symbol(range_coder::kCumulative2, range_coder::kLinearFrom2));
        escaped_ = overflow == uint32_t(range_coder::kEscapeSymbol);
        if (escaped_) {
            const uint32_t hi = rc.Bits(16);
            overflow = (hi << 16) | rc.Bits(16);
        }
        return overflow;
    }

    uint32_t sum_ = 16384;
    bool escaped_ = false;
};
