// Range encoder and 3.99 residual coder (see range_encoder.h).
#include "codec/range_encoder.h"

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

void EncodeResidual(RangeEncoder& coder, ResidualState& state, int32_t residual) {
    // 0, +1, -1, +2, -2 ... -> 0, 1, 2, 3, 4 ...: -2r, complemented (2r - 1) when r > 0.
    // Without a branch on the sign, which is unpredictable.
    const uint32_t positive = 0u - uint32_t(residual > 0);
    const uint32_t u = ((0u - uint32_t(residual)) << 1) ^ positive;

    uint32_t divisor = state.sum / 32;
    if (divisor == 0) divisor = 1;
    const uint32_t overflow = u / divisor;
    const uint32_t rest = u - overflow * divisor;
    // The sum moves toward the code values; (u + 1) / 2 written so that it cannot wrap.
    state.sum = state.sum + ((u >> 1) + (u & 1)) - ((state.sum + 16) / 32);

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
        const uint32_t scale = 1u << (bits - 16);
        coder.Uniform(rest / scale, (divisor / scale) + 1);
        coder.Uniform(rest % scale, scale);
    }
}
