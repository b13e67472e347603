// Files of any length the format holds, served from repeated frames without being stored:
// just below and just above 2^31 bytes of PCM in three shapes, 2^31 - 1 blocks, frame data
// past 4 GiB (seek entries that wrap), and the refusal at 2^31 blocks. Each through the codec
// over a CIO and through the loaded add-in's reader over a host stream (both modes, Read and
// Seek), in both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "addin/interfaces/guids.h"
#include "addin/interfaces/result_codes.h"
#include "addin/interfaces/sound_interfaces.h"
#include "host/addin_loader.h"
#include "host/media_buffer.h"
#include "tests/long_files/long_file.h"

namespace {

using longfile::FrameTemplate;
using longfile::LongFile;
using longfile::LongFileIO;
using longfile::LongFileStream;
using longfile::Shape;

constexpr int kFrameBlocks = 73728;  // the normal level's frames

// A file of `blocks` blocks: silence, then a whole frame and the last one of noise (or noise
// throughout), so that what comes back near the end is known to the bit.
std::unique_ptr<LongFile> Build(const Shape& shape, int64_t blocks, bool noiseThroughout = false) {
    const int finalBlocks = int(blocks - (blocks - 1) / kFrameBlocks * kFrameBlocks);
    std::vector<uint8_t> header;
    FrameTemplate fill = longfile::MakeFrame(
        shape,
        noiseThroughout ? longfile::Noise(shape, kFrameBlocks, 1)
                        : std::vector<uint8_t>(size_t(kFrameBlocks) * shape.BlockAlign(), 0),
        false, &header);
    FrameTemplate tail = longfile::MakeFrame(shape, longfile::Noise(shape, kFrameBlocks, 2), false, nullptr);
    FrameTemplate final = longfile::MakeFrame(shape, longfile::Noise(shape, finalBlocks, 3), true, nullptr);
    EXPECT_FALSE(fill.bytes.empty() || tail.bytes.empty() || final.bytes.empty());
    return std::unique_ptr<LongFile>(
        new LongFile(shape, blocks, std::move(fill), std::move(tail), std::move(final), std::move(header)));
}

// Blocks that seeking and reading must get exactly: the first and last of the file, across
// the last two frames' border, and the last block.
std::vector<int64_t> Probes(const LongFile& f) {
    const int64_t tailStart = int64_t(f.Frames() - 2) * f.BlocksPerFrame();
    return {0, tailStart - 3, tailStart + 1000, tailStart + f.BlocksPerFrame() - 7, f.TotalBlocks() - 1};
}

// The codec over a CIO: totals, then every probe sought and read to past its frame.
void CheckCodec(const LongFile& f, const Shape& shape, int threads) {
    LongFileIO io(&f);
    int error = -1;
    std::unique_ptr<IAPEDecompress> d(CreateIAPEDecompressEx(&io, &error, threads));
    ASSERT_NE(d, nullptr) << "error " << error;
    EXPECT_EQ(d->GetInfo(APE_INFO_TOTAL_BLOCKS), intptr_t(f.TotalBlocks()));
    const int64_t pcmBytes = f.TotalBlocks() * shape.BlockAlign();
    const intptr_t reported = d->GetInfo(APE_INFO_WAV_DATA_BYTES);
    if (sizeof(intptr_t) == 8)
        EXPECT_EQ(int64_t(reported), pcmBytes);
    else
        EXPECT_EQ(reported, pcmBytes > INTPTR_MAX ? INTPTR_MAX : intptr_t(pcmBytes));
    const int align = shape.BlockAlign();
    std::vector<char> out(size_t(9000) * align);
    for (const int64_t block : Probes(f)) {
        SCOPED_TRACE("block " + std::to_string(block));
        d->Seek(int(block));
        int got = 0;
        ASSERT_EQ(d->GetData(out.data(), 9000, &got), 0);
        const int64_t want = std::min<int64_t>(9000, f.TotalBlocks() - block);
        ASSERT_EQ(got, want);
        const std::vector<uint8_t> expected = f.Pcm(block, got);
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), expected.size()), 0);
    }
    int got = -1;
    EXPECT_EQ(d->GetData(out.data(), 10, &got), 0);
    EXPECT_EQ(got, 0) << "nothing past the end";
}

class LoadedReader {
public:
    bool Load() {
        if (!library_.Load(AddInLibrary::DefaultPath())) return false;
        ISoundAddIn* addIn = nullptr;
        if (FAILED(library_.entry()(&addIn)) || !addIn) return false;
        GUID iid;
        IUnknown* creator = nullptr;
        const HRESULT hr = addIn->GetCreator(0, &iid, &creator);
        addIn->Release();
        if (FAILED(hr) || !creator) return false;
        creator->QueryInterface(iid, reinterpret_cast<void**>(&creator_));
        creator->Release();
        return creator_ != nullptr;
    }
    ~LoadedReader() {
        if (creator_) creator_->Release();
    }
    ISoundReader* Open(IStream* stream, DWORD flags, HRESULT* result) {
        ISoundReader* reader = nullptr;
        if (FAILED(creator_->CreateReader(&reader)) || !reader) return nullptr;
        *result = reader->Open(stream, flags);
        return reader;
    }
    const std::string& Error() const { return library_.Error(); }

private:
    AddInLibrary library_;
    IReaderCreator* creator_ = nullptr;
};

