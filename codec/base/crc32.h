// The frame checksum: the common reflected CRC-32 (polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF), as zlib computes it. Start a new checksum with 0.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

inline uint32_t Crc32Update(uint32_t crc, const void* data, size_t bytes) {
    const Bytef* p = static_cast<const Bytef*>(data);
    // zlib takes at most a uInt per call; frames are far smaller, but keep it general.
    while (bytes > 0) {
        uInt chunk = bytes > 0x40000000u ? 0x40000000u : static_cast<uInt>(bytes);
        crc = static_cast<uint32_t>(crc32(crc, p, chunk));
        p += chunk;
        bytes -= chunk;
    }
    return crc;
}

inline uint32_t Crc32(const void* data, size_t bytes) {
    return Crc32Update(0, data, bytes);
}
