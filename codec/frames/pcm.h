// PCM as the format stores it, in one place for the decoders and the encoder: sample values
// to bytes and back for every width (8-bit unsigned with offset 128, 16-, 24- and 32-bit
// signed little-endian), and the mid/side pair that joins the two channels of a stereo pair.
#pragma once

#include <cstdint>

#include "codec/base/byte_order.h"

// Mid/side: the encoder codes y = b - a and x = a + trunc(y / 2); the decoders recover
// a = x - trunc(y / 2) and b = a + y, wrapping at 32 bits (damaged data gives any value).
inline void MidSideToChannels(int32_t x, int32_t y, int32_t* a, int32_t* b) {
    *a = int32_t(uint32_t(x) - uint32_t(y / 2));
    *b = int32_t(uint32_t(*a) + uint32_t(y));
}

// The 24-bit sample of the decoders of one and two channels: negative values take the low 24
// bits of v + 2^23 with bit 23 forced on (the ordinary two's complement for values that fit).
inline uint32_t Packed24(int32_t v) {
    return v >= 0 ? uint32_t(v) : ((uint32_t(v) + 0x800000u) | 0x800000u);
}

// Appends one sample and advances `out`.
inline void PutPcm8(uint8_t*& out, int32_t v, uint32_t offset = 128u) {
    *out++ = uint8_t(uint32_t(v) + offset);
}
// The low `bytes` bytes of v (16, 24 or 32-bit samples as they are, no mapping).
inline void PutPcmLow(uint8_t*& out, uint32_t v, int bytes) {
    StoreLe(out, v, bytes);
    out += bytes;
}
inline void PutPcm24(uint8_t*& out, int32_t v) {
    PutPcmLow(out, Packed24(v), 3);
}

// A sample of `Bytes` bytes as a signed integer (the encoder's input).
template <int Bytes>
inline int32_t LoadPcm(const uint8_t* p);
template <>
inline int32_t LoadPcm<1>(const uint8_t* p) {
    return int32_t(p[0]) - 128;
}
template <>
inline int32_t LoadPcm<2>(const uint8_t* p) {
    return int16_t(LoadLe16(p));
}
template <>
inline int32_t LoadPcm<3>(const uint8_t* p) {
    return int32_t(uint32_t(p[0] << 8) | uint32_t(p[1] << 16) | (uint32_t(p[2]) << 24)) >> 8;
}
