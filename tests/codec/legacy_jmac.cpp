// jmac as a peer decoder (see legacy_jmac.h).
#include "tests/codec/legacy_jmac.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace codec_test {

// Runs an external decoder through the shell and takes back only the PCM of the WAV file it
// writes. The probe succeeds when shell lookups find both the tool and a Java runtime; the decode
// runs the tool, loads its output into memory and walks the chunks. On Windows both report
// failure.
bool HaveJmac() {
#ifdef _WIN32
    return false;
#else
    return std::system("command -v jmac >/dev/null 2>&1 && command -v java >/dev/null 2>&1") == 0;
#endif
}

bool JmacDecode(const std::string& path, std::vector<uint8_t>* pcm) {
    pcm->clear();
#ifdef _WIN32
    (void)path;
    return false;
#else
    const std::string wav = path + ".jmac.wav";
    const std::string cmd = "jmac d '" + path + "' '" + wav + "' >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    std::vector<uint8_t> file;
    if (FILE* in = std::fopen(wav.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0) file.insert(file.end(), chunk, chunk + n);
        std::fclose(in);
    }
    std::remove(wav.c_str());
    // Checked only after the WAV is read and removed, so a failed run leaves no file behind
    // either.
    if (rc != 0 || file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0) return false;
    // The chunks after "WAVE": the PCM is the "data" chunk (cut short if the file is).
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = uint32_t(file[at + 4]) | uint32_t(file[at + 5]) << 8 | uint32_t(file[at + 6]) << 16 |
                              uint32_t(file[at + 7]) << 24;
        if (std::memcmp(&file[at], "data", 4) == 0) {
            const size_t end = at + 8 + size <= file.size() ? at + 8 + size : file.size();
            pcm->assign(file.begin() + long(at) + 8, file.begin() + long(end));
            return !pcm->empty();
        }
        // RIFF chunks are padded to even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return false;
#endif
}

}  // namespace codec_test
