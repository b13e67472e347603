// Division of 32-bit values by a divisor known ahead of them, as a multiply with its
// reciprocal: the reciprocal's own division can run while the dividend is still being
// formed, and the quotient then costs a multiply instead of a division on the path that waits
// for it. The quotient is exactly n / d for every n and d >= 1 of 32 bits.
#pragma once

#include <cstdint>

class ExactDivisor {
public:
    explicit ExactDivisor(uint32_t d)
        : d_(d),
#if defined(__SIZEOF_INT128__)
          // ceil(2^64 / d), which wraps to 0 for d = 1 (handled in Divide).
          wide_(~uint64_t(0) / d + 1),
#endif
          narrow_(0xFFFFFFFFu / d) {
    }

    uint32_t Divisor() const {
        return d_;
    }

#if defined(__SIZEOF_INT128__)
    // With c = ceil(2^64 / d) and n, d < 2^32, floor(c * n / 2^64) = floor(n / d): c * d =
    // 2^64 + e with 0 <= e < d, so c * n / 2^64 = n / d + e * n / (d * 2^64), and the added
    // term is below 1 / d, too little to reach the next multiple of 1 / d above n / d.
    uint32_t Divide(uint32_t n) const {
        const uint32_t q = uint32_t((static_cast<unsigned __int128>(wide_) * n) >> 64);
        return d_ == 1 ? n : q;
    }
#else
    uint32_t Divide(uint32_t n) const {
        return DivideWithCorrection(n);
    }
#endif

    // The form for processors without a 64 x 64-bit product: c = floor((2^32 - 1) / d) makes
    // floor(c * n / 2^32) either n / d or one less (c >= 2^32 / d - 1, so the estimate is above
    // n / d - n / 2^32 > n / d - 1, and c <= 2^32 / d keeps it below n / d), which one
    // comparison of the remainder corrects.
    uint32_t DivideWithCorrection(uint32_t n) const {
        uint32_t q = uint32_t((uint64_t(narrow_) * n) >> 32);
        q += uint32_t(n - q * d_ >= d_);
        return q;
    }

private:
    uint32_t d_;
#if defined(__SIZEOF_INT128__)
    uint64_t wide_;
#endif
    uint32_t narrow_;
};
