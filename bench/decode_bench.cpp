// Whole-file decode benchmark: the same 60-second 16-bit stereo recording compressed at each
// level, decoded by our decompressor and by ffmpeg's decoder in the same run; prints the time
// of each, their ratio (ours / ffmpeg) and the peak heap held by one open decompressor.
//
// Usage: ape_decode_bench INPUT.wav [WORK_DIR] [RUNS]
// The input comes from bench/make_input.sh; the compressed files are written to WORK_DIR
// (default: the system temporary directory) by our own compressor.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/heap_counter.h"
#include "codec/ape_sdk.h"
#include "codec/base/md5.h"
#include "codec_io/file_io.h"
#include "codec_io/memory_io.h"

namespace {

// Taken from the steady clock, so a change of the system time during a run cannot distort a
// timing. The epoch is arbitrary: only the difference of two calls means anything.
double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Wav {
    WAVEFORMATEX format{};
    std::vector<uint8_t> pcm;
};

// Assembles the value by shifts, so p needs no alignment and the host's byte order does not
// matter. Each byte is widened to uint32_t first, because shifting an int left by 24 could reach
// its sign bit. Bytes 44 AC 00 00 give 0xAC44, or 44100.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Loads the whole file, then walks its chunks from byte 12, just after the RIFF/WAVE header. The
// walk ends at the first "data" chunk and succeeds only if a usable "fmt " chunk came before it.
// On false, *wav may already be partly filled.
bool ReadWav(const std::string& path, Wav* wav) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    for (size_t pos = 12; pos + 8 <= bytes.size();) {
        const uint32_t size = Le32(&bytes[pos + 4]);
        const size_t body = pos + 8;
        // A chunk claiming more bytes than the file holds rejects the file, which keeps the reads
        // and the copy below inside the buffer.
        if (body + size > bytes.size()) return false;
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16) {
            // Offsets within the "fmt " body: channels at 2, sample rate at 4, bits per sample at
            // 14. The size check above guarantees these 16 bytes.
            const int channels = bytes[body + 2] | bytes[body + 3] << 8;
            const int rate = int(Le32(&bytes[body + 4]));
            const int bits = bytes[body + 14] | bytes[body + 15] << 8;
            FillWaveFormatEx(&wav->format, rate, bits, channels);
            haveFormat = true;
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            wav->pcm.assign(bytes.begin() + body, bytes.begin() + body + size);
            return haveFormat;
        }
        // Chunks start at even offsets, so an odd size is followed by one pad byte that the size
        // leaves out: a body at 20 with size 5 puts the next header at 26.
        pos = body + size + (size & 1);
    }
    return false;
}

std::string Md5Of(const uint8_t* data, size_t bytes) {
    Md5 md5;
    md5.Update(data, bytes);
    uint8_t d[16];
    md5.Final(d);
    return Md5Hex(d);
}

// Compresses into memory first and writes the file only after Finish has succeeded, so a failed
// compression leaves no new file behind.
bool Encode(const Wav& wav, int level, const std::string& path) {
    CMemoryIO out;
    int error = 0;
    std::unique_ptr<IAPECompress> enc(CreateIAPECompress(&error));
    if (!enc || enc->StartEx(&out, &wav.format, int(wav.pcm.size()), level, nullptr,
                             CREATE_WAV_HEADER_ON_DECOMPRESSION) != 0)
        return false;
    // AddData takes a non-const pointer, so it is given a copy and the caller's recording stays as
    // it was for the next level.
    std::vector<uint8_t> pcm = wav.pcm;
    if (enc->AddData(pcm.data(), int(pcm.size())) != 0 || enc->Finish(nullptr, 0, 0) != 0) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(out.Data().data(), 1, out.Data().size(), f) == out.Data().size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, since buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// One decode of the file through CFileIO; returns the PCM digest, and the peak heap that the
// open decompressor added.
std::string DecodeOurs(const std::string& path, int64_t* peakHeap) {
    CFileIO io;
    if (io.OpenUtf8(path) != 0) return "";
    // The baseline is taken after the file is opened and before the decoder is created, so what
    // opening the file allocated is not charged to the decoder.
    const int64_t before = HeapPeakStart();
    std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io));
    if (!dec) return "";
    // GetData counts in blocks, one sample for every channel, while the buffer and MD5 need bytes:
    // 4096 blocks of 16-bit stereo are 4096 * 4 = 16384 bytes.
    const int align = int(dec->GetInfo(APE_INFO_BLOCK_ALIGN));
    const int chunk = 4096;
    static std::vector<char> buf;  // the caller's buffer, outside the decoder's account
    std::vector<char> local;
    buf.resize(size_t(chunk) * align);
    Md5 md5;
    for (;;) {
        int got = 0;
        if (dec->GetData(buf.data(), chunk, &got) != 0) return "";
        // Success with no blocks is the normal end of the stream. Errors return an empty string
        // instead, which can never equal a real digest.
        if (got <= 0) break;
        md5.Update(buf.data(), size_t(got) * align);
    }
    if (peakHeap) *peakHeap = HeapPeakSince(before);
    uint8_t d[16];
    md5.Final(d);
    return Md5Hex(d);
}

