// One APE file decoded whole from memory, again and again: the best and the median speed in
// times real time. For files of any shape (32-bit, float, many channels), which the
// whole-file benchmark does not cover; it uses only the codec's programming interface, so the
// same source builds against an older tree for a before/after comparison.
//
// Usage: ape_file_decode_bench FILE.ape [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/wav_input.h"
#include "codec/ape_sdk.h"

namespace {

// A read-only CIO over bytes in memory.
class BytesIO final : public CIO {
public:
    // Keeps a reference, not a copy, so the vector must outlive this object and stay unchanged
    // while it is read.
    explicit BytesIO(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    int Open(const WCHAR*, bool) override { return 0; }
    int Close() override { return 0; }
    // A request beyond the end is shortened and still succeeds: asking for 16 bytes with 10 left
    // delivers 10, and at the end 0. The caller learns of the end from *bytesRead, not from the
    // return value.
    int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) override {
        // Seek may leave the position past the end; the test keeps the unsigned subtraction from
        // wrapping to a huge count.
        const size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        const size_t n = bytes < left ? bytes : left;
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        *bytesRead = static_cast<unsigned int>(n);
        return 0;
    }
    int Write(const void*, unsigned int, unsigned int*) override { return -1; }
    // The distance is signed and added to the chosen base: -32 from the end of 1000 bytes lands on
    // 968. Any mode other than begin or end counts from the current position. A target before the
    // start is refused and the position stays put.
    int Seek(int distance, unsigned int moveMode) override {
        long long base = moveMode == CIO_SEEK_BEGIN ? 0 : moveMode == CIO_SEEK_END ? (long long)bytes_.size()
                                                                                      : (long long)position_;
        const long long target = base + distance;
        if (target < 0) return -1;
        position_ = static_cast<size_t>(target);
        return 0;
    }
    int Create(const WCHAR*) override { return -1; }
    int Delete() override { return -1; }
    int SetEOF() override { return -1; }
    int GetPosition() override { return static_cast<int>(position_); }
    int GetSize() override { return static_cast<int>(bytes_.size()); }
    int GetName(WCHAR* buffer) override {
        buffer[0] = 0;
        return 0;
    }

private:
    const std::vector<unsigned char>& bytes_;
    size_t position_ = 0;
};

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.ape [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<uint8_t> bytes;
    // Read once, ahead of all runs, so disk speed has no part in the result.
    if (!ReadWholeFile(argv[1], &bytes)) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    std::vector<double> speeds;
    for (int run = 0; run < runs; ++run) {
        BytesIO io(bytes);
        int error = 0;
        // Declared after io, so it is destroyed first and never outlives the source it reads from.
        std::unique_ptr<IAPEDecompress> decoder(CreateIAPEDecompressEx(&io, &error));
        if (!decoder) {
            std::fprintf(stderr, "%s: error %d\n", argv[1], error);
            return 1;
        }
        const long long total = decoder->GetInfo(APE_INFO_TOTAL_BLOCKS);
        const int rate = static_cast<int>(decoder->GetInfo(APE_INFO_SAMPLE_RATE));
        const int align = static_cast<int>(decoder->GetInfo(APE_INFO_BLOCK_ALIGN));
        std::vector<char> out(size_t(4096) * align);
        // The clock starts after the decoder is open and the buffer allocated, so only the GetData
        // loop is measured.
        const double start = Now();
        long long done = 0;
        for (;;) {
            int got = 0;
            // got is reset to 0 on each pass, so a call that delivers nothing ends the loop
            // whatever its cause. Stopping early then shows up as a block count below the total.
            decoder->GetData(out.data(), 4096, &got);
            if (got <= 0) break;
            done += got;
        }
        const double seconds = Now() - start;
        if (done != total) std::fprintf(stderr, "%s: %lld of %lld blocks\n", argv[1], done, total);
        // Uses the blocks really delivered, not the announced total: 2646000 blocks at 44100 Hz
        // are 60 seconds, and decoding them in 0.5 seconds gives 120 times real time.
        speeds.push_back(double(done) / rate / seconds);
    }
    std::sort(speeds.begin(), speeds.end());
    // Ascending order puts the best speed last. With 5 runs the median is element 2, the middle
    // one; with an even count it is the upper of the two middle values.
    std::printf("%s: best %.1fx, median %.1fx real time (%d runs)\n", argv[1], speeds.back(), speeds[speeds.size() / 2],
                runs);
    return 0;
}
