// Writes the synthetic benchmark input: 16-bit stereo 44.1 kHz PCM as a canonical WAV file, a
// mix that exercises every prediction stage: gliding partials with slow amplitude envelopes,
// a decaying percussive burst every half second, and low-level noise, each channel a little
// different so that the inter-channel terms have work to do. Deterministic (fixed generator
// seed), so every run and every machine benchmarks the same samples.
//
// Usage: ape_make_synth OUT.wav [SECONDS]   (default 60)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ape_make_synth OUT.wav [SECONDS]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
    const int rate = 44100;
    if (!(seconds > 0 && seconds <= 3600)) {
        std::fprintf(stderr, "ape_make_synth: SECONDS must be in (0, 3600]\n");
        return 2;
    }
    const uint32_t blocks = uint32_t(seconds * rate);
    const uint32_t dataBytes = blocks * 4;

    std::vector<uint8_t> wav;
    wav.reserve(44 + size_t(dataBytes));
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    Put32(wav, 36 + dataBytes);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(wav, 16);
    Put16(wav, 1);  // PCM
    Put16(wav, 2);
    Put32(wav, rate);
    Put32(wav, rate * 4);
    Put16(wav, 4);
    Put16(wav, 16);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    Put32(wav, dataBytes);

    const double kPi = 3.14159265358979323846;
    uint32_t seed = 12345;
    auto noise = [&seed]() {  // uniform in [-1, 1)
        seed = seed * 1664525u + 1013904223u;
        return double(int32_t(seed)) / 2147483648.0;
    };
    double phase[2][4] = {};
    for (uint32_t n = 0; n < blocks; ++n) {
        const double t = double(n) / rate;
        const double beat = std::fmod(t, 0.5);
        const double burst = std::exp(-beat * 40.0) * noise();
        for (int c = 0; c < 2; ++c) {
            double v = 0;
            for (int k = 0; k < 4; ++k) {
                // Partials gliding around 110 Hz x (1, 2, 3, 5), a little detuned per channel.
                const double f = 110.0 * (k == 3 ? 5 : k + 1) * (1.0 + 0.03 * std::sin(2 * kPi * 0.05 * t + k)) +
                                 0.7 * c;
                phase[c][k] += 2 * kPi * f / rate;
                const double envelope = 0.5 + 0.5 * std::sin(2 * kPi * (0.11 + 0.07 * k) * t + c);
                v += envelope * std::sin(phase[c][k]) / (k + 1);
            }
            v = 0.35 * v + 0.25 * burst + 0.004 * noise();
            const long s = std::lround(v * 32767.0);
            Put16(wav, uint32_t(int16_t(s > 32767 ? 32767 : (s < -32768 ? -32768 : s))));
        }
    }
    FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(wav.data(), 1, wav.size(), f) != wav.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "ape_make_synth: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
