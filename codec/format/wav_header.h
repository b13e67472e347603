// The WAV header a decoder reports for a file that stores none: the canonical 44-byte RIFF
// header, or an 80-byte RF64 header (with its ds64 chunk) when the PCM reaches 4 GiB.
#pragma once

#include <cstdint>

#include "codec/ape_sdk.h"

enum { kMaxSynthesisedWavHeaderBytes = 80 };

// Bytes of the header for `pcmBytes` of PCM: 44 or 80.
int SynthesisedWavHeaderBytes(uint64_t pcmBytes);

// Writes the header into `out` (at least SynthesisedWavHeaderBytes(pcmBytes) bytes) and returns
// its length. `format` supplies the 16-byte format block; `terminatingBytes` counts into the
// RIFF size of the 44-byte header only.
int SynthesiseWavHeader(uint8_t* out, uint64_t pcmBytes, const WAVEFORMATEX& format, uint32_t terminatingBytes);
