// Range encoder and 3.99 residual coder (see range_encoder.h).
#include "codec/entropy/range_encoder.h"

// Ends a range-coded segment and codes residuals as an overflow count plus a rest below the
// divisor. EncodeResidual64 maps the signed value to an unsigned one, takes the divisor from the
// running sum, updates that sum and passes both parts to EncodeOverflowAndRest.
// WideResidualDecoder mirrors these steps, so symbol order and sum arithmetic must match it.
void RangeEncoder::Flush() {
    Normalise();
    const uint32_t t = (low_ >> 23) + 1;
    if (t > 255)
        EmitHeld(uint8_t(cache_ + 1), 0x00);
    else
        EmitHeld(uint8_t(cache_), 0xFF);
    out_->Put(uint8_t(t));
    out_->Put(0);
    out_->Put(0);
    out_->Put(0);
}

void EncodeOverflowAndRest(RangeEncoder& coder, uint32_t overflow, uint32_t rest, uint32_t divisor) {
    if (overflow < uint32_t(range_coder::kEscapeSymbol)) {
        coder.Symbol(int(overflow));
    } else {
        coder.Symbol(range_coder::kEscapeSymbol);
        coder.Bits((overflow >> 16) & 0xFFFF, 16);
        coder.Bits(overflow & 0xFFFF, 16);
    }

    if (divisor < 65536) {
        coder.Uniform(rest, divisor);
    } else {
        int bits = 0;
        while ((divisor >> bits) != 0) ++bits;
        // Splits the rest so each part's range stays within 65536: divisor 100000 has 17 bits,
        // scale 2, and rest 99999 goes out as 49999 below 50001, then 1 below 2.
        const uint32_t scale = 1u << (bits - 16);
        coder.Uniform(rest / scale, (divisor / scale) + 1);
        coder.Uniform(rest % scale, scale);
    }
}

bool EncodeResidual64(RangeEncoder& coder, ResidualState& state, int64_t residual) {
    const uint64_t positive = 0u - uint64_t(residual > 0);
    // Positives become odd, the others even: 3 gives 5, -3 gives 6.
    const uint64_t u = ((0u - uint64_t(residual)) << 1) ^ positive;
    uint32_t divisor = state.sum / 32;
    if (divisor == 0) divisor = 1;
    uint32_t overflow, rest;
    if ((u >> 32) == 0) {
        // The common case, in 32-bit division (a 64-bit one is a library call in 32-bit builds).
        overflow = uint32_t(u) / divisor;
        rest = uint32_t(u) - overflow * divisor;
    } else {
        constexpr uint32_t kEscapedDivisor = 32768;
        // Refuses values from 2^47 up before any symbol is coded, leaving coder and sum untouched.
        if ((u / kEscapedDivisor) >> 32 != 0) return false;
        if ((u / divisor) >> 32 != 0) {
            // The escape: the raw count 1, which no real count (63 and up) can be.
            coder.Symbol(range_coder::kEscapeSymbol);
            coder.Bits(0, 16);
            coder.Bits(1, 16);
            divisor = kEscapedDivisor;
        }
        const uint64_t quotient = u / divisor;
        overflow = uint32_t(quotient);
        rest = uint32_t(u - quotient * divisor);
    }
    // Uses the halved value rounded up, even after the escape replaced the divisor.
    state.sum = state.sum + uint32_t((u >> 1) + (u & 1)) - ((state.sum + 16) / 32);
    EncodeOverflowAndRest(coder, overflow, rest, divisor);
    return true;
}
