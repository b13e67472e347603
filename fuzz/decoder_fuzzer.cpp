// Fuzz target: the decoder on structurally valid files with damaged frame data.
//
// The header of a file is left intact, so that every input gets past the analysis and into
// the frame decoder: the input picks a seed file (seed_files.h) and patches bytes of its frame
// region (from the first frame to the end of the file) by XOR. The file is decoded from the
// start, up to its first kMaxBlocks blocks (the generated seeds are shorter; the longer
// reference files would otherwise cost many times an average input), then the decoder seeks
// to a few blocks among those and decodes from there.
//
// Input: [seed index] [options] [seek targets: 4 bytes each] then patches, each
// [distance from the previous patch: 2 bytes] [length: 1 byte] [that many XOR bytes].
// Options: bits 0-1 the number of seeks, bits 2-4 the GetData request size.
//
// What must hold: the decoder is created; GetData never delivers more blocks than asked;
// a damaged frame still yields its blocks (as silence), so a decode delivers exactly the
// file's block count (or kMaxBlocks of a longer file); an undamaged file decodes without a
// single error; after a seek to block b the next request delivers min(request, total - b)
// blocks.
#include <cstdint>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec_io/memory_io.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/seed_files.h"

namespace {

const int kRequests[8] = {1, 3, 64, 255, 1024, 4096, 10000, 73728};
// The work bound of one input: blocks decoded from the start, and the reach of the seeks.
constexpr int kMaxBlocks = 2048;

// Start of the frame region: the first frame of the file, or its end when it has none.
size_t FrameRegionStart(const std::vector<uint8_t>& file) {
    CMemoryIO io(file);
    CAPEHeader header(&io);
    APE_FILE_INFO info;
    if (header.Analyze(&info) != 0 || info.nTotalFrames == 0) return file.size();
    return size_t(info.spSeekByteTable[0]) + size_t(info.nJunkHeaderBytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto& seeds = fuzz::SeedFiles(APE_FUZZ_SEED_DIR);
    std::fprintf(stderr, "decoder target: %zu seed files\n", seeds.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& seeds = fuzz::SeedFiles(APE_FUZZ_SEED_DIR);
    FUZZ_CHECK(!seeds.empty());
    fuzz::InputReader in(data, size);
    const fuzz::SeedFile& seed = seeds[in.U8() % seeds.size()];
    const uint8_t options = in.U8();
    const int seekCount = options & 3;
    const int request = kRequests[(options >> 2) & 7];
    uint32_t seekTargets[3] = {};
    for (int i = 0; i < seekCount; ++i) seekTargets[i] = in.U32();

    std::vector<uint8_t> file = seed.bytes;
    const size_t regionStart = FrameRegionStart(file);
    bool damaged = false;
    size_t at = regionStart;
    while (in.Remaining() > 0) {
        at += in.U16();
        const uint8_t length = in.U8();
        for (uint8_t i = 0; i < length; ++i, ++at) {
            const uint8_t x = in.U8();
            if (at < file.size() && x != 0) {
                file[at] ^= x;
                damaged = true;
            }
        }
    }

    CMemoryIO io(file);
    int error = 0;
    IAPEDecompress* decoder = CreateIAPEDecompressEx(&io, &error);
    FUZZ_CHECK(decoder != nullptr);
    const int total = int(decoder->GetInfo(APE_DECOMPRESS_TOTAL_BLOCKS));
    const int align = int(decoder->GetInfo(APE_INFO_BLOCK_ALIGN));
    FUZZ_CHECK(total >= 0 && align > 0);

    // An exactly sized buffer: a decoder that writes past the blocks it was asked for is
    // caught by the address sanitizer.
    std::vector<char> buffer(size_t(request) * align);
    int64_t delivered = 0;
    int errors = 0;
    const int decodedPart = total < kMaxBlocks ? total : kMaxBlocks;
    while (delivered < decodedPart) {
        int got = -1;
        const int rc = decoder->GetData(buffer.data(), request, &got);
        FUZZ_CHECK(got >= 0 && got <= request);
        if (rc != 0) ++errors;
        delivered += got;
        if (got == 0) break;
        FUZZ_CHECK(delivered <= total);
    }
    if (delivered == total) {
        int got = -1;
        decoder->GetData(buffer.data(), request, &got);
        FUZZ_CHECK(got == 0);  // the end, and only the end, after the last block
    }
    FUZZ_CHECK(delivered >= decodedPart);
    if (!damaged) FUZZ_CHECK(errors == 0);

    for (int i = 0; i < seekCount; ++i) {
        // Mostly inside the decoded part, sometimes past the file's end or before its start.
        int block = int(seekTargets[i] % uint32_t(decodedPart + 2)) - 1;
        if (block == decodedPart) block = total;  // at or past the end
        decoder->Seek(block);
        const int expected = block < 0 ? 0 : block >= total ? (total > 0 ? total - 1 : 0) : block;
        int got = -1;
        decoder->GetData(buffer.data(), request, &got);
        const int left = total - expected;
        FUZZ_CHECK(got == (request < left ? request : left));
    }
    delete decoder;
    return 0;
}
