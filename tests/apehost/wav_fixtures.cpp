// Test signals, WAV files and the expected result of the add-in's sample conversion.
#include "tests/apehost/wav_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "codec/base/md5.h"

namespace apehosttest {
namespace fs = std::filesystem;

namespace {

// Low byte first by shifting, so the result doesn't depend on the host's byte order. Bits above 15
// are dropped: 0x12345 becomes 45 23.
void Put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}
// The lower half goes first, which keeps the whole value little-endian: 0x01020304 becomes 04 03
// 02 01.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// Takes exactly four characters and writes no terminator, so a shorter id must be padded by the
// caller, as "fmt " is with its space.
void PutId(std::vector<uint8_t>* out, const char* id) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(id[i]));
}

// A value in [-1, 1): tones with an envelope and xorshift noise, different per channel.
double Signal(uint32_t n, int channel, uint32_t rate, uint32_t* seed) {
    const double kPi = 3.14159265358979323846;
    const double t = static_cast<double>(n) / rate;
    *seed ^= *seed << 13;
    *seed ^= *seed >> 17;
    *seed ^= *seed << 5;
    // The 32-bit state divided by 2^32 lies in [0, 1), so the noise lies in [-0.5, 0.5).
    const double noise = static_cast<double>(*seed) / 4294967296.0 - 0.5;
    // The peaks add up to 0.3 + 0.15, and the noise adds at most 0.025. The signal thus stays
    // within 0.475 of zero, and the integer formats can't overflow when it is scaled.
    const double tone =
        0.3 * std::sin(2 * kPi * (220.0 + 110.0 * channel) * t) +
        0.15 * std::sin(2 * kPi * 1375.0 * t + channel) * (0.5 + 0.5 * std::sin(2 * kPi * 3.0 * t));
    return tone + 0.05 * noise;
}

// The limits are tested before the cast, because converting a double outside int16_t's range is
// undefined. An input of 2.0 arrives here as 65536 and gives 32767; -3.0 arrives as -98304 and
// gives -32768.
int16_t Clamp16(double v) {
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

}  // namespace

