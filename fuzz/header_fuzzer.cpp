// Fuzz target: header analysis alone. The input is a whole file in memory; CAPEHeader::Analyze
// must either refuse it with a non-zero code or hand back values within the codec's limits,
// with every buffer it fills readable to its stated length. A second analysis of the same
// stream into the same structure must agree with the first (and free the first's buffers).
#include <cstdint>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec_io/memory_io.h"
#include "fuzz/fuzz_support.h"

namespace {

// Touches every byte of a buffer, so that the address sanitizer sees a short allocation.
unsigned Sum(const void* p, size_t n) {
    const volatile unsigned char* b = static_cast<const unsigned char*>(p);
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += b[i];
    return s;
}

void CheckInfo(const APE_FILE_INFO& info, size_t fileSize) {
    FUZZ_CHECK(info.nChannels >= 1 && info.nChannels <= 32);
    FUZZ_CHECK(info.nBitsPerSample == 8 || info.nBitsPerSample == 16 || info.nBitsPerSample == 24 ||
               info.nBitsPerSample == 32);
    FUZZ_CHECK(info.nBytesPerSample == info.nBitsPerSample / 8);
    FUZZ_CHECK(info.nBlockAlign == info.nBytesPerSample * info.nChannels);
    FUZZ_CHECK(info.nSampleRate > 0);
    FUZZ_CHECK(info.nCompressionLevel >= 1000 && info.nCompressionLevel <= 5000);
    FUZZ_CHECK(info.nBlocksPerFrame > 0);
    FUZZ_CHECK(info.nTotalFrames >= 0 && info.nSeekTableElements >= 0);
    FUZZ_CHECK(info.nTotalBlocks >= 0);
    if (info.nTotalFrames > 0) {
        FUZZ_CHECK(info.nFinalFrameBlocks > 0 && info.nFinalFrameBlocks <= info.nBlocksPerFrame);
        FUZZ_CHECK(int64_t(info.nTotalFrames - 1) * info.nBlocksPerFrame + info.nFinalFrameBlocks ==
                   info.nTotalBlocks);
    } else {
        FUZZ_CHECK(info.nTotalBlocks == 0);
    }
    FUZZ_CHECK(info.nLengthMS >= 0);
    FUZZ_CHECK(info.nJunkHeaderBytes >= 0 && size_t(info.nJunkHeaderBytes) < fileSize);
    FUZZ_CHECK(info.nAPETotalBytes >= 0 && size_t(info.nAPETotalBytes) <= fileSize);
    if (info.nTotalFrames > 0) {
        FUZZ_CHECK(info.spSeekByteTable != nullptr);
        Sum(info.spSeekByteTable, size_t(info.nTotalFrames) * sizeof(uint32_t));
        // The entries the table holds (a table without any gives frame 0 the start of the frame
        // data): frames in order, the first inside the file (later ones may lie past the end of
        // a file cut short).
        int entries =
            info.nTotalFrames < info.nSeekTableElements ? info.nTotalFrames : info.nSeekTableElements;
        if (entries == 0) entries = 1;
        for (int i = 0; i < entries; ++i) {
            if (i == 0) FUZZ_CHECK(uint64_t(info.spSeekByteTable[0]) + info.nJunkHeaderBytes < fileSize);
            FUZZ_CHECK(uint64_t(info.spSeekByteTable[i]) + info.nJunkHeaderBytes <= 0xFFFFFFFFull);
            if (i > 0) FUZZ_CHECK(info.spSeekByteTable[i] >= info.spSeekByteTable[i - 1]);
        }
        if (info.spSeekBitTable) Sum(info.spSeekBitTable, size_t(info.nTotalFrames));
    }
    if (!(info.nFormatFlags & MAC_FORMAT_FLAG_CREATE_WAV_HEADER)) {
        FUZZ_CHECK(info.nWAVHeaderBytes >= 0 && size_t(info.nWAVHeaderBytes) <= fileSize);
        if (info.nWAVHeaderBytes > 0) {
            FUZZ_CHECK(info.spWaveHeaderData != nullptr);
            Sum(info.spWaveHeaderData, size_t(info.nWAVHeaderBytes));
        }
    }
    if (info.nVersion >= 3980) {
        FUZZ_CHECK(info.spAPEDescriptor != nullptr);
        Sum(info.spAPEDescriptor, 52);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMemoryIO io(std::vector<uint8_t>(data, data + size));
    CAPEHeader header(&io);
    APE_FILE_INFO first;
    const int rc = header.Analyze(&first);
    if (rc == 0) CheckInfo(first, size);

    // Again from the start into the same structure: the same verdict and the same values.
    io.Seek(0, CIO_SEEK_BEGIN);
    const int again = header.Analyze(&first);
    FUZZ_CHECK((rc == 0) == (again == 0));
    APE_FILE_INFO second;
    io.Seek(0, CIO_SEEK_BEGIN);
    FUZZ_CHECK((header.Analyze(&second) == 0) == (rc == 0));
    if (rc == 0) {
        FUZZ_CHECK(first.nTotalBlocks == second.nTotalBlocks);
        FUZZ_CHECK(first.nSeekTableElements == second.nSeekTableElements);
        FUZZ_CHECK(first.nJunkHeaderBytes == second.nJunkHeaderBytes);
        FUZZ_CHECK(first.nLengthMS == second.nLengthMS);
    }
    return 0;
}
