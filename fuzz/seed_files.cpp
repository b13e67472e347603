// Seed files for the fuzz targets (see seed_files.h).
#include "fuzz/seed_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "codec/ape_sdk.h"
#include "codec_io/memory_io.h"

namespace fuzz {

// Builds the in-memory inputs the fuzz targets start from: a synthetic signal is rendered to PCM,
// compressed into a complete file in memory, and collected with the files of a folder. TestSignal
// feeds CompressWithCodec, and SeedFiles runs the pair over a grid of formats and levels before it
// reads the folder. An empty byte vector means failure along this path, and such entries are
// dropped rather than reported. The list lives in a function-local static, so the work happens on
// the first call and the folder passed to later calls has no effect.
std::vector<uint8_t> TestSignal(int blocks, int bits, int channels, uint32_t seed, bool floating) {
    const int bytes = bits / 8;
    std::vector<uint8_t> pcm(size_t(blocks) * channels * bytes);
    uint32_t lcg = seed * 2654435761u + 1;
    // The largest positive sample, 32767 for 16 bits. The tones and noise add up to at most 0.45 +
    // 0.25 + 0.1 = 0.8 of it, so no sample needs clipping.
    const double full = double((int64_t(1) << (bits - 1)) - 1);
    size_t at = 0;
    for (int i = 0; i < blocks; ++i) {
        for (int c = 0; c < channels; ++c) {
            lcg = lcg * 1664525u + 1013904223u;
            // The top 24 bits of the generator give a value in [0, 1), which becomes noise in
            // [-0.1, 0.1).
            const double noise = (double(lcg >> 8) / double(1u << 24) - 0.5) * 0.2;
            // Two tones, a fast sweep and noise; a jump every 256 blocks for large residuals.
            double x = 0.45 * std::sin(i * (0.031 + 0.007 * c)) + 0.25 * std::sin(i * i * 1e-4) + noise;
            // Blocks 256 to 511 are inverted and scaled, so a 640-block signal jumps at 256 and
            // again at 512.
            if ((i / 256) % 2 == 1) x = -x * 0.9;
            // Float samples are four bytes whatever `bits` says, so callers must pass 32 for the
            // buffer size to match.
            if (floating) {
                const float f = float(x);
                std::memcpy(&pcm[at], &f, 4);
                at += 4;
                continue;
            }
            int64_t v = std::llround(x * full);
            // WAV keeps 8-bit samples unsigned with silence at 128; the shift happens before the
            // bytes are split off, low byte first.
            if (bits == 8) v += 128;
            for (int b = 0; b < bytes; ++b) pcm[at++] = uint8_t(v >> (8 * b));
        }
    }
    return pcm;
}

std::vector<uint8_t> CompressWithCodec(const std::vector<uint8_t>& pcm, int bits, int channels, int rate,
                                       int level, bool storeWavHeader, bool floating) {
    WAVEFORMATEX format{};
    FillWaveFormatEx(&format, rate, bits, channels);
    if (floating) format.wFormatTag = 3;  // IEEE float
    CMemoryIO out;
    IAPECompress* compressor = CreateIAPECompress(nullptr);
    if (compressor == nullptr) return {};
    WAVE_HEADER header{};
    FillWaveHeader(&header, int(pcm.size()), &format, 0);
    int rc = compressor->StartEx(&out, &format, MAX_AUDIO_BYTES_UNKNOWN, level, storeWavHeader ? &header : nullptr,
                                 storeWavHeader ? int(sizeof(header)) : CREATE_WAV_HEADER_ON_DECOMPRESSION);
    // AddData gets a writable copy, so the caller's samples stay as they were. Each step runs only
    // if the one before returned 0, and the compressor is deleted on either outcome before the
    // output is read.
    std::vector<uint8_t> copy(pcm);
    if (rc == 0 && !copy.empty()) rc = compressor->AddData(copy.data(), int(copy.size()));
    if (rc == 0) rc = compressor->Finish(nullptr, 0, 0);
    delete compressor;
    if (rc != 0) return {};
    return out.Data();
}

const std::vector<SeedFile>& SeedFiles(const char* folder) {
    static const std::vector<SeedFile> seeds = [folder] {
        std::vector<SeedFile> out;
        struct Shape {
            int bits, channels, rate;
            bool floating;
        };
        // The classic shapes, then the newer ones: 32-bit integer, float, six channels.
        const Shape shapes[] = {{8, 2, 22050, false},  {16, 1, 44100, false}, {16, 2, 44100, false},
                                {24, 2, 48000, false}, {32, 2, 44100, false}, {32, 2, 44100, true},
                                {24, 6, 48000, false}};
        uint32_t n = 0;
        for (const Shape& s : shapes) {
            for (int level = 1000; level <= 5000; level += 1000) {
                // Past the filters' 512-block window (every filter wraps its history once) and two
                // of the signal's jumps, and short enough that a decode costs a millisecond or so
                // under the sanitizers.
                const int blocks = 640;
                // The counter moves on for every combination, even one the codec refuses, so each
                // signal's seed depends only on its place in the grid.
                const std::vector<uint8_t> pcm = TestSignal(blocks, s.bits, s.channels, ++n, s.floating);
                SeedFile seed;
                seed.name = "generated-" + std::to_string(s.bits) + (s.floating ? "float-" : "bit-") +
                            std::to_string(s.channels) + "ch-c" + std::to_string(level);
                // Every third file stores a WAV header. With five levels per shape the choice
                // rotates: 8-bit stereo stores it at level 3000, 16-bit mono at 1000 and 4000.
                seed.bytes =
                    CompressWithCodec(pcm, s.bits, s.channels, s.rate, level, n % 3 == 0, s.floating);
                if (!seed.bytes.empty()) out.push_back(std::move(seed));
            }
        }
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // With the error code, a folder that cannot be opened yields no entries instead of
        // throwing, leaving just the generated seeds.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        // Directory order is unspecified; sorting keeps the seed indices stable between runs.
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            std::ifstream in(path, std::ios::binary);
            SeedFile seed;
            seed.name = path.filename().string();
            seed.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (!seed.bytes.empty()) out.push_back(std::move(seed));
        }
        return out;
    }();
    return seeds;
}

}  // namespace fuzz
