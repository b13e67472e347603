// A writer of old-format (pre-3.98) files for the versions that have no sample files here,
// everything before 3.97: the 32-byte header (with or without peak level and seek-element
// count), the stored WAV header, the seek table (and the seek bit table up to 3.80), and
// frames coded the way those encoders coded them: the prediction chain run forwards, the
// residuals through the range coder's "k scheme" (3.90 on) or the Rice codes before it.
//
// It is test code: it exists so that our decoder and an independent decoder can be given
// the same bytes of versions nobody could supply.
#pragma once

#include <cstdint>
#include <vector>

namespace codec_test {

struct LegacyFormat {
    int version = 3930;  // up to 3970
    int level = 2000;    // 1000 ... 4000
    int channels = 2;
    int bits = 16;
    int sampleRate = 44100;
    bool crc = true;             // CRC-32 per frame; without it (before 3.90) the sum checksum
    bool optionalFields = true;  // peak level and seek-element count in the header
    // Before 3.93: frame-type code 1 or 2 on frames with one silent channel, which are coded
    // as ordinary frames all the same.
    bool oneChannelCodes = false;
};

// The file for interleaved PCM (WAV layout: 8-bit unsigned, 16/24-bit signed little-endian).
// Frames of 16-bit audio that are silent or whose channels are equal get the special codes.
std::vector<uint8_t> WriteLegacyFile(const LegacyFormat& format, const std::vector<uint8_t>& pcm);
// The same for versions before 3.93 (WriteLegacyFile hands those over).
std::vector<uint8_t> WriteEarlyLegacyFile(const LegacyFormat& format, const std::vector<uint8_t>& pcm);

}  // namespace codec_test
