// The writer of files older than 3.93 (see legacy_writer.h): frame headers with a CRC word
// (and, from 3.83 on, the frame-type word) or a Rice-coded sum checksum; per channel block
// the forward predictor, then the windowed Rice code (before 3.86), the running-sum Rice
// code (3.86 ... 3.89) or one range-coded segment (3.90 ... 3.92). Frames are packed bit by
// bit up to 3.80 and start on a byte from 3.81 on.
#include <algorithm>
#include <cstdlib>

#include "codec/ape_sdk.h"
#include "codec/base/crc32.h"
#include "tests/codec/legacy_forward.h"
#include "tests/codec/legacy_k_encoder.h"
#include "tests/codec/legacy_writer.h"

namespace codec_test {
namespace {

// Bits most significant first into bytes (the stream order of the decoder).
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1);
    }
    void Zeros(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) Bit(0);
    }
    void AlignToByte() {
        while (used_ != 0) Bit(0);
    }
    uint64_t Position() const { return uint64_t(out_->size()) * 8 - (used_ ? 8 - used_ : 0); }

private:
    void Bit(uint32_t b) {
        if (used_ == 0) out_->push_back(0);
        if (b) out_->back() |= uint8_t(0x80 >> used_);
        used_ = (used_ + 1) & 7;
    }
    std::vector<uint8_t>* out_;
    int used_ = 0;  // bits used in the last byte
};

uint32_t Unsigned(int32_t r) {
    return r > 0 ? uint32_t(r) * 2 - 1 : uint32_t(-int64_t(r)) * 2;
}

void Rice(BitWriter& w, uint32_t u, int k) {
    w.Zeros(u >> k);
    w.Put(1, 1);
    w.Put(u & ((uint64_t(1) << k) - 1), k);
}

int Bl(uint32_t v) {
    int n = 0;
    while (v >> n) ++n;
    return n;
}

// Before 3860: k from the codes so far (average until 64, then the sum of the last 64).
void WindowedRice(BitWriter& w, const std::vector<int32_t>& r) {
    std::vector<uint32_t> u(r.size());
    for (size_t i = 0; i < r.size(); ++i) {
        u[i] = Unsigned(r[i]);
        int k = 10;
        if (i >= 64) {
            uint32_t window = 0;
            for (size_t j = i - 64; j < i; ++j) window += u[j];
            k = std::max(0, Bl(window) - 7);
        } else if (i >= 5) {
            uint32_t sum = 0;
            for (size_t j = 0; j < i; ++j) sum += u[j];
            k = Bl(sum / uint32_t(2 * i));
        }
        Rice(w, u[i], k);
    }
}

// 3860 ... 3890: k from a decaying sum; from 3890 on 16 zero bits stand for k + 4.
void RunningRice(BitWriter& w, const std::vector<int32_t>& r, int version) {
    int k = 10;
    uint32_t sum = 16384;
    for (int32_t residual : r) {
        const uint32_t u = Unsigned(residual);
        if (version >= 3890) {
            while ((uint64_t(u) >> k) >= 16) w.Zeros(16), k += 4;
        }
        Rice(w, u, k);
        sum = sum + u - (sum + 8) / 16;
        if (k > 0 && sum < (1u << (k + 4)))
            --k;
        else if (uint64_t(sum) >= (uint64_t(1) << (k + 5)))
            ++k;
    }
}

int32_t EarlySample(const uint8_t* p, int bits, int version) {
    // Before 3.84 the 8-bit samples are the unsigned bytes themselves.
    if (bits == 8) return version <= 3830 ? int32_t(p[0]) : int32_t(p[0]) - 128;
    if (bits == 16) return int16_t(uint16_t(p[0] | p[1] << 8));
    const int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
    return (v & 0x800000) ? v - 0x1000000 : v;
}

void Le16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Le32(std::vector<uint8_t>& v, uint32_t x) {
    Le16(v, x & 0xFFFF);
    Le16(v, x >> 16);
}

