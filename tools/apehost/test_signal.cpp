// Generating the demo signal: a chord of detuned sine voices, band-limited noise and a beat.
#include "tools/apehost/test_signal.h"

#include <cmath>

namespace apehost {

// Mixes six panned sine voices, filtered noise and a periodic click for each block, then stores
// left and right as little-endian 16-bit samples. The noise seed and the two filter states carry
// over from one block to the next, so blocks must be made in order; they restart at fixed values
// on each call. The rate must not be zero, since time is block number divided by rate.
std::vector<uint8_t> MakeTestSignal(uint32_t blocks, uint32_t rate) {
    const double kPi = 3.14159265358979323846;
    const double freqs[] = {110.0, 164.8, 220.0, 277.2, 329.6, 440.0};
    std::vector<uint8_t> pcm(static_cast<size_t>(blocks) * 4);
    uint32_t seed = 0x9E3779B9u;
    double lowL = 0, lowR = 0;
    for (uint32_t n = 0; n < blocks; ++n) {
        const double t = static_cast<double>(n) / rate;
        double left = 0, right = 0;
        for (int v = 0; v < 6; ++v) {
            const double vibrato = 1.0 + 0.003 * std::sin(2 * kPi * 5.1 * t + v);
            const double env = 0.5 + 0.5 * std::sin(2 * kPi * (0.2 + 0.05 * v) * t + v);
            const double s = env * std::sin(2 * kPi * freqs[v] * vibrato * t);
            // Spreads the voices from left to right: voice 0 gets pan 0.083, voice 5 gets 0.917.
            const double pan = (v + 0.5) / 6.0;
            left += s * (1.0 - pan);
            right += s * pan;
        }
        // xorshift noise through a one-pole low-pass, partly common to both channels
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        // Scales the 32-bit state to the range -0.5 up to, but not including, 0.5.
        const double white = static_cast<double>(seed) / 4294967296.0 - 0.5;
        lowL += 0.08 * (white - lowL);
        lowR += 0.08 * (0.7 * white - lowR);
        // a click every quarter second, decaying over 30 ms
        const double beat = std::fmod(t, 0.25);
        const double click = std::exp(-beat / 0.03) * std::sin(2 * kPi * 60.0 * beat);
        const double l = 0.11 * left + 0.6 * lowL + 0.25 * click;
        const double r = 0.11 * right + 0.6 * lowR + 0.25 * click;
        auto quantise = [](double x) {
            // Rounds to nearest and clamps before the cast, because converting an out-of-range
            // double to int16_t is undefined.
            double q = std::floor(x * 32767.0 + 0.5);
            if (q > 32767) q = 32767;
            if (q < -32768) q = -32768;
            return static_cast<int16_t>(q);
        };
        const int16_t ql = quantise(l), qr = quantise(r);
        uint8_t* p = &pcm[static_cast<size_t>(n) * 4];
        p[0] = static_cast<uint8_t>(ql);
        // Going through uint16_t keeps the sign out of the shift: -2 is 0xFFFE and is stored as FE
        // FF.
        p[1] = static_cast<uint8_t>(static_cast<uint16_t>(ql) >> 8);
        p[2] = static_cast<uint8_t>(qr);
        p[3] = static_cast<uint8_t>(static_cast<uint16_t>(qr) >> 8);
    }
    return pcm;
}

}  // namespace apehost
