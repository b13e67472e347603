// Benchmark of the formats beyond 16-bit: one recording in 8-bit, 24-bit, 32-bit integer and
// 32-bit float stereo (and 24-bit six channels), compressed at each level and decompressed by
// our own decoder in the same run. Prints, per format and level, the encode and decode times
// and their ratio (the target for 24 and 32-bit stereo is at most 1.1), the file size against
// the source's PCM (WAV) and against the file of the 16-bit conversion the add-in makes
// without the source format kept.
//
// Usage: format_bench [file.wav] [runs] [format] (a 16-bit stereo WAV, e.g. from bench/make_input.sh;
// the wider formats add deterministic low-order bits below it). Without a file a 60-second
// synthetic signal stands in. The best of `runs` timings (default 3) is shown; `format` (such
// as "s32") keeps only the formats whose name starts with it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/wav_input.h"
#include "codec/ape_sdk.h"
#include "codec_io/memory_io.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}
// 60 s of tones with vibrato, noise and clicks (stereo).
std::vector<int16_t> SyntheticSamples(int rate) {
    const int blocks = 60 * rate;
    std::vector<int16_t> s(size_t(blocks) * 2);
    uint32_t seed = 12345;
    double phase[4] = {};
    const double freq[4] = {220.0, 331.0, 587.0, 1244.0};
    for (int i = 0; i < blocks; ++i) {
        const double t = double(i) / rate;
        double v = 0;
        for (int k = 0; k < 4; ++k) {
            phase[k] += 2 * 3.14159265358979 * freq[k] * (1 + 0.003 * std::sin(2 * 3.14159 * 5.1 * t)) / rate;
            v += std::sin(phase[k]) * (0.18 + 0.1 * std::sin(0.3 * t + k));
        }
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        const double noise = (double(seed) / 4294967296.0 - 0.5) * 0.05;
        s[2 * size_t(i)] = int16_t(std::lround((v + noise) * 12000));
        s[2 * size_t(i) + 1] = int16_t(std::lround((v * 0.8 - noise) * 12000));
    }
    return s;
}

struct Shape {
    const char* name;
    int bits;
    bool floating;
    int channels;
};

// The recording in a shape: integer widths keep the 16-bit value on top with smooth low-order
// bits (the 16-bit value's neighbour interpolated, plus a little noise), as a wider master
// would have them; float is the 24-bit value scaled to +-1; 8-bit is the top byte. Channels
// beyond two are the stereo pair again, scaled and delayed.
std::vector<uint8_t> Render(const std::vector<int16_t>& s16, const Shape& shape, WAVEFORMATEX* format,
                            int rate) {
    FillWaveFormatEx(format, rate, shape.bits, shape.channels);
    if (shape.floating) format->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    const size_t blocks = s16.size() / 2;
    const int bytes = shape.bits / 8;
    std::vector<uint8_t> out(blocks * size_t(shape.channels) * size_t(bytes));
    uint32_t seed = 99;
    uint8_t* p = out.data();
    for (size_t i = 0; i < blocks; ++i) {
        for (int c = 0; c < shape.channels; ++c) {
            const size_t at = c < 2 ? i : (i > size_t(40 * c) ? i - size_t(40 * c) : 0);
            const int ch = c % 2;
            const int32_t a = s16[2 * at + size_t(ch)];
            const int32_t b = at + 1 < blocks ? s16[2 * (at + 1) + size_t(ch)] : a;
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            // 24 bits: a * 256 plus a quarter of the way to the next sample, and noise of +-8.
            const int32_t v24 = a * 256 + (b - a) * 64 + int32_t(seed % 17) - 8;
            const double scale = c < 2 ? 1.0 : 0.6;
            uint32_t w;
            if (shape.floating) {
                const float x = float(double(v24) * scale / 8388608.0);
                std::memcpy(&w, &x, 4);
            } else if (shape.bits == 8) {
                w = uint32_t(int32_t(double(a) * scale) / 256 + 128);
            } else if (shape.bits == 24) {
                w = uint32_t(int32_t(double(v24) * scale));
            } else {
                w = uint32_t(int32_t(double(v24) * scale) * 256 + int32_t(seed >> 28));
            }
            for (int k = 0; k < bytes; ++k) *p++ = uint8_t(w >> (8 * k));
        }
    }
    return out;
}

// The add-in's 16-bit conversion of the same samples (integer: the top 16 bits; float:
// rounded to 16 bits), for the size comparison.
std::vector<uint8_t> Converted16(const std::vector<uint8_t>& pcm, const Shape& shape) {
    const int bytes = shape.bits / 8;
    const size_t samples = pcm.size() / size_t(bytes);
    std::vector<uint8_t> out(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        const uint8_t* p = &pcm[i * size_t(bytes)];
        int32_t v;
        if (shape.floating) {
            float x;
            std::memcpy(&x, p, 4);
            const double y = std::nearbyint(double(x) * 32768.0);
            v = int32_t(std::max(-32768.0, std::min(32767.0, y)));
        } else if (bytes == 1) {
            v = (int32_t(p[0]) - 128) * 256;
        } else {
            v = int16_t(uint16_t(p[bytes - 2] | (p[bytes - 1] << 8)));
        }
        out[2 * i] = uint8_t(v), out[2 * i + 1] = uint8_t(uint32_t(v) >> 8);
    }
    return out;
}

