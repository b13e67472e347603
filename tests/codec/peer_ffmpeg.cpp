// Running ffmpeg as a peer decoder (see peer_ffmpeg.h).
#include "tests/codec/peer_ffmpeg.h"

#include <cstdio>
#include <cstdlib>

namespace codec_test {

bool HaveFfmpeg() {
#ifdef _WIN32
    return false;
#else
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
#endif
}

bool FfmpegDecode(const std::string& path, int bits, std::vector<uint8_t>* pcm) {
    pcm->clear();
#ifdef _WIN32
    (void)path;
    (void)bits;
    return false;
#else
    const char* format = bits == 8 ? "u8" : bits == 24 ? "s24le" : "s16le";
    // -nostdin keeps ffmpeg off the test's own standard input, and dropping stderr leaves only
    // headerless PCM on the pipe.
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -f " + format + " - 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), p)) > 0) pcm->insert(pcm->end(), chunk, chunk + n);
    // The exit status decides the result, so a decode that breaks off midway returns false even
    // though pcm already holds the bytes read so far.
    return pclose(p) == 0;
#endif
}

}  // namespace codec_test
