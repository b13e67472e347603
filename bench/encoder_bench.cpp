// Whole-file compression benchmark: one 16-bit stereo recording compressed at each level,
// then decompressed by our own decoder in the same run. Prints, per level, the encode and
// decode times, their ratio (the target is at most 1.3), the compressed size, and the peak
// heap memory one compressor object held while it worked (the target is under 16 MiB).
//
// Usage: encoder_bench [file.wav] [runs] (bench/make_input.sh makes the file). Without a file
// (or when it cannot be read) a 60-second synthetic signal stands in. The best of `runs`
// timings (default 3) is shown.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bench/heap_counter.h"
#include "bench/wav_input.h"
#include "codec/ape_sdk.h"
#include "codec_io/memory_io.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// 60 s of tones, vibrato, noise and clicks, so that every predictor stage has work to do.
std::vector<uint8_t> SyntheticPcm(int rate) {
    const int blocks = 60 * rate;
    std::vector<uint8_t> pcm(size_t(blocks) * 4);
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
        const double click = (i % (rate / 4)) < 200 ? 0.3 * std::exp(-double(i % (rate / 4)) / 40) : 0;
        const int a = int(std::lround((v + noise + click) * 12000));
        const int b = int(std::lround((v * 0.8 - noise + click) * 12000));
        pcm[4 * i + 0] = uint8_t(a), pcm[4 * i + 1] = uint8_t(a >> 8);
        pcm[4 * i + 2] = uint8_t(b), pcm[4 * i + 3] = uint8_t(b >> 8);
    }
    return pcm;
}

struct Result {
    double encode = 1e9, decode = 1e9;
    size_t bytes = 0, peakHeap = 0;
    bool exact = true;
};

void Measure(const std::vector<uint8_t>& pcm, int rate, int level, Result* r) {
    WAVEFORMATEX format;
    FillWaveFormatEx(&format, rate, 16, 2);

    // The output's room is taken before the clock starts, so that the compressor's own
    // allocations are all the heap accounting sees.
    CMemoryIO out;
    out.Data().reserve(pcm.size() + pcm.size() / 8 + 65536);
    const int64_t before = HeapPeakStart();
    const auto t0 = Clock::now();
    IAPECompress* c = CreateIAPECompress();
    int rc = c->StartEx(&out, &format, MAX_AUDIO_BYTES_UNKNOWN, level, nullptr,
                        CREATE_WAV_HEADER_ON_DECOMPRESSION);
    const size_t chunk = 4096 * 4;  // what a streaming host hands over at a time
    for (size_t pos = 0; rc == 0 && pos < pcm.size(); pos += chunk)
        rc = c->AddData(const_cast<uint8_t*>(pcm.data()) + pos, int(std::min(chunk, pcm.size() - pos)));
    if (rc == 0) rc = c->Finish(nullptr, 0, 0);
    delete c;
    const auto t1 = Clock::now();
    r->peakHeap = std::max(r->peakHeap, size_t(HeapPeakSince(before)));
    if (rc != 0) {
        std::fprintf(stderr, "level %d: compression failed with %d\n", level, rc);
        std::exit(1);
    }
    r->encode = std::min(r->encode, Seconds(t0, t1));
    r->bytes = out.Data().size();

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
            got += size_t(blocks) * 4;
        delete d;
    }
    const auto t3 = Clock::now();
    r->decode = std::min(r->decode, Seconds(t2, t3));
    r->exact = r->exact && d != nullptr && got == pcm.size() && decoded == pcm;
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<uint8_t> pcm;
    int rate = 44100;
    const char* source = argc > 1 ? argv[1] : "";
    if (!ReadStereo16Wav(source, &pcm, &rate)) {
        if (argc > 1) std::fprintf(stderr, "%s is not a readable 16-bit stereo WAV file\n", source);
        source = "synthetic 60 s signal";
        rate = 44100;
        pcm = SyntheticPcm(rate);
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::printf("input: %s, %.1f s of 16-bit stereo at %d Hz; best of %d runs\n", source,
                double(pcm.size() / 4) / rate, rate, runs);
    std::printf("%-6s %10s %10s %14s %12s %14s %6s\n", "level", "encode s", "decode s", "encode/decode",
                "bytes", "encoder heap", "exact");
    const int levels[] = {COMPRESSION_LEVEL_FAST, COMPRESSION_LEVEL_NORMAL, COMPRESSION_LEVEL_HIGH,
                          COMPRESSION_LEVEL_EXTRA_HIGH, COMPRESSION_LEVEL_INSANE};
    bool ok = true;
    for (int level : levels) {
        Result r;
        for (int i = 0; i < runs; ++i) Measure(pcm, rate, level, &r);
        std::printf("%-6d %10.3f %10.3f %14.2f %12zu %11.2f MiB %6s\n", level, r.encode, r.decode,
                    r.encode / r.decode, r.bytes, double(r.peakHeap) / (1024.0 * 1024.0),
                    r.exact ? "yes" : "NO");
        ok = ok && r.exact;
    }
    return ok ? 0 : 1;
}