struct Result {
    double encode = 1e9, decode = 1e9;
    size_t bytes = 0;
    bool exact = true;
};

// One compression as a streaming host drives it, then our decoding of the result.
void Measure(const std::vector<uint8_t>& pcm, const WAVEFORMATEX& format, int level, bool time, Result* r) {
    CMemoryIO out;
    out.Data().reserve(pcm.size() + pcm.size() / 8 + 262144);
    const auto t0 = Clock::now();
    IAPECompress* c = CreateIAPECompress();
    int rc = c->StartEx(&out, &format, MAX_AUDIO_BYTES_UNKNOWN, level, nullptr,
                        CREATE_WAV_HEADER_ON_DECOMPRESSION);
    const size_t chunk = size_t(4096) * format.nBlockAlign;
    for (size_t pos = 0; rc == 0 && pos < pcm.size(); pos += chunk)
        rc = c->AddData(const_cast<uint8_t*>(pcm.data()) + pos, int(std::min(chunk, pcm.size() - pos)));
    if (rc == 0) rc = c->Finish(nullptr, 0, 0);
    delete c;
    const auto t1 = Clock::now();
    if (rc != 0) {
        std::fprintf(stderr, "level %d: compression failed with %d\n", level, rc);
        std::exit(1);
    }
    r->encode = std::min(r->encode, Seconds(t0, t1));
    r->bytes = out.Data().size();
    if (!time) return;

    CMemoryIO in(out.Data());
    std::vector<uint8_t> decoded(pcm.size());
    const auto t2 = Clock::now();
    int error = 0;
    IAPEDecompress* d = CreateIAPEDecompressEx(&in, &error);
    size_t got = 0;
    if (d != nullptr) {
        int blocks = 0;
        while (got < decoded.size() &&
               d->GetData(reinterpret_cast<char*>(decoded.data() + got), 4096, &blocks) == 0 && blocks > 0)
            got += size_t(blocks) * format.nBlockAlign;
        delete d;
    }
    const auto t3 = Clock::now();
    r->decode = std::min(r->decode, Seconds(t2, t3));
    r->exact = r->exact && d != nullptr && got == pcm.size() && decoded == pcm;
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<int16_t> s16;
    int rate = 44100;
    const char* source = argc > 1 ? argv[1] : "";
    std::vector<uint8_t> pcm;
    if (ReadStereo16Wav(source, &pcm, &rate)) {
        s16.resize(pcm.size() / 2);
        std::memcpy(s16.data(), pcm.data(), pcm.size());  // little-endian, as every build is
    } else {
        if (argc > 1) std::fprintf(stderr, "%s is not a readable 16-bit stereo WAV file\n", source);
        source = "synthetic 60 s signal";
        s16 = SyntheticSamples(rate);
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::printf("input: %s, %.1f s at %d Hz; best of %d runs\n", source, double(s16.size() / 2) / rate, rate,
                runs);
    std::printf("%-12s %-6s %9s %9s %8s %12s %8s %14s %6s\n", "format", "level", "encode s", "decode s",
                "enc/dec", "bytes", "of WAV", "of 16-bit file", "exact");
    const Shape shapes[] = {{"s24 stereo", 24, false, 2},
                            {"s32 stereo", 32, false, 2},
                            {"f32 stereo", 32, true, 2},
                            {"u8 stereo", 8, false, 2},
                            {"s24 6ch", 24, false, 6}};
    const int levels[] = {COMPRESSION_LEVEL_FAST, COMPRESSION_LEVEL_NORMAL, COMPRESSION_LEVEL_HIGH,
                          COMPRESSION_LEVEL_EXTRA_HIGH, COMPRESSION_LEVEL_INSANE};
    bool ok = true;
    const std::string only = argc > 3 ? argv[3] : "";
    for (const Shape& shape : shapes) {
        if (std::string(shape.name).compare(0, only.size(), only) != 0) continue;
        WAVEFORMATEX format;
        const std::vector<uint8_t> pcm = Render(s16, shape, &format, rate);
        WAVEFORMATEX format16;
        FillWaveFormatEx(&format16, rate, 16, shape.channels);
        const std::vector<uint8_t> pcm16 = Converted16(pcm, shape);
        for (int level : levels) {
            Result r, r16;
            for (int i = 0; i < runs; ++i) Measure(pcm, format, level, true, &r);
            Measure(pcm16, format16, level, false, &r16);
            const double wav = double(pcm.size() + 44);
            std::printf("%-12s %-6d %9.3f %9.3f %8.2f %12zu %7.1f%% %13.1f%% %6s\n", shape.name, level,
                        r.encode, r.decode, r.encode / r.decode, r.bytes, 100.0 * double(r.bytes) / wav,
                        100.0 * double(r.bytes) / double(r16.bytes), r.exact ? "yes" : "NO");
            std::fflush(stdout);
            ok = ok && r.exact;
        }
    }
    return ok ? 0 : 1;
}