// The delay pairs written before each extra high block before 3800 (the second channel gets
// a single pair, so both count values are exercised).
ForwardSideInfo SideFor(int channel) {
    ForwardSideInfo s;
    if (channel == 0) {
        s.pairs = 2;
        s.a[0] = 1, s.b[0] = 2, s.a[1] = 16, s.b[1] = 9;
    } else {
        s.pairs = 1;
        s.a[0] = 3, s.b[0] = 1;
    }
    return s;
}

}  // namespace

std::vector<uint8_t> WriteEarlyLegacyFile(const LegacyFormat& f, const std::vector<uint8_t>& pcm) {
    const int v = f.version;
    const int align = f.channels * f.bits / 8;
    const int bpf = v >= 3900 || (v >= 3800 && f.level == 4000) ? 73728 : 9216;
    const int totalBlocks = int(pcm.size() / align);
    const int frames = (totalBlocks + bpf - 1) / bpf;
    const int finalBlocks = totalBlocks - (frames - 1) * bpf;
    const bool crc = f.crc || v >= 3900;

    std::vector<uint8_t> stream;
    BitWriter bits(&stream);
    std::vector<uint64_t> startBits;
    for (int frame = 0; frame < frames; ++frame) {
        const int n = frame == frames - 1 ? finalBlocks : bpf;
        const uint8_t* data = pcm.data() + size_t(frame) * bpf * align;
        std::vector<int32_t> a(n), b(n, 0), x(n), y(n, 0);
        bool allZero = true, allEqual = f.channels == 2;
        uint32_t sum = 0;
        for (int i = 0; i < n; ++i) {
            a[i] = EarlySample(data + size_t(i) * align, f.bits, v);
            if (f.channels == 2) b[i] = EarlySample(data + size_t(i) * align + f.bits / 8, f.bits, v);
            allZero = allZero && a[i] == 0 && b[i] == 0;
            allEqual = allEqual && a[i] == b[i];
            sum += uint32_t(std::abs(a[i])) + (f.channels == 2 ? uint32_t(std::abs(b[i])) : 0);
            y[i] = b[i] - a[i];
            x[i] = f.channels == 2 ? a[i] + y[i] / 2 : a[i];
        }
        // Frame-type codes exist from 3.83 on, in files with CRC.
        uint32_t special = 0;
        if (v > 3820 && crc && f.bits == 16) {
            if (allZero) special = f.channels == 2 ? 3 : 1;
            else if (allEqual) special = 4;
            else if (f.oneChannelCodes && f.channels == 2 && std::all_of(b.begin(), b.end(), [](int32_t s) { return s == 0; }))
                special = 1;
            else if (f.oneChannelCodes && f.channels == 2 && std::all_of(a.begin(), a.end(), [](int32_t s) { return s == 0; }))
                special = 2;
        }
        if (v >= 3810) bits.AlignToByte();
        startBits.push_back(bits.Position());
        bool silent = false;
        if (crc) {
            uint32_t c = Crc32(data, size_t(n) * align);
            if (v > 3820) c = (c >> 1) | (special ? 0x80000000u : 0);
            bits.Put(c, 32);
            if (special) bits.Put(special, 32);
            silent = special == 3 || (f.channels == 1 && special == 1);
        } else {
            Rice(bits, sum, 30);
            silent = sum == 0;
        }
        if (silent) continue;
        const int streams = (f.channels == 2 && special != 4) ? 2 : 1;
        std::vector<uint8_t> segments;
        for (int c = 0; c < streams; ++c) {
            std::vector<int32_t> r = c == 0 ? x : y;
            const ForwardSideInfo side = SideFor(c);
            const bool hasSide = v < 3800 && f.level == 4000;
            ForwardPredict(v, f.level, r.data(), n, hasSide ? side : ForwardSideInfo());
            if (v >= 3900) {
                // Each segment after the first begins two bytes before the previous one's
                // end: its skipped first byte and first real byte take the places of the
                // last two of the closing bytes.
                std::vector<uint8_t> seg;
                KEncoder rc(&seg);
                KResidualCoder coder(v);
                rc.Start();
                coder.Reset();
                for (int32_t e : r) coder.Encode(rc, e);
                rc.Flush();
                if (!segments.empty()) segments.resize(segments.size() - 2);
                segments.insert(segments.end(), seg.begin(), seg.end());
                continue;
            }
            if (hasSide) {
                const int countBits = v < 3320 ? 4 : 3;
                const int fieldBits = (v >= 3320 && v < 3600) ? 5 : 6;
                bits.Put(uint32_t(side.pairs - 1), countBits);
                for (int z = 0; z < side.pairs; ++z) {
                    bits.Put(uint32_t(side.a[z]), fieldBits);
                    bits.Put(uint32_t(side.b[z]), fieldBits);
                }
            }
            if (v < 3860)
                WindowedRice(bits, r);
            else
                RunningRice(bits, r, v);
        }
        // The decoders of these versions step back two bytes after a frame's last segment too,
        // and find the next frame there when they read on without the seek table: the
        // encoders left out the last two closing bytes.
        if (!segments.empty()) segments.resize(segments.size() - 2);
        for (uint8_t byte : segments) bits.Put(byte, 8);
    }
    // Whole words, plus one zero word, as the encoders wrote them.
    bits.AlignToByte();
    while (stream.size() % 4) stream.push_back(0);
    stream.insert(stream.end(), 4, 0);

    const bool bitTable = v <= 3800;
    const uint32_t flags = (crc ? MAC_FORMAT_FLAG_CRC : 0) |
                           (f.optionalFields ? MAC_FORMAT_FLAG_HAS_PEAK_LEVEL | MAC_FORMAT_FLAG_HAS_SEEK_ELEMENTS : 0) |
                           (f.bits == 8 ? MAC_FORMAT_FLAG_8_BIT : 0) | (f.bits == 24 ? MAC_FORMAT_FLAG_24_BIT : 0);
    std::vector<uint8_t> file = {'M', 'A', 'C', ' '};
    Le16(file, uint32_t(v));
    Le16(file, uint32_t(f.level));
    Le16(file, flags);
    Le16(file, uint32_t(f.channels));
    Le32(file, uint32_t(f.sampleRate));
    Le32(file, 44);  // stored WAV header
    Le32(file, 0);   // terminating bytes
    Le32(file, uint32_t(frames));
    Le32(file, uint32_t(finalBlocks));
    if (f.optionalFields) {
        Le32(file, 0xFFFFFFFFu);  // peak level: not used for decoding
        Le32(file, uint32_t(frames));
    }
    WAVEFORMATEX wfx;
    FillWaveFormatEx(&wfx, f.sampleRate, f.bits, f.channels);
    WAVE_HEADER wav;
    FillWaveHeader(&wav, int(pcm.size()), &wfx, 0);
    const uint8_t* w = reinterpret_cast<const uint8_t*>(&wav);
    file.insert(file.end(), w, w + sizeof(wav));
    const uint32_t dataStart = uint32_t(file.size() + size_t(frames) * (bitTable ? 5 : 4));
    for (uint64_t s : startBits) {
        // Bit-aligned frames: the word holding the first bit; otherwise the first byte.
        const uint64_t byte = bitTable ? (s / 32) * 4 : s / 8;
        Le32(file, dataStart + uint32_t(byte));
    }
    if (bitTable)
        for (uint64_t s : startBits) file.push_back(uint8_t(s % 32));
    // Each aligned group of four stream bytes is stored as a little-endian word.
    for (size_t i = 0; i < stream.size(); i += 4)
        for (int j = 3; j >= 0; --j) file.push_back(stream[i + j]);
    return file;
}

}  // namespace codec_test
