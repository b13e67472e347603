// Little-endian fields of the file's headers and of PCM: the one set of loads and stores the
// codec uses for them.
#pragma once

#include <cstdint>

inline uint16_t LoadLe16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The low `bytes` bytes of v, least significant first.
inline void StoreLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void StoreLe16(uint8_t* p, uint32_t v) {
    StoreLe(p, v, 2);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
    StoreLe(p, v, 4);
}
