// MulDiv: (a * b) / c with a 64-bit product, rounded to the nearest integer with halves away
// from zero; -1 when c is 0 or the result does not fit in 32 bits.
#include <cstdint>

#include "platform/win32.h"

INT MulDiv(INT number, INT numerator, INT denominator) {
    if (denominator == 0) return -1;
    const int64_t product = static_cast<int64_t>(number) * numerator;
    int64_t quotient = product / denominator;
    const int64_t remainder = product % denominator;
    const int64_t absRemainder = remainder < 0 ? -remainder : remainder;
    const int64_t absDenominator = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
    if (2 * absRemainder >= absDenominator) quotient += ((product < 0) != (denominator < 0)) ? -1 : 1;
    if (quotient > INT32_MAX || quotient < INT32_MIN) return -1;
    return static_cast<INT>(quotient);
}
