// The fake decompressor and header analysis.
#include "tests/reader/fake_decoder.h"

#include <cstring>

namespace fake {
namespace {

// Rewinds first, so the caller's stream position doesn't matter. A failed seek, a failed read and
// a short read all count as "not APE", so both factory methods report them as
// ERROR_INVALID_INPUT_FILE.
bool LooksLikeApe(CIO* io) {
    char magic[4] = {};
    unsigned got = 0;
    if (io->Seek(0, CIO_SEEK_BEGIN) != 0) return false;
    if (io->Read(magic, 4, &got) != 0 || got != 4) return false;
    return std::memcmp(magic, "MAC ", 4) == 0;
}

class FakeDecompressor final : public IAPEDecompress {
public:
    // Factory and stream are borrowed. The factory must outlive this object, because the
    // destructor still updates its record and calls its callback.
    FakeDecompressor(const FakeFactory* factory, CIO* io) : factory_(factory), io_(io) {
        ++factory_->record.created;
        ++factory_->record.live;
    }
    ~FakeDecompressor() override {
        // Lowered before the callback runs, so onDelete sees a count that no longer includes this
        // object.
        --factory_->record.live;
        if (factory_->onDelete) factory_->onDelete(factory_->onDeleteContext);
    }

    int GetData(char* buffer, int blocks, int* retrieved) override {
        *retrieved = 0;
        // Logged before the failure check, so the list's size is this call's 1-based number,
        // counted across all decompressors of the factory.
        factory_->record.getDataRequests.push_back(blocks);
        const FakeFile& f = factory_->file;
        if (f.failGetDataAt && static_cast<int>(factory_->record.getDataRequests.size()) == f.failGetDataAt)
            return ERROR_INVALID_CHECKSUM;
        // Every block costs one byte of the stream, so that stream failures reach decoding too.
        unsigned char probe;
        unsigned got = 0;
        // The probe runs once per call and is skipped for zero blocks or at the end, where the
        // call succeeds with 0 retrieved.
        if (blocks > 0 && position_ < f.totalBlocks &&
            (io_->Seek(0, CIO_SEEK_BEGIN) != 0 || io_->Read(&probe, 1, &got) != 0))
            return ERROR_IO_READ;
        // Stops at the file's end: at block 440000 of 441000, a request for 4096 yields 1000.
        int n = 0;
        for (; n < blocks && position_ < f.totalBlocks; ++n, ++position_)
            for (int k = 0; k < f.blockAlign(); ++k)
                buffer[n * f.blockAlign() + k] = static_cast<char>(PatternByte(position_, k));
        *retrieved = n;
        return 0;
    }

    int Seek(int block) override {
        factory_->record.seeks.push_back(block);
        const int total = factory_->file.totalBlocks;
        // A seek past the end lands on the last block, so one block can still be read.
        position_ = block < 0 ? 0 : block >= total ? total - 1 : block;
        return 0;
    }

    intptr_t GetInfo(APE_DECOMPRESS_FIELDS field, intptr_t param1, intptr_t) override {
        const FakeFile& f = factory_->file;
        switch (field) {
            case APE_INFO_WAVEFORMATEX: {
                // param1 carries the address to fill; it is filled even when formatResult is an
                // error.
                FillWaveFormatEx(reinterpret_cast<WAVEFORMATEX*>(param1), f.rate, f.bits, f.channels);
                return f.formatResult;
            }
            case APE_INFO_FILE_VERSION:
                return f.version;
            case APE_INFO_TOTAL_BLOCKS:
                return f.totalBlocks;
            case APE_INFO_BLOCK_ALIGN:
                return f.blockAlign();
            case APE_INFO_AVERAGE_BITRATE:
                return f.averageKbps;
            default:
                return -1;
        }
    }

private:
    const FakeFactory* factory_;
    CIO* io_;
    int64_t position_ = 0;
};

}  // namespace

IAPEDecompress* FakeFactory::CreateDecompressor(CIO* io, int threads, int* error) const {
    // Recorded even when the stream is then refused.
    record.threads = threads;
    *error = LooksLikeApe(io) ? 0 : ERROR_INVALID_INPUT_FILE;
    if (*error != 0) return nullptr;
    return new FakeDecompressor(this, io);
}

int FakeFactory::AnalyzeHeader(CIO* io, APE_FILE_INFO* info) const {
    if (!LooksLikeApe(io)) return ERROR_INVALID_INPUT_FILE;
    info->nVersion = file.version;
    info->nChannels = file.channels;
    info->nSampleRate = file.rate;
    info->nBitsPerSample = file.bits;
    info->nTotalBlocks = file.totalBlocks;
    // Widened to 64 bits because blocks times 1000 overflows an int above 2147483 blocks. 441000
    // blocks at 44100 Hz give 10000 ms.
    info->nLengthMS = file.lengthMsOverride >= 0
                          ? file.lengthMsOverride
                          : static_cast<int>(static_cast<int64_t>(file.totalBlocks) * 1000 / file.rate);
    info->nAverageBitrate = file.averageKbps;
    return 0;
}

std::vector<uint8_t> AcceptedStreamBytes() {
    // Only the first four bytes are checked; the reported version comes from FakeFile.
    return {'M', 'A', 'C', ' ', 0x96, 0x0F, 0, 0};
}

}  // namespace fake