LONG RoundedMs(int64_t blocks, int rate) {
    return LONG((blocks * 2000 + rate) / (2 * int64_t(rate)));
}

// The loaded add-in's reader: both modes' format, duration and bit rate, then Seek by
// milliseconds to each probe's time and Read there; with `toTheEnd`, Read from the start
// until S_FALSE, counting every block.
void CheckReader(const LongFile& f, const Shape& shape, bool toTheEnd) {
    LoadedReader loaded;
    ASSERT_TRUE(loaded.Load()) << loaded.Error();
    LongFileStream* stream = LongFileStream::Create(&f);
    const int align = shape.BlockAlign();
    const double exactBitrate = double(f.Size()) * 8 * shape.rate / double(f.TotalBlocks());
    for (const DWORD mode : {DWORD(0), DWORD(1)}) {
        SCOPED_TRACE(mode ? "decode mode" : "information mode");
        HRESULT opened = E_FAIL;
        ISoundReader* reader = loaded.Open(stream, mode, &opened);
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(opened, S_OK);
        WAVEFORMATEX* format = nullptr;
        ASSERT_EQ(reader->GetFormat(&format), S_OK);
        EXPECT_EQ(format->nChannels, shape.channels);
        EXPECT_EQ(format->wBitsPerSample, shape.bits);
        EXPECT_EQ(format->nSamplesPerSec, DWORD(shape.rate));
        EXPECT_EQ(format->nBlockAlign, align);
        CoTaskMemFree(format);
        LONG ms = 0, bitrate = 0;
        ASSERT_EQ(reader->GetDuration(&ms), S_OK);
        const LONG floorMs = LONG(f.TotalBlocks() * 1000 / shape.rate);
        EXPECT_EQ(ms, mode ? RoundedMs(f.TotalBlocks(), shape.rate) : floorMs);
        ASSERT_EQ(reader->GetBitrate(&bitrate), S_OK);
        EXPECT_NEAR(bitrate, exactBitrate, exactBitrate * 0.01 + 1000);
        if (mode == 1) {
            hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(DWORD(4096 * align));
            for (const int64_t block : Probes(f)) {
                LONG at = LONG(block * 1000 / shape.rate);
                const int64_t target = (int64_t(at) * shape.rate + 500) / 1000;  // MulDiv's block
                SCOPED_TRACE("ms " + std::to_string(at));
                ASSERT_EQ(reader->Seek(&at), S_OK);
                ASSERT_EQ(reader->Read(buffer), S_OK);
                const int64_t want = std::min<int64_t>(4096, f.TotalBlocks() - target);
                ASSERT_EQ(buffer->length(), DWORD(want * align));
                const std::vector<uint8_t> expected = f.Pcm(target, int(want));
                EXPECT_EQ(std::memcmp(buffer->bytes(), expected.data(), expected.size()), 0);
            }
            buffer->Release();
            if (toTheEnd) {
                LONG zero = 0;
                ASSERT_EQ(reader->Seek(&zero), S_OK);
                hostkit::MediaBuffer* big = hostkit::MediaBuffer::Create(DWORD(kFrameBlocks) * DWORD(align));
                int64_t blocks = 0;
                std::vector<uint8_t> last;
                while (reader->Read(big) == S_OK) {
                    ASSERT_EQ(big->length() % DWORD(align), 0u);
                    blocks += big->length() / align;
                    if (blocks + kFrameBlocks * 2 >= f.TotalBlocks()) {
                        last.insert(last.end(), big->bytes(), big->bytes() + big->length());
                    }
                }
                EXPECT_EQ(blocks, f.TotalBlocks());
                const int64_t lastBlocks = int64_t(last.size() / align);
                const std::vector<uint8_t> expected = f.Pcm(f.TotalBlocks() - lastBlocks, int(lastBlocks));
                EXPECT_TRUE(last == expected) << "the end of the file";
                big->Release();
            }
        }
        EXPECT_EQ(reader->Release(), 0u);
    }
    EXPECT_EQ(stream->Release(), 0u);
}

struct LengthCase {
    const char* name;
    Shape shape;
    int64_t blocks;
    bool toTheEnd;  // Read the whole file through the reader
};