// S32 and F32 share a width, so the number of bits alone doesn't identify a format; MakeWav looks
// at the sample type as well to choose the tag.
int BitsOf(Sample s) {
    switch (s) {
        case Sample::U8:
            return 8;
        case Sample::S16:
            return 16;
        case Sample::S24:
            return 24;
        case Sample::S32:
            return 32;
        case Sample::F32:
            return 32;
        case Sample::F64:
            return 64;
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return 0;
}

// Walks the samples in interleaved order and scales one Signal value for each. Tones and noise
// don't depend on the sample format, so with equal rate and channels the S16, S24 and S32 outputs
// share their upper 16 bits.
std::vector<uint8_t> MakeSamples(const WavLayout& layout, uint32_t blocks) {
    // After scaling by 32768 these test both clamps and the ties: 0.5 rounds to 0, 1.5 and 2.5
    // both to 2. All of them are exact in a float, so the ties survive the F32 case.
    const double edges[] = {1.0, -1.0, 2.0, -3.0, 0.5 / 32768, 1.5 / 32768, 2.5 / 32768, -0.5 / 32768, 0.0};
    const size_t count = static_cast<size_t>(blocks) * layout.channels;
    std::vector<uint8_t> out;
    out.reserve(count * (BitsOf(layout.sample) / 8));
    // Must not be 0, because xorshift would then stay at 0. Being fixed, it makes repeated calls
    // give the same noise.
    uint32_t seed = 0x2545F491u;
    for (size_t i = 0; i < count; ++i) {
        // With two channels, i = 5 is block 2, channel 1.
        const uint32_t n = static_cast<uint32_t>(i / layout.channels);
        const int ch = static_cast<int>(i % layout.channels);
        // Called for the edge-value slots too, so the noise sequence advances by one step for each
        // sample in every format.
        const double x = Signal(n, ch, layout.rate, &seed);
        const uint32_t noise = seed;  // low bits below the 16-bit step for the wider formats
        switch (layout.sample) {
            case Sample::U8:
                // Unsigned 8-bit has its zero at 128: x = -0.25 gives -32 + 128 = 96.
                out.push_back(static_cast<uint8_t>(std::floor(x * 128.0) + 128));
                break;
            case Sample::S16:
                Put16(&out, static_cast<uint16_t>(static_cast<int16_t>(std::floor(x * 32768.0))));
                break;
            case Sample::S24: {
                // The 16-bit value takes the upper bytes and noise the lowest. Multiplying instead
                // of shifting keeps negative values well defined: -3 with noise 0x10 is -752,
                // stored as 10 FD FF, whose upper 16 bits are still -3.
                const int32_t v =
                    static_cast<int32_t>(std::floor(x * 32768.0)) * 256 + static_cast<int32_t>(noise & 0xFF);
                out.push_back(static_cast<uint8_t>(v));
                out.push_back(static_cast<uint8_t>(v >> 8));
                out.push_back(static_cast<uint8_t>(v >> 16));
                break;
            }
            case Sample::S32: {
                // Worked out in 64 bits because the masked noise is unsigned: in 32 bits the sum
                // would turn a negative sample into an unsigned one.
                const int64_t v = static_cast<int64_t>(std::floor(x * 32768.0)) * 65536 + (noise & 0xFFFF);
                Put32(&out, static_cast<uint32_t>(v));
                break;
            }
            case Sample::F32: {
                // The index counts samples, not blocks, so in a stereo file 1.0 lands in the first
                // channel and -1.0 in the second.
                const float f = static_cast<float>(i < std::size(edges) ? edges[i] : x);
                uint8_t b[4];
                std::memcpy(b, &f, 4);
                out.insert(out.end(), b, b + 4);
                break;
            }
            case Sample::F64: {
                // The added noise is at most about 4.1e-6, below the 16-bit step of about 3.1e-5.
                const double d = i < std::size(edges) ? edges[i] : x + (noise & 0xFFF) * 1e-9;
                uint8_t b[8];
                std::memcpy(b, &d, 8);
                out.insert(out.end(), b, b + 8);
                break;
            }
        }
    }
    return out;
}

// Writes the format fields as given, without checking that they agree with each other or with the
// samples; only the sizes and the byte rate are worked out.
std::vector<uint8_t> MakeWavRaw(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                uint16_t blockAlign, const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> w;
    PutId(&w, "RIFF");
    // The size counts what follows its own field: "WAVE", the format chunk with its 8-byte header,
    // the data header and the samples. 400 bytes of samples give 436.
    Put32(&w, static_cast<uint32_t>(4 + 8 + 16 + 8 + samples.size()));
    PutId(&w, "WAVE");
    PutId(&w, "fmt ");
    Put32(&w, 16);
    Put16(&w, tag);
    Put16(&w, channels);
    Put32(&w, rate);
    Put32(&w, rate * blockAlign);
    Put16(&w, blockAlign);
    Put16(&w, bits);
    PutId(&w, "data");
    Put32(&w, static_cast<uint32_t>(samples.size()));
    w.insert(w.end(), samples.begin(), samples.end());
    return w;
}

std::vector<uint8_t> MakeWav(const WavLayout& layout, const std::vector<uint8_t>& samples) {
    const bool isFloat = layout.sample == Sample::F32 || layout.sample == Sample::F64;
    const uint16_t bits = static_cast<uint16_t>(BitsOf(layout.sample));
    const uint16_t align = static_cast<uint16_t>(layout.channels * bits / 8);
    if (!layout.extensible)
        return MakeWavRaw(isFloat ? 3 : 1, static_cast<uint16_t>(layout.channels), layout.rate, bits, align,
                          samples);
    std::vector<uint8_t> w;
    PutId(&w, "RIFF");
    // Holds the place only: the LIST chunk below adds 12 bytes, and the final size is written over
    // this one at the end.
    Put32(&w, static_cast<uint32_t>(4 + 8 + 40 + 8 + samples.size()));
    PutId(&w, "WAVE");
    PutId(&w, "fmt ");
    Put32(&w, 40);
    // This tag sends the reader to the subformat further down for the real sample type.
    Put16(&w, 0xFFFE);
    Put16(&w, static_cast<uint16_t>(layout.channels));
    Put32(&w, layout.rate);
    Put32(&w, layout.rate * align);
    Put16(&w, align);
    Put16(&w, bits);
    // The extension's length: 2 bytes of valid bits, 4 of mask and 16 of subformat. With this
    // field and the 16 plain bytes it makes up the chunk's 40.
    Put16(&w, 22);
    Put16(&w, bits);                            // valid bits
    Put32(&w, layout.channels == 2 ? 3u : 4u);  // channel mask: front left/right, or centre
    Put32(&w, isFloat ? 3u : 1u);               // subformat {0000000X-0000-0010-8000-00AA00389B71}
    Put16(&w, 0x0000);
    Put16(&w, 0x0010);
    const uint8_t tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    w.insert(w.end(), tail, tail + 8);
    // A chunk the reader must step over, with an odd length and its pad byte.
    PutId(&w, "LIST");
    Put32(&w, 3);
    w.push_back('a');
    w.push_back('b');
    w.push_back('c');
    w.push_back(0);
    PutId(&w, "data");
    Put32(&w, static_cast<uint32_t>(samples.size()));
    w.insert(w.end(), samples.begin(), samples.end());
    // The id and the size field itself, 8 bytes, are not counted.
    const uint32_t riff = static_cast<uint32_t>(w.size() - 8);
    // Copied in the host's byte order, which matches the file's on a little-endian machine.
    std::memcpy(&w[4], &riff, 4);
    return w;
}

std::vector<uint8_t> ExpectedPcm16(const WavLayout& layout, const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> out;
    const size_t width = static_cast<size_t>(BitsOf(layout.sample) / 8);
    // Bytes too few for a whole sample at the end are left out: 7 bytes of S24 give two results.
    for (size_t at = 0; at + width <= samples.size(); at += width) {
        const uint8_t* p = &samples[at];
        int16_t v = 0;
        switch (layout.sample) {
            case Sample::U8:
                // Moves the zero from 128 to 0 before scaling: 0 becomes -32768 and 255 becomes
                // 32512.
                v = static_cast<int16_t>((p[0] - 128) * 256);
                break;
            case Sample::S16:
                v = static_cast<int16_t>(p[0] | (p[1] << 8));
                break;
            case Sample::S24:
                // Dropping the lowest byte rounds down, not towards zero: -1, stored as FF FF FF,
                // stays -1.
                v = static_cast<int16_t>(p[1] | (p[2] << 8));
                break;
            case Sample::S32:
                v = static_cast<int16_t>(p[2] | (p[3] << 8));
                break;
            case Sample::F32: {
                float f;
                std::memcpy(&f, p, 4);
                // Rounds in the current mode, by default to the nearest with ties to even, and
                // clamps afterwards, so 1.0 becomes 32768 and then 32767.
                v = Clamp16(std::nearbyint(static_cast<double>(f) * 32768.0));
                break;
            }
            case Sample::F64: {
                double d;
                std::memcpy(&d, p, 8);
                v = Clamp16(std::nearbyint(d * 32768.0));
                break;
            }
        }
        Put16(&out, static_cast<uint16_t>(v));
    }
    return out;
}

// Replaces an existing file. When the file can't be opened the stream is already in a failed
// state, the write does nothing and the result is false.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(fs::u8path(path), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

// On false *data keeps its old content. An empty file is a success and leaves *data empty.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* data) {
    std::ifstream f(fs::u8path(path), std::ios::binary);
    if (!f) return false;
    data->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// With the error code given, a failed query doesn't throw but counts as false.
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::u8path(path), ec);
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that can't be opened sets ec and gives an end iterator, so the result is an empty
    // list, the same as for an empty folder.
    for (const auto& e : fs::directory_iterator(fs::u8path(folder), ec))
        names.push_back(e.path().filename().u8string());
    // The file system promises no order, so tests can compare the list only once it is sorted. The
    // order is by bytes: "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

std::string Md5Of(const std::vector<uint8_t>& data) {
    Md5 md5;
    md5.Update(data.data(), data.size());
    uint8_t digest[16];
    md5.Final(digest);
    return Md5Hex(digest);
}

}  // namespace apehosttest
