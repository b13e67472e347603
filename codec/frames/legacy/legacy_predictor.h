// The whole-block predictors of the versions before 3.93: they turn the residuals of one
// channel block (X or Y) into its values, in place, with all state starting afresh.
//
// * 3800 ... 3920: per level an optional long adaptive filter (16 taps for high; for extra
//   high 128 or 256 taps in 16-bit arithmetic, from 3830 on after an 8-tap pre-filter), then
//   a 3-tap stage, a 2-tap stage and the 31/32 integrator; fast has a single order-2 stage
//   and a plain integrator.
// * Before 3800: the older families per version range and level, extra high with delay
//   passes steered by side information stored before each channel block.
// Blocks too short for a level's start-up are passed through unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/frames/legacy/legacy_bit_reader.h"
#include "codec/format/stream_traits.h"

namespace legacy {

// The delay pairs stored before each channel block of extra high files before 3800.
struct SideInfo {
    int pairs = 0;
    uint8_t a[16] = {}, b[16] = {};
};

// Extra high before 3800 stores side information before each channel block
// (VersionTraits::HasLegacySideInfo). Reads it (a count, then the delay pairs, as wide as the traits say);
// false when the reader ran out.
bool ReadSideInfo(LegacyBitReader& in, const LegacyTraits& traits, SideInfo* side);

class BlockPredictor {
public:
    // `version` below 3930, `level` 1000 ... 4000.
    BlockPredictor(const VersionTraits& traits, int level) : traits_(traits.legacy), level_(level) {}
    static bool Supports(const VersionTraits& traits, int level) {
        return !traits.classicChain && level >= 1000 && level <= 4000 && level % 1000 == 0;
    }

    // Reconstructs x[0 .. n) in place. False when the scratch memory cannot be had.
    bool Run(int32_t* x, int n, const SideInfo& side);

private:
    void ExtraHigh(int32_t* x, int n);

    const LegacyTraits traits_;
    const int level_;
    // The 16-bit history of the extra high long filter (values and adaptation signs).
    std::vector<int16_t> history_, signs_;
};

}  // namespace legacy
