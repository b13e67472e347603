// Reads the benchmarks' input files whole (see wav_input.h).
#include "bench/wav_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
uint32_t LE32(const uint8_t* p) {
    // The top byte is widened to unsigned first, since as a promoted int a value of 0x80 or more
    // would shift into the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
}  // namespace

bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    bytes->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
    // fread returns 0 both at the end and on an error; only the stream's flag tells them apart,
    // and it must be read before fclose.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool ReadStereo16Wav(const char* path, std::vector<uint8_t>* pcm, int* rate) {
    std::vector<uint8_t> wav;
    if (!ReadWholeFile(path, &wav)) return false;
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0) return false;
    bool format = false;
    for (size_t pos = 12; pos + 8 <= wav.size();) {
        const uint32_t size = LE32(&wav[pos + 4]);
        if (std::memcmp(&wav[pos], "fmt ", 4) == 0 && size >= 16 && pos + 24 <= wav.size()) {
            const int channels = wav[pos + 10] | (wav[pos + 11] << 8);
            const int bits = wav[pos + 22] | (wav[pos + 23] << 8);
            *rate = int(LE32(&wav[pos + 12]));
            format = channels == 2 && bits == 16;
        } else if (std::memcmp(&wav[pos], "data", 4) == 0 && format) {
            // A size beyond the file's end is clipped, then rounded down to whole 4-byte blocks:
            // 4098 gives 4096.
            const size_t bytes = std::min<size_t>(size, wav.size() - pos - 8) & ~size_t(3);
            pcm->assign(wav.begin() + pos + 8, wav.begin() + pos + 8 + bytes);
            return true;
        }
        // Chunks are padded to even length, so a size of 5 advances 14 bytes.
        pos += 8 + size + (size & 1);
    }
    return false;
}
