// Structurally valid APE files for the fuzz targets that mutate only what follows a header:
// files written at start-up by the codec's own compressor (every level, 8/16/24/32 bits and
// float, mono, stereo and six channels, a short stretch of a busy signal, so that decoding
// one is quick but reaches the entropy decoder, the prediction stages and every filter
// size), plus the files of a seed folder (reference-encoder and older-version files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct SeedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// A busy, deterministic test signal: `blocks` interleaved blocks of the given width (8-bit
// unsigned as in WAV, 16/24/32-bit signed little-endian, or 32-bit IEEE float).
std::vector<uint8_t> TestSignal(int blocks, int bits, int channels, uint32_t seed, bool floating = false);

// Compresses `pcm` with the codec into a complete file; empty when the codec refuses.
std::vector<uint8_t> CompressWithCodec(const std::vector<uint8_t>& pcm, int bits, int channels, int rate,
                                       int level, bool storeWavHeader, bool floating = false);

// The generated files followed by the folder's files (sorted by name), built once.
const std::vector<SeedFile>& SeedFiles(const char* folder);

}  // namespace fuzz
