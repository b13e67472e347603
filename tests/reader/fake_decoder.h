// A stand-in for the codec behind the reader's DecoderFactory, for tests of the reader's own
// logic: a "file" described by a few numbers, whose blocks carry a known pattern.
//
// The fake reads the first four bytes through the CIO that the reader hands it and accepts
// only streams that begin with "MAC ", so stream failures and non-APE streams still reach the
// reader as they would through the codec. It records what the reader asks of it.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/ape_reader.h"

namespace fake {

struct FakeFile {
    int rate = 44100;
    int bits = 16;
    int channels = 2;
    int version = 3990;
    int totalBlocks = 441000;
    int averageKbps = 870;
    int formatResult = 0;       // what GetInfo(APE_INFO_WAVEFORMATEX) returns
    int failGetDataAt = 0;      // the GetData call (1-based) that returns an error; 0: none
    int lengthMsOverride = -1;  // the header analysis' nLengthMS; -1: the blocks' length rounded down
    int blockAlign() const { return bits / 8 * channels; }
};

// The byte at `offset` of block `block`: a pattern that differs from block to block.
inline uint8_t PatternByte(int64_t block, int offset) {
    return static_cast<uint8_t>((block * 7 + offset * 31 + (block >> 8)) & 0xFF);
}

struct Record {
    std::vector<int> getDataRequests;
    std::vector<int> seeks;
    int created = 0;
    int threads = -1;  // what the last CreateDecompressor was given
    int live = 0;
    // Set by a decompressor when it is deleted: what a destruction-order test looks at.
    std::vector<int> liveAtDelete;
};

class FakeFactory final : public DecoderFactory {
public:
    explicit FakeFactory(const FakeFile& file) : file(file) {}
    IAPEDecompress* CreateDecompressor(CIO* io, int threads, int* error) const override;
    int AnalyzeHeader(CIO* io, APE_FILE_INFO* info) const override;

    FakeFile file;
    mutable Record record;
    // Called when a decompressor is deleted (for order checks); may be null.
    void (*onDelete)(void* context) = nullptr;
    void* onDeleteContext = nullptr;
};

// The bytes of a stream that the fake accepts.
std::vector<uint8_t> AcceptedStreamBytes();

}  // namespace fake
