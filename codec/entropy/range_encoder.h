// The range encoder of a frame and the residual coder of version 3.99 on top of it.
//
// The coder keeps the low end L of the current interval below 2^31 between shifts; a carry
// out of the top shows up as bit 31 of L. One byte is held back (the cache) together with a
// count of pending 0xFF bytes, so that a carry can still propagate into them when it comes.
// The very first byte a frame emits is the cache's initial 0x00, which the decoder skips.
#pragma once

#include <cstdint>

#include "codec/entropy/encode_stream.h"
#include "codec/entropy/range_tables.h"

class RangeEncoder {
public:
    explicit RangeEncoder(EncodeStream* out) : out_(out) {}

    // A new frame: L = 0, R = 2^31, nothing cached or pending.
    void Start() {
        low_ = 0;
        range_ = range_coder::kTop;
        cache_ = 0;
        pending_ = 0;
    }

    // Symbol s of the 3.99 overflow table.
    void Symbol(int s) {
        Normalise();
        const uint32_t q = range_ >> 16;
        low_ += q * range_coder::kCumulative2[s];
        range_ = q * range_coder::Width(range_coder::kCumulative2, s);
    }
    // v in n raw bits (n <= 16).
    void Bits(uint32_t v, int n) {
        Normalise();
        range_ >>= n;
        low_ += range_ * v;
    }
    // v uniformly out of m values (1 <= m <= 65536).
    void Uniform(uint32_t v, uint32_t m) {
        Normalise();
        range_ /= m;
        low_ += range_ * v;
    }

    // Ends the frame: the remaining bytes that make the interval unambiguous, then three
    // zero bytes. After this the decoder stands exactly at the next frame's first byte.
    void Flush();

private:
    void Normalise() {
        while (range_ <= range_coder::kBottom) Shift();
    }
    // One byte of the interval leaves the coder: either decided (no carry can reach it any
    // more, or a carry just happened), or pending while it is still 0xFF with a carry
    // possible. Inline: it runs once or twice per coded value.
    void Shift() {
        if (low_ < 0x7F800000u) {
            EmitHeld(uint8_t(cache_), 0xFF);
            cache_ = low_ >> 23;
        } else if (low_ & 0x80000000u) {
            EmitHeld(uint8_t(cache_ + 1), 0x00);
            cache_ = (low_ >> 23) & 0xFF;
        } else {
            ++pending_;
        }
        low_ = (low_ << 8) & 0x7FFFFFFFu;
        range_ <<= 8;
    }
    void EmitHeld(uint8_t first, uint8_t repeat) {
        out_->Put(first);
        for (; pending_ > 0; --pending_) out_->Put(repeat);
    }

    EncodeStream* out_;
    uint32_t low_ = 0;
    uint32_t range_ = range_coder::kTop;
    uint32_t cache_ = 0;
    uint32_t pending_ = 0;
};

// Per-channel state of the 3.99 residual coder: the running sum S from which the divisor of
// the next value is derived.
struct ResidualState {
    uint32_t sum = 16384;
    void Reset() { sum = 16384; }
};

// The overflow count o and the rest of a code value u = divisor * o + rest: o as an overflow
// symbol (escaped as a raw 32-bit number from 63 up), rest uniformly (split in two when the
// divisor needs more than 16 bits).
void EncodeOverflowAndRest(RangeEncoder& coder, uint32_t overflow, uint32_t rest, uint32_t divisor);

// Codes one signed residual as its zig-zag code value. Inline: it runs once per value, in the
// frame coder's loop, where a call would pass its arguments through the stack in 32-bit builds.
// Always: called straight from the loops, it is past what the compiler inlines by itself.
inline __attribute__((always_inline)) void EncodeResidual(RangeEncoder& coder, ResidualState& state, int32_t residual) {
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
    if (overflow < uint32_t(range_coder::kEscapeSymbol) && divisor < 65536) {
        coder.Symbol(int(overflow));
        coder.Uniform(rest, divisor);
    } else {
        EncodeOverflowAndRest(coder, overflow, rest, divisor);
    }
}

// The same for the 64-bit residuals of 32-bit streams: u is formed in 64 bits; when u / divisor
// does not fit 32 bits, the escaped count 1 announces divisor 32768 and u is coded with that.
// The sum is fed the halved value truncated to 32 bits. False (nothing coded) for a value the
// format cannot hold even so (u / 32768 beyond 32 bits).
bool EncodeResidual64(RangeEncoder& coder, ResidualState& state, int64_t residual);
