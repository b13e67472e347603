// The Rice codes of the versions before 3.90. Each produces the unsigned codes u of one
// channel block, folded to the residuals 0, +1, -1, +2, -2 ... for u = 0, 1, 2, 3, 4 ...
//
// * Before 3860: the parameter k follows a window of the preceding codes (the first five use
//   k = 10, up to code 64 the average of all codes so far, then the sum of the last 64).
// * 3860 ... 3890: k follows a decaying running sum; from 3890 on a run of 16 zero bits
//   raises k by 4 for good.
#pragma once

#include <cstdint>

#include "codec/frames/legacy/legacy_bit_reader.h"
#include "codec/format/stream_traits.h"

namespace legacy {

// z * 2^k + m: the zero run z, its closing one bit, then k bits m. False for a code past 32
// bits or a reader that ran out of its budget.
bool RiceCode(LegacyBitReader& in, int k, uint32_t* code);

// Decodes `n` residuals of one channel block into `out`; false when the data is damaged.
bool DecodeRiceBlock(LegacyBitReader& in, const LegacyTraits& traits, int32_t* out, int n);

}  // namespace legacy
