// What the files of current encoders add beyond 3.99 at the level of the whole file: which
// header contents a decoder accepts (32-bit samples, up to 32 channels, the source-container
// flags, float), and the maps applied to decoded PCM that the format flags ask for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/ape_sdk.h"

// 0 when the decoder can decode a file with this header, else the result code that refuses it.
// The newer contents are accepted only in the files whose version carries them
// (VersionTraits::newerStreams); versions beyond every known one are refused
// (VersionTraits::beyondKnownVersions).
int CheckFileFeatures(const APE_FILE_INFO& info, bool oldHeader);

// True when the flags ask for the map of ApplyOutputMaps at this width.
bool HasOutputMaps(int formatFlags, int bits);

// Turns `blocks` blocks of decoded PCM into what the format block describes, in place: the
// float bit transform of float files. The big-endian and signed 8-bit flags are not applied:
// they tell the byte order and signedness of the source file the encoder read, while the
// decoder always delivers the WAV layout its format block names (little-endian, 8-bit
// unsigned). `decoded` is false for the silence that replaces a damaged frame: that is
// already the silence of a float stream.
void ApplyOutputMaps(uint8_t* pcm, size_t blocks, int channels, int bits, int formatFlags, bool decoded);

// The float bit transform: an involution between the coded 32-bit word and the float32 bits.
inline uint32_t FloatTransform(uint32_t w) {
    uint32_t t = w ^ 0x3C000000u;
    if (t & 0x80000000u) t ^= 0x7FFFFFFFu;
    return t;
}
