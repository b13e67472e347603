// What decompressors hold and read, for a player's pattern: two open at once (the track playing
// and the next one), read in turn in calls of 1024 blocks, at each thread count given. Prints the
// peak heap of the two (the heap counter counts every allocation of the program), and the
// bytes the first call after opening and the first after a seek to the middle read from the
// file (a Seek itself reads nothing).
//
// Usage: ape_reader_memory_bench FILE.ape [THREADS ...]   (default: 1 16)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "bench/heap_counter.h"
#include "bench/wav_input.h"
#include "codec/ape_sdk.h"
#include "codec_io/memory_io.h"

namespace {

// A CIO over bytes in memory that counts the bytes it delivers.
class CountingIO final : public CMemoryIO {
public:
    explicit CountingIO(std::vector<uint8_t> data) : CMemoryIO(std::move(data)) {}
    int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) override {
        const int rc = CMemoryIO::Read(buffer, bytes, bytesRead);
        delivered += *bytesRead;
        return rc;
    }
    unsigned long long delivered = 0;
};

constexpr int kCallBlocks = 1024;
constexpr int kCalls = 400;  // per decompressor, enough for the frames ahead to fill the ring

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.ape [THREADS ...]\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(argv[1], &bytes)) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {1, 16};
    std::printf("threads\ttwo_readers_peak_MiB\tfirst_read_bytes\tfirst_read_after_seek_bytes\n");
    for (int threads : counts) {
        CountingIO a(bytes), b(bytes);
        // The caller's buffer, outside the decompressors' account.
        std::vector<char> buffer(size_t(kCallBlocks) * 32 * 4);
        unsigned long long firstRead = 0, afterSeek = 0;
        const int64_t start = HeapPeakStart();
        {
            std::unique_ptr<IAPEDecompress> first(CreateIAPEDecompressEx(&a, nullptr, threads));
            std::unique_ptr<IAPEDecompress> second(CreateIAPEDecompressEx(&b, nullptr, threads));
            if (!first || !second) {
                std::fprintf(stderr, "%s: not decodable\n", argv[1]);
                return 1;
            }
            int got = 0;
            for (int call = 0; call < kCalls; ++call) {
                const unsigned long long before = a.delivered;
                first->GetData(buffer.data(), kCallBlocks, &got);
                if (call == 0) firstRead = a.delivered - before;
                second->GetData(buffer.data(), kCallBlocks, &got);
            }
            first->Seek(int(first->GetInfo(APE_INFO_TOTAL_BLOCKS) / 2));
            const unsigned long long before = a.delivered;
            first->GetData(buffer.data(), kCallBlocks, &got);
            afterSeek = a.delivered - before;
        }
        std::printf("%d\t%.1f\t%llu\t%llu\n", threads, double(HeapPeakSince(start)) / 1048576.0, firstRead,
                    afterSeek);
    }
    return 0;
}
