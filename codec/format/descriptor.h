// The descriptor of 3.98 and later files: the 52 bytes in front of the header that give the
// length of every part of the file and the MD5 of its contents. One layout for header
// analysis, the compressor and `apehost verify`.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/base/byte_order.h"

struct ApeDescriptor {
    static constexpr uint32_t kBytes = 52;  // as written; a file may store a longer one

    uint16_t version = 0;
    uint32_t descriptorBytes = 0;
    uint32_t headerBytes = 0;
    uint32_t seekTableBytes = 0;
    uint32_t headerDataBytes = 0;     // the stored WAV header
    uint32_t frameDataBytes = 0;      // low 32 bits
    uint32_t frameDataBytesHigh = 0;  // high 32 bits
    uint32_t terminatingBytes = 0;    // WAV data after the samples
    uint8_t md5[16] = {};
    bool floating = false;  // written with the magic "MACF" of float streams instead of "MAC "

    uint64_t FrameDataBytes() const { return uint64_t(frameDataBytesHigh) << 32 | frameDataBytes; }

    // The fields of the 52 bytes at `d` (the magic "MAC " is the caller's to check).
    static ApeDescriptor Parse(const uint8_t* d) {
        ApeDescriptor out;
        out.version = LoadLe16(d + 4);
        out.descriptorBytes = LoadLe32(d + 8);
        out.headerBytes = LoadLe32(d + 12);
        out.seekTableBytes = LoadLe32(d + 16);
        out.headerDataBytes = LoadLe32(d + 20);
        out.frameDataBytes = LoadLe32(d + 24);
        out.frameDataBytesHigh = LoadLe32(d + 28);
        out.terminatingBytes = LoadLe32(d + 32);
        std::memcpy(out.md5, d + 36, 16);
        return out;
    }

    // The 52 bytes of these fields, with the magic and a zero padding word after the version.
    void Write(uint8_t* out) const {
        std::memcpy(out, floating ? "MACF" : "MAC ", 4);
        StoreLe16(out + 4, version);
        StoreLe16(out + 6, 0);
        StoreLe32(out + 8, descriptorBytes);
        StoreLe32(out + 12, headerBytes);
        StoreLe32(out + 16, seekTableBytes);
        StoreLe32(out + 20, headerDataBytes);
        StoreLe32(out + 24, frameDataBytes);
        StoreLe32(out + 28, frameDataBytesHigh);
        StoreLe32(out + 32, terminatingBytes);
        std::memcpy(out + 36, md5, 16);
    }
};