// 2^31 bytes of PCM: 2^29 blocks of 16-bit stereo, 357913941.33 of 24-bit stereo,
// 119304647.1 of 24-bit 5.1.
const LengthCase kLengths[] = {
    {"16-bit stereo, 2^31 - 4 bytes", {44100, 16, 2}, (int64_t(1) << 29) - 1, false},
    {"16-bit stereo, 2^31 + 4 bytes", {44100, 16, 2}, (int64_t(1) << 29) + 1, true},
    {"24-bit stereo, 2^31 - 2 bytes", {96000, 24, 2}, 357913941, false},
    {"24-bit stereo, 2^31 + 4 bytes", {96000, 24, 2}, 357913942, true},
    {"24-bit 5.1, 2^31 - 2 bytes", {48000, 24, 6}, 119304647, false},
    {"24-bit 5.1, 2^31 + 16 bytes", {48000, 24, 6}, 119304648, true},
    {"16-bit stereo, 2^31 - 1 blocks", {44100, 16, 2}, 0x7FFFFFFF, false},
};

TEST(LongFiles, OpenSeekAndReadJustBelowAndAboveTwoGigabytesOfPcm) {
    for (const LengthCase& c : kLengths) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LongFile> f = Build(c.shape, c.blocks);
        CheckCodec(*f, c.shape, 1);
        CheckCodec(*f, c.shape, 4);
        CheckReader(*f, c.shape, c.toTheEnd);
    }
}

// Frame data past 4 GiB: the seek table's entries wrap, and frames on both sides of every
// wrap decode where they are.
TEST(LongFiles, FrameDataPastFourGigabytesWithWrappedSeekEntries) {
    const Shape shape{44100, 16, 2};
    // Noise frames of about 295 KB: 15,000 of them pass 4 GiB.
    std::unique_ptr<LongFile> f = Build(shape, int64_t(15000) * kFrameBlocks + 12345, true);
    ASSERT_GT(f->Size(), uint64_t(1) << 32);
    int firstPast = 0;
    while (f->FrameOffset(firstPast) < (uint64_t(1) << 32)) ++firstPast;
    uint32_t entries[2];
    LongFileIO io(f.get());
    ASSERT_EQ(io.Seek64(76 + 4 * (firstPast - 1), CIO_SEEK_BEGIN), 0);
    unsigned got = 0;
    ASSERT_EQ(io.Read(entries, 8, &got), 0);
    EXPECT_LT(entries[1], entries[0]) << "the entry past 4 GiB wraps";
    for (const int threads : {1, 4}) {
        LongFileIO in(f.get());
        int error = -1;
        std::unique_ptr<IAPEDecompress> d(CreateIAPEDecompressEx(&in, &error, threads));
        ASSERT_NE(d, nullptr) << error;
        EXPECT_EQ(d->GetInfo(APE_INFO_TOTAL_BLOCKS), intptr_t(f->TotalBlocks()));
        std::vector<char> out(size_t(2 * kFrameBlocks) * shape.BlockAlign());
        // From the frame before the wrap across into the first frame past it, and on.
        for (const int64_t block : {int64_t(firstPast - 1) * kFrameBlocks + 5, f->TotalBlocks() - 100000}) {
            SCOPED_TRACE("block " + std::to_string(block));
            d->Seek(int(block));
            int blocks = 0;
            ASSERT_EQ(d->GetData(out.data(), 2 * kFrameBlocks, &blocks), 0);
            ASSERT_EQ(blocks, int(std::min<int64_t>(2 * kFrameBlocks, f->TotalBlocks() - block)));
            const std::vector<uint8_t> expected = f->Pcm(block, blocks);
            EXPECT_EQ(std::memcmp(out.data(), expected.data(), expected.size()), 0);
        }
    }
    CheckReader(*f, shape, false);
}

// 2^31 blocks and more: refused by the codec with its own code, by the reader in both modes
// with SND_E_DEC_FORMAT (the file is an APE file whose length the interface cannot give).
TEST(LongFiles, TwoToTheThirtyFirstBlocksAreRefused) {
    const Shape shape{44100, 16, 2};
    for (const int64_t blocks : {int64_t(1) << 31, (int64_t(1) << 31) + kFrameBlocks * 3}) {
        std::unique_ptr<LongFile> f = Build(shape, blocks);
        LongFileIO io(f.get());
        int error = 0;
        EXPECT_EQ(CreateIAPEDecompressEx(&io, &error), nullptr);
        EXPECT_EQ(error, ERROR_UNSUPPORTED_FILE_LENGTH);
        APE_FILE_INFO info;
        CAPEHeader header(&io);
        EXPECT_EQ(header.Analyze(&info), ERROR_UNSUPPORTED_FILE_LENGTH);
        LoadedReader loaded;
        ASSERT_TRUE(loaded.Load()) << loaded.Error();
        LongFileStream* stream = LongFileStream::Create(f.get());
        for (const DWORD mode : {DWORD(0), DWORD(1)}) {
            HRESULT opened = S_OK;
            ISoundReader* reader = loaded.Open(stream, mode, &opened);
            ASSERT_NE(reader, nullptr);
            EXPECT_EQ(opened, SND_E_DEC_FORMAT);
            EXPECT_EQ(reader->Release(), 0u);
        }
        EXPECT_EQ(stream->Release(), 0u);
    }
}

}  // namespace
