// Helpers of the hardening suites: a test signal, files made with our compressor, decoding
// with our decompressor, and a host-side encode and decode through the add-in's objects.
#pragma once

#include <cstdint>
#include <vector>

#include "addin/interfaces/sound_interfaces.h"

namespace hardening {

// Interleaved 16-bit PCM (tones, a sweep, noise and jumps: every predictor path works).
std::vector<uint8_t> Signal16(int blocks, int channels, uint32_t seed);

// An APE file of `pcm` (16-bit) at `level`, made by the codec directly; empty on failure.
std::vector<uint8_t> Compress16(const std::vector<uint8_t>& pcm, int channels, int level);

// The whole PCM of an APE file through the codec; false when it does not decode cleanly.
bool Decode(const std::vector<uint8_t>& file, std::vector<uint8_t>* pcm);

WAVEFORMATEX Pcm16(int channels, DWORD rate = 44100);
// Integer PCM of 8, 16, 24 or 32 bits, or (floating) 32-bit IEEE float.
WAVEFORMATEX FormatOf(int bits, bool floating, int channels, DWORD rate = 44100);
// Signal16's signal in that format (float: the 16-bit values scaled to +-1).
std::vector<uint8_t> SignalOf(int blocks, const WAVEFORMATEX& format, uint32_t seed);

// What a host-side encode through an encoder object gave.
struct EncodeOutcome {
    HRESULT open = E_FAIL, start = E_FAIL, write = E_FAIL, finish = E_FAIL;
    bool AllOk() const { return open == S_OK && start == S_OK && write == S_OK && finish == S_OK; }
};

// Open, Start, Write in pieces of `piece` bytes (stopping at the first failure), Finish;
// the encoder is released at the end. Level: whatever the settings store holds.
EncodeOutcome EncodeWith(ISoundEncoder2* encoder, IStream* out, const WAVEFORMATEX& format,
                         const std::vector<uint8_t>& pcm, size_t piece);

}  // namespace hardening
