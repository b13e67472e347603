// The demo's built-in test signal: 16-bit stereo PCM that sounds like music to the codec
// (tones with vibrato and envelopes, filtered noise, percussive clicks), fully deterministic.
#pragma once

#include <cstdint>
#include <vector>

namespace apehost {

// Interleaved 16-bit little-endian stereo PCM of `blocks` blocks at `rate` Hz.
std::vector<uint8_t> MakeTestSignal(uint32_t blocks, uint32_t rate);

}  // namespace apehost
