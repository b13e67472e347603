// Format tests and the sample converters of the encoder.
#include "encoder/sample_conversion.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "addin/interfaces/guids.h"

namespace {
constexpr size_t kSubFormatOffset = 24;  // after the 18-byte WAVEFORMATEX, Samples and the mask
constexpr WORD kExtensibleMinimumExtra = 22;

bool HasFormat(const WAVEFORMATEX* format, WORD tag, const GUID& subFormat) {
    if (!format) return false;
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= kExtensibleMinimumExtra)
        return std::memcmp(reinterpret_cast<const BYTE*>(format) + kSubFormatOffset, &subFormat,
                           sizeof(GUID)) == 0;
    return format->wFormatTag == tag;
}

inline void Store16(BYTE* out, int32_t v) {
    out[0] = static_cast<BYTE>(v);
    out[1] = static_cast<BYTE>(v >> 8);
}

// x * 2^(bits-1), rounded ties-to-even, saturated to the signed range of `bits`.
inline int32_t Quantize(double x, double scale, int64_t lo, int64_t hi) {
    const double p = x * scale;  // exact: the scale is a power of two
    if (std::isnan(p)) return 0;
    if (p >= static_cast<double>(hi)) return static_cast<int32_t>(hi);
    if (p <= static_cast<double>(lo)) return static_cast<int32_t>(lo);
    int64_t v = static_cast<int64_t>(std::nearbyint(p));  // default rounding: nearest, ties to even
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return static_cast<int32_t>(v);
}
}  // namespace

bool IsFloatWaveFormat(const WAVEFORMATEX* format) {
    return HasFormat(format, WAVE_FORMAT_IEEE_FLOAT, kSubtypeIeeeFloat);
}

bool IsPcmWaveFormat(const WAVEFORMATEX* format) {
    return HasFormat(format, WAVE_FORMAT_PCM, kSubtypePcm);
}

INT PcmToPcm16(const void* source, void* destination, DWORD sourceBytes, INT bits) {
    const BYTE* in = static_cast<const BYTE*>(source);
    BYTE* out = static_cast<BYTE*>(destination);
    switch (bits) {
        case 8: {
            for (DWORD i = 0; i < sourceBytes; ++i)
                Store16(out + 2 * i, (static_cast<int32_t>(in[i]) - 128) * 256);
            return static_cast<INT>(2 * sourceBytes);
        }
        case 16: {
            const DWORD bytes = sourceBytes / 2 * 2;
            if (source != destination) std::memmove(destination, source, bytes);
            return static_cast<INT>(bytes);
        }
        case 24: {
            const DWORD n = sourceBytes / 3;
            // The upper two of the three bytes: the value shifted right by 8.
            for (DWORD i = 0; i < n; ++i) {
                out[2 * i] = in[3 * i + 1];
                out[2 * i + 1] = in[3 * i + 2];
            }
            return static_cast<INT>(2 * n);
        }
        case 32: {
            const DWORD n = sourceBytes / 4;
            for (DWORD i = 0; i < n; ++i) {
                out[2 * i] = in[4 * i + 2];
                out[2 * i + 1] = in[4 * i + 3];
            }
            return static_cast<INT>(2 * n);
        }
        default:
            return 0;
    }
}

INT DoubleToPcm(const void* source, void* destination, DWORD sourceBytes, INT bits) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
    const BYTE* in = static_cast<const BYTE*>(source);
    BYTE* out = static_cast<BYTE*>(destination);
    const DWORD n = sourceBytes / 8;
    const int64_t hi = (int64_t{1} << (bits - 1)) - 1;
    const int64_t lo = -(int64_t{1} << (bits - 1));
    const double scale = std::ldexp(1.0, bits - 1);
    const int width = bits / 8;
    for (DWORD i = 0; i < n; ++i) {
        double x;
        std::memcpy(&x, in + 8 * i, sizeof x);  // the host's buffer need not be aligned
        const int32_t v = Quantize(x, scale, lo, hi);
        BYTE* o = out + static_cast<size_t>(width) * i;
        if (bits == 8) {
            o[0] = static_cast<BYTE>(v + 128);
        } else {
            const uint32_t u = static_cast<uint32_t>(v);
            for (int b = 0; b < width; ++b) o[b] = static_cast<BYTE>(u >> (8 * b));
        }
    }
    return static_cast<INT>(n * static_cast<DWORD>(width));
}

namespace {
// The nearest float, ties to even, written out where the language leaves the cast undefined
// (beyond the float range): the float maximum up to halfway to the next power of two, above
// that infinity.
float NarrowToFloat(double x) {
    const double limit = double(std::numeric_limits<float>::max());
    if (!(std::fabs(x) > limit)) return static_cast<float>(x);  // NaN included
    const double halfway = limit + std::ldexp(1.0, 103);
    const float magnitude =
        std::fabs(x) >= halfway ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
    return x < 0 ? -magnitude : magnitude;
}
}  // namespace

INT DoubleToFloat32(const void* source, void* destination, DWORD sourceBytes, INT bits) {
    if (bits != 32) return 0;
    const BYTE* in = static_cast<const BYTE*>(source);
    BYTE* out = static_cast<BYTE*>(destination);
    const DWORD n = sourceBytes / 8;
    for (DWORD i = 0; i < n; ++i) {
        double x;
        std::memcpy(&x, in + 8 * i, sizeof x);
        const float f = NarrowToFloat(x);
        std::memcpy(out + 4 * i, &f, sizeof f);
    }
    return static_cast<INT>(4 * n);
}