// Keeps the fastest run, since other activity on the machine only adds time. Each run covers
// opening the file, creating the decoder, decoding and hashing the PCM. Returns -1 as soon as one
// decode fails.
double TimeOurs(const std::string& path, int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        if (DecodeOurs(path, nullptr).empty()) return -1;
        const double t = Now() - t0;
        if (t < best) best = t;
    }
    return best;
}

// Times the whole command, so starting the shell and the process is included. One thread is
// requested, and the PCM is written as raw 16-bit samples to the null device. A non-zero exit
// status gives -1, which main prints as dashes.
double TimeFfmpeg(const std::string& path, int runs) {
    const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -f s16le -y /dev/null";
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        if (std::system(cmd.c_str()) != 0) return -1;
        const double t = Now() - t0;
        if (t < best) best = t;
    }
    return best;
}

}  // namespace

// Exit status 2 means wrong usage, 1 an unusable input, a failed encoding or a decode that did not
// match, and 0 that every level came back exact.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT.wav [WORK_DIR] [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string input = argv[1];
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = argc > 2 ? argv[2] : (tmp ? tmp : "/tmp");
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    Wav wav;
    if (!ReadWav(input, &wav) || wav.format.wBitsPerSample != 16 || wav.format.nChannels != 2) {
        std::fprintf(stderr, "%s: not a 16-bit stereo WAV file\n", input.c_str());
        return 1;
    }
    // At 44100 Hz, 16-bit stereo is 176400 bytes a second, so 10584000 bytes of PCM are 60
    // seconds.
    const double seconds = double(wav.pcm.size()) / wav.format.nAvgBytesPerSec;
    const std::string sourceMd5 = Md5Of(wav.pcm.data(), wav.pcm.size());
    // Probed once up front: without ffmpeg the benchmark still runs and leaves its columns empty.
    const bool haveFfmpeg = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    std::printf("input %s: %.1f s, PCM MD5 %s; best of %d runs\n", input.c_str(), seconds, sourceMd5.c_str(),
                runs);
    std::printf("%-6s %10s %10s %12s %8s %14s\n", "level", "bytes", "ours ms", "ffmpeg ms", "ratio",
                "decoder heap");
    int status = 0;
    for (int level = 1000; level <= 5000; level += 1000) {
        const std::string path = dir + "/ape-bench-c" + std::to_string(level) + ".ape";
        if (!Encode(wav, level, path)) {
            std::fprintf(stderr, "level %d: encoding failed\n", level);
            return 1;
        }
        int64_t heap = 0;
        // This untimed decode both verifies the file and supplies the heap figure; the timed runs
        // below pass no heap pointer.
        const std::string md5 = DecodeOurs(path, &heap);
        // A mismatch is remembered in the exit status but the remaining levels still run, whereas
        // a failed encoding ends the benchmark at once.
        if (md5 != sourceMd5) {
            std::fprintf(stderr, "level %d: decoded PCM differs from the input\n", level);
            status = 1;
        }
        FILE* f = std::fopen(path.c_str(), "rb");
        long bytes = 0;
        if (f) std::fseek(f, 0, SEEK_END), bytes = std::ftell(f), std::fclose(f);
        const double ours = TimeOurs(path, runs);
        const double theirs = haveFfmpeg ? TimeFfmpeg(path, runs) : -1;
        // Covers both a missing ffmpeg and one that failed on this file, as each leaves -1 here.
        if (theirs > 0)
            std::printf("%-6d %10ld %10.1f %12.1f %8.2f %11.2f MiB\n", level, bytes, ours * 1000,
                        theirs * 1000, ours / theirs, heap / 1048576.0);
        else
            std::printf("%-6d %10ld %10.1f %12s %8s %11.2f MiB\n", level, bytes, ours * 1000, "-", "-",
                        heap / 1048576.0);
        std::remove(path.c_str());
    }
    return status;
}
