// Header contents of the newer files and the output map of float files.
#include "codec/format/modern_format.h"

#include "codec/format/stream_traits.h"

namespace {
// Decides from an analysed header whether a file can be decoded, and turns decoded float samples
// into float32 bits in place. CheckFileFeatures goes from the version to the header layout and
// then to single fields, so the first failing test picks the result code. HasOutputMaps and
// ApplyOutputMaps repeat one condition, the float flag together with 32 bits, and must change
// together.
constexpr int kClassicFlags = 0x3F;  // the old-format flags and "create WAV header"
constexpr int kKnownFlags = kClassicFlags | MAC_FORMAT_FLAG_AIFF | MAC_FORMAT_FLAG_W64 | MAC_FORMAT_FLAG_SND |
                            MAC_FORMAT_FLAG_BIG_ENDIAN | MAC_FORMAT_FLAG_CAF | MAC_FORMAT_FLAG_SIGNED_8_BIT |
                            MAC_FORMAT_FLAG_FLOATING_POINT;
}  // namespace

int CheckFileFeatures(const APE_FILE_INFO& info, bool oldHeader) {
    if (TraitsOfVersion(info.nVersion).beyondKnownVersions) return ERROR_UNSUPPORTED_FILE_VERSION;
    const bool newer = (info.nFormatFlags & ~kClassicFlags) != 0 || info.nBitsPerSample == 32 ||
                       info.nChannels > 2;
    if (!newer) return 0;
    // Old headers have no such flags (their flag bits belong to the legacy format).
    if (oldHeader) return info.nChannels > 2 ? ERROR_UNSUPPORTED_CHANNEL_COUNT : 0;
    // Version 3990 alone has newerStreams, so 32-bit samples in a 3980 file end here, as does a
    // flag bit outside the known set.
    if (!TraitsOfVersion(info.nVersion).newerStreams || (info.nFormatFlags & ~kKnownFlags) != 0)
        return ERROR_UNSUPPORTED_FILE_VERSION;
    if (info.nChannels < 1 || info.nChannels > 32) return ERROR_UNSUPPORTED_CHANNEL_COUNT;
    if ((info.nFormatFlags & MAC_FORMAT_FLAG_FLOATING_POINT) && info.nBitsPerSample != 32)
        return ERROR_UNSUPPORTED_BIT_DEPTH;
    return 0;
}

bool HasOutputMaps(int formatFlags, int bits) {
    return (formatFlags & MAC_FORMAT_FLAG_FLOATING_POINT) && bits == 32;
}

void ApplyOutputMaps(uint8_t* pcm, size_t blocks, int channels, int bits, int formatFlags, bool decoded) {
    const size_t samples = blocks * size_t(channels);
    if (decoded && (formatFlags & MAC_FORMAT_FLAG_FLOATING_POINT) && bits == 32) {
        for (size_t i = 0; i < samples; ++i) {
            uint8_t* p = pcm + 4 * i;
            // Building the word byte by byte makes host byte order and the alignment of pcm
            // irrelevant. Coded 0x03800000 becomes 0x3F800000, which is 1.0f.
            const uint32_t t = FloatTransform(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                              uint32_t(p[3]) << 24);
            p[0] = uint8_t(t), p[1] = uint8_t(t >> 8), p[2] = uint8_t(t >> 16), p[3] = uint8_t(t >> 24);
        }
    }
}
