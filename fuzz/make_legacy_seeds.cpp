// Writes the fuzz seeds of the oldest file versions (3.70 to 3.95), which no sample file here
// supplies: short files from the codec suite's old-format test writer (one frame of a few
// hundred blocks each), every version step, width, channel count and level of those versions,
// the special frames (silence, equal channels, one silent channel) and the header variants
// (sum checksum, no optional fields).
//
// Usage: make_legacy_seeds OUT_DIR
// Writes OUT_DIR/decoder/<name>.ape (the decoder target's seed folder takes them as they are),
// OUT_DIR/reader/<name> and OUT_DIR/reader_seek/<name> (the file behind a short command
// script of each target), to be merged into the corpora with libFuzzer's -merge=1.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/seed_files.h"
#include "tests/codec/legacy_writer.h"

namespace {

struct LegacySeed {
    int version, level, channels, bits;
    const char* variant;  // "", "silent", "equal", "onesilent", "sum", "bare"
};

const LegacySeed kSeeds[] = {
    {3700, 2000, 2, 16, ""},          {3800, 1000, 2, 16, ""},       {3800, 2000, 1, 16, ""},
    {3800, 3000, 2, 16, ""},          {3800, 4000, 2, 16, ""},       {3800, 4000, 2, 24, ""},
    {3800, 2000, 2, 8, ""},           {3800, 2000, 2, 16, "sum"},    {3800, 2000, 2, 16, "bare"},
    {3800, 3000, 2, 16, "silent"},    {3850, 2000, 2, 16, ""},       {3890, 3000, 2, 24, ""},
    {3890, 2000, 2, 16, "equal"},     {3900, 2000, 2, 16, ""},       {3900, 4000, 2, 16, ""},
    {3910, 1000, 2, 16, ""},          {3910, 4000, 2, 16, ""},       {3920, 3000, 2, 16, ""},
    {3920, 2000, 2, 16, "onesilent"}, {3930, 1000, 2, 16, ""},       {3930, 2000, 1, 16, ""},
    {3930, 3000, 2, 16, ""},          {3930, 4000, 2, 16, ""},       {3940, 2000, 2, 8, ""},
    {3940, 4000, 2, 24, ""},          {3950, 2000, 2, 16, "silent"}, {3950, 3000, 1, 16, ""},
    {3950, 4000, 2, 16, ""},
};

// Past the filters' 512-block window, as the decoder target's generated seeds.
constexpr int kBlocks = 640;

std::vector<uint8_t> Pcm(const LegacySeed& s, uint32_t n) {
    std::vector<uint8_t> pcm = fuzz::TestSignal(kBlocks, s.bits, s.channels, n);
    const std::string variant = s.variant;
    const size_t bytes = size_t(s.bits / 8);
    const size_t align = bytes * size_t(s.channels);
    if (variant == "silent") {
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = s.bits == 8 ? 128 : 0;
    } else if (variant == "equal") {
        for (size_t at = 0; at + align <= pcm.size(); at += align)
            for (size_t b = 0; b < bytes; ++b) pcm[at + bytes + b] = pcm[at + b];
    } else if (variant == "onesilent") {
        for (size_t at = 0; at + align <= pcm.size(); at += align)
            for (size_t b = 0; b < bytes; ++b) pcm[at + b] = s.bits == 8 ? 128 : 0;
    }
    return pcm;
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::vector<uint8_t> Concat(std::vector<uint8_t> script, const std::vector<uint8_t>& file) {
    script.insert(script.end(), file.begin(), file.end());
    return script;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_legacy_seeds OUT_DIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    for (const char* target : {"decoder", "reader", "reader_seek"})
        std::filesystem::create_directories(out / target);

    // The reader target: decode mode, whole reads; the format, then reads, a seek into the
    // middle of the file and reads again ([op][16-bit argument] each).
    const std::vector<uint8_t> readerScript = {0x01, 6, 3, 0, 0, 0, 0x00, 0x10, 0, 0x00,
                                               0x10, 2, 6, 0, 0, 0, 0x10, 4,    0, 0};
    // The seek target: three seeks (time in ms, read count, buffer size in blocks).
    const std::vector<uint8_t> seekScript = {3, 5, 0, 4, 40, 0, 0, 9, 127, 2, 0, 1, 3};

    uint32_t n = 1000;
    int written = 0;
    for (const LegacySeed& s : kSeeds) {
        codec_test::LegacyFormat format;
        format.version = s.version;
        format.level = s.level;
        format.channels = s.channels;
        format.bits = s.bits;
        format.sampleRate = s.bits == 8 ? 22050 : s.bits == 24 ? 48000 : 44100;
        const std::string variant = s.variant;
        format.crc = !(s.version < 3900 && variant == "sum");
        format.optionalFields = variant != "bare";
        format.oneChannelCodes = variant == "onesilent";
        const std::vector<uint8_t> file = codec_test::WriteLegacyFile(format, Pcm(s, ++n));
        if (file.empty()) {
            std::fprintf(stderr, "make_legacy_seeds: no file for version %d\n", s.version);
            return 1;
        }
        std::string name = "legacy-v" + std::to_string(s.version) + "-" + std::to_string(s.bits) + "bit-" +
                           std::to_string(s.channels) + "ch-c" + std::to_string(s.level);
        if (!variant.empty()) name += "-" + variant;
        if (!WriteFile(out / "decoder" / (name + ".ape"), file) ||
            !WriteFile(out / "reader" / name, Concat(readerScript, file)) ||
            !WriteFile(out / "reader_seek" / name, Concat(seekScript, file))) {
            std::fprintf(stderr, "make_legacy_seeds: cannot write %s\n", name.c_str());
            return 1;
        }
        ++written;
    }
    std::printf("%d seeds of each target in %s\n", written, out.c_str());
    return 0;
}
