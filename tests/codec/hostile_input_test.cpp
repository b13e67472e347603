// Damaged and hostile files: header fields past their limits, truncation at many offsets,
// flipped bits in the frame data, seek tables out of order or past the end, failing streams.
// Every case must end in a result code: never a crash, a hang or an unbounded allocation, and
// never damaged PCM delivered without an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec/frames/legacy/legacy_bit_reader.h"
#include "codec/entropy/stream_reader.h"
#include "codec_io/memory_io.h"
#include "tests/codec/decode_helpers.h"
#include "tests/codec/legacy_writer.h"
#include "tests/support/vectors.h"

namespace {

// Two frames of 16-bit stereo at the normal level, with the 44-byte WAV header stored:
// descriptor 0-51, header 52-75, seek table 76-83, WAV header 84-127, frames from 128.
const char* kBaseFile = "music-s16-44100-2ch-c2000.ape";

std::vector<uint8_t> LoadBase() {
    std::vector<uint8_t> file;
    EXPECT_TRUE(testsupport::ReadFile(testsupport::VectorsDir("") + "/" + kBaseFile, &file));
    return file;
}

void Put(std::vector<uint8_t>& f, size_t at, int bytes, uint32_t value) {
    for (int i = 0; i < bytes; ++i) f[at + i] = uint8_t(value >> (8 * i));
}

uint32_t Get32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

enum Outcome {
    kRefused,
    kRefusedVersion,
    kDecodesExactly,
    kRefusedAtOpen,  // header analysis accepts
    kOpensCutShort,  // a frame past the end, as in a file cut short: opens, decodes what is before it
};

// The outcome of a file whose second frame lies past its end: it opens, the decoder delivers
// the first frame (`frameBytes` of PCM) exactly, and then reports the damage.
void ExpectCutShort(const codec_test::Decoded& d, const codec_test::Decoded& clean, size_t frameBytes) {
    EXPECT_EQ(d.error, 0);
    EXPECT_GT(d.dataErrors, 0);
    ASSERT_GE(d.pcm.size(), frameBytes);
    ASSERT_GE(clean.pcm.size(), frameBytes);
    EXPECT_TRUE(std::equal(clean.pcm.begin(), clean.pcm.begin() + frameBytes, d.pcm.begin()));
}

struct FieldCase {
    const char* name;
    size_t offset;
    int bytes;
    int64_t value;  // -1: the file size plus 100
    Outcome outcome;
};

const FieldCase kFieldCases[] = {
    {"magic", 0, 4, 0x2058414D, kRefused},
    {"descriptor length below 52", 8, 4, 40, kRefused},
    {"descriptor length past the file", 8, 4, 0x7FFFFFF0, kRefused},
    {"header length below 24", 12, 4, 10, kRefused},
    {"header length past the file", 12, 4, 0x10000000, kRefused},
    // The table's whole entry locates frame 0, and frame 1 follows it.
    {"seek table not whole entries", 16, 4, 7, kDecodesExactly},
    {"seek table past the file", 16, 4, 0x40000000, kRefused},
    {"stored header past the file", 20, 4, 0x7FFFFFFF, kRefused},
    {"level between levels", 52, 2, 1500, kRefused},
    {"level above insane", 52, 2, 6000, kRefused},
    {"level zero", 52, 2, 0, kRefused},
    {"unknown format flag", 54, 2, 0x2000, kRefusedVersion},
    {"no blocks per frame", 56, 4, 0, kRefused},
    {"huge blocks per frame", 56, 4, 0xFFFFFFFF, kRefused},
    {"over a million blocks per frame below the insane level", 56, 4, 1000001, kRefused},
    {"empty final frame", 60, 4, 0, kRefused},
    {"final frame longer than a frame", 60, 4, 73729, kRefused},
    // Frame 1 read back to back as a whole frame: the file holds too little of it.
    {"more frames than seek entries", 64, 4, 3, kOpensCutShort},
    {"huge frame count", 64, 4, 0xFFFFFFFF, kRefused},
    {"12 bits", 68, 2, 12, kRefused},
    {"40 bits", 68, 2, 40, kRefused},
    {"no channels", 70, 2, 0, kRefused},
    {"33 channels", 70, 2, 33, kRefused},
    {"256 channels", 70, 2, 256, kRefused},
    {"sample rate zero", 72, 4, 0, kRefused},
    {"sample rate huge", 72, 4, 2000000, kRefused},
    {"seek entries out of order", 80, 4, 100, kRefused},
    // Frames are read back to back: the entry serves only seeking.
    {"seek entry past the end", 80, 4, -1, kDecodesExactly},
    {"first frame inside the header", 76, 4, 10, kRefused},
    {"descriptor file marked with an old-header version", 4, 2, 3920, kRefused},
    {"version above 3.99 with nothing new", 4, 2, 4000, kRefusedVersion},
    {"version 3991", 4, 2, 3991, kRefusedVersion},
    {"version 65535", 4, 2, 65535, kRefusedVersion},
    {"version above 3.99 with an unknown flag", 4, 2, 4000, kRefusedVersion},
};

TEST(HostileInput, HeaderFieldsPastTheirLimits) {
    REQUIRE_VECTORS("");
    const std::vector<uint8_t> base = LoadBase();
    ASSERT_EQ(base.size(), 187532u);
    ASSERT_EQ(Get32(base, 76), 128u);
    const codec_test::Decoded clean = codec_test::DecodeBytes(base);
    ASSERT_EQ(clean.dataErrors, 0);
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = base;
        Put(f, c.offset, c.bytes, c.value < 0 ? uint32_t(f.size() + 100) : uint32_t(c.value));
        if (std::string(c.name) == "version above 3.99 with an unknown flag") Put(f, 54, 2, 0x100);
        CMemoryIO io(f);
        int error = 0;
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, &error));
        switch (c.outcome) {
            case kRefused:
            case kRefusedAtOpen:
                EXPECT_EQ(dec, nullptr);
                EXPECT_NE(error, 0);
                break;
            case kRefusedVersion:
                EXPECT_EQ(dec, nullptr);
                EXPECT_EQ(error, ERROR_UNSUPPORTED_FILE_VERSION);
                break;
            case kDecodesExactly: {
                ASSERT_NE(dec, nullptr);
                dec.reset();
                const codec_test::Decoded d = codec_test::DecodeBytes(f);
                EXPECT_EQ(d.dataErrors, 0);
                EXPECT_EQ(d.pcm, clean.pcm);
                break;
            }
            case kOpensCutShort:
                ASSERT_NE(dec, nullptr);
                dec.reset();
                ExpectCutShort(codec_test::DecodeBytes(f), clean, 73728 * 4);
                break;
        }
        // Header analysis alone fails on the same files, except where only the decoder has
        // something to refuse.
        CMemoryIO io2(f);
        APE_FILE_INFO info;
        CAPEHeader header(&io2);
        const int rc = header.Analyze(&info);
        if (c.outcome == kRefused && c.offset != 4) {
            EXPECT_NE(rc, 0);
        } else if (c.outcome != kRefused) {
            EXPECT_EQ(rc, 0);
        }
    }
}

// Decodes `file` completely; checks the invariants every damaged file must keep.
void ExpectDecodesSafely(const std::vector<uint8_t>& file, const std::vector<uint8_t>& clean,
                         const char* what) {
    const codec_test::Decoded d = codec_test::DecodeBytes(file, 5000);
    if (d.error != 0) return;  // refused at open: a result code
    EXPECT_EQ(d.pcm.size(), clean.size()) << what;
    if (d.pcm != clean) {
        EXPECT_GT(d.dataErrors, 0) << what << ": damaged PCM delivered without an error";
    }
}

TEST(HostileInput, TruncationAtManyOffsets) {
    REQUIRE_VECTORS("");
    const std::vector<uint8_t> base = LoadBase();
    const codec_test::Decoded clean = codec_test::DecodeBytes(base);
    std::vector<size_t> cuts = {0, 3, 4, 9, 10, 51, 52, 60, 75, 76, 80, 84, 100, 127, 128, 129, 131, 200};
    for (size_t cut = 1000; cut < base.size(); cut += 4999) cuts.push_back(cut);
    cuts.push_back(base.size() - 5);
    cuts.push_back(base.size() - 1);
    int refused = 0;
    for (size_t cut : cuts) {
        std::vector<uint8_t> f(base.begin(), base.begin() + cut);
        const std::string what = "cut at " + std::to_string(cut);
        CMemoryIO io(f);
        int error = 0;
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, &error));
        if (!dec) {
            EXPECT_NE(error, 0) << what;
            ++refused;
            continue;
        }
        ExpectDecodesSafely(f, clean.pcm, what.c_str());
        // A cut inside the frame data silences what is missing and says so.
        if (cut > 128 && cut < base.size() - 8) {
            const codec_test::Decoded d = codec_test::DecodeBytes(f);
            EXPECT_GT(d.dataErrors, 0) << what;
        }
    }
    // Everything up to the end of the header and seek table is refused outright.
    EXPECT_GE(refused, 15);
}

// A file cut short (a partial download) keeps its header and seek table: it opens with the
// length its header gives, its complete frames decode exactly, and the first missing one is
// reported.
TEST(HostileInput, FileCutShortOpensWithItsCompleteFrames) {
    REQUIRE_VECTORS("");
    std::vector<uint8_t> full;
    ASSERT_TRUE(testsupport::ReadFile(
        testsupport::VectorsDir("") + "/music-s16-44100-2ch-c2000-len369640.ape", &full));
    const codec_test::Decoded clean = codec_test::DecodeBytes(full);
    ASSERT_EQ(clean.dataErrors, 0);
    CMemoryIO fullIo(full);
    int error = 0;
    std::unique_ptr<IAPEDecompress> whole(CreateIAPEDecompressEx(&fullIo, &error));
    ASSERT_NE(whole, nullptr);
    const int frames = int(whole->GetInfo(APE_INFO_TOTAL_FRAMES));
    const int perFrame = int(whole->GetInfo(APE_INFO_BLOCKS_PER_FRAME));
    const int align = int(whole->GetInfo(APE_INFO_BLOCK_ALIGN));
    ASSERT_EQ(frames, 6);
    for (int frame = 1; frame < frames; ++frame) {
        // Cut a little way into `frame`: the frames before it are complete.
        const size_t cut = size_t(whole->GetInfo(APE_INFO_SEEK_BYTE, frame)) + 1000;
        SCOPED_TRACE("cut inside frame " + std::to_string(frame));
        std::vector<uint8_t> f(full.begin(), full.begin() + cut);
        CMemoryIO io(f);
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, &error));
        ASSERT_NE(dec, nullptr) << error;
        EXPECT_EQ(dec->GetInfo(APE_INFO_TOTAL_BLOCKS), 369640);
        EXPECT_EQ(dec->GetInfo(APE_INFO_TOTAL_FRAMES), frames);
        dec.reset();
        const codec_test::Decoded d = codec_test::DecodeBytes(f);
        EXPECT_EQ(d.error, 0);
        EXPECT_GT(d.dataErrors, 0);
        const size_t complete = size_t(frame) * perFrame * align;
        ASSERT_GE(d.pcm.size(), complete);
        EXPECT_TRUE(std::equal(clean.pcm.begin(), clean.pcm.begin() + complete, d.pcm.begin()));
        CMemoryIO io2(f);
        APE_FILE_INFO info;
        CAPEHeader header(&io2);
        EXPECT_EQ(header.Analyze(&info), 0);
    }
}

TEST(HostileInput, FlippedBitsInFrameData) {
    REQUIRE_VECTORS("");
    const std::vector<uint8_t> base = LoadBase();
    const codec_test::Decoded clean = codec_test::DecodeBytes(base);
    std::mt19937 rng(7);
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<uint8_t> f = base;
        const int flips = 1 + trial % 4;
        for (int i = 0; i < flips; ++i) {
            const size_t at = 128 + rng() % (f.size() - 128);
            f[at] ^= uint8_t(1u << (rng() % 8));
        }
        ExpectDecodesSafely(f, clean.pcm, ("trial " + std::to_string(trial)).c_str());
    }
    // Random bytes in place of whole frames, and the 3.98 residual coder run on 3.99 data.
    for (int trial = 0; trial < 6; ++trial) {
        std::vector<uint8_t> f = base;
        for (size_t i = 128 + size_t(trial) * 20000; i < f.size() && i < 128 + size_t(trial) * 20000 + 30000;
             ++i)
            f[i] = uint8_t(rng());
        ExpectDecodesSafely(f, clean.pcm, "random frame bytes");
    }
    std::vector<uint8_t> f = base;
    Put(f, 4, 2, 3980);
    ExpectDecodesSafely(f, clean.pcm, "3.98 residual coder on 3.99 data");
}

// Files older than 3.93, from the test writer: three frames of 9216 blocks of 16-bit stereo.
// With version 3800 the layout is: fixed header 0-31, peak level 32, seek-element count 36,
// WAV header 40-83, seek table 84-95, seek bit table 96-98, frames from 99.
std::vector<uint8_t> OldFile(int version, int level, bool crc = true) {
    std::vector<uint8_t> pcm;
    uint32_t seed = 12345;
    for (int i = 0; i < 2 * 9216 + 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int16_t a = int16_t(6000 * ((i / 40) % 2 ? 1 : -1) + int(seed >> 22) - 512);
        const int16_t b = int16_t(a / 2 + int((seed >> 12) & 255));
        for (int16_t v : {a, b}) pcm.push_back(uint8_t(v)), pcm.push_back(uint8_t(uint16_t(v) >> 8));
    }
    codec_test::LegacyFormat format;
    format.version = version, format.level = level, format.crc = crc;
    return codec_test::WriteLegacyFile(format, pcm);
}

const FieldCase kOldFieldCases[] = {
    {"level 5000 before 3.95", 6, 2, 5000, kRefused},
    {"level between levels", 6, 2, 2500, kRefused},
    {"three channels", 10, 2, 3, kRefusedAtOpen},
    {"sample rate zero", 12, 4, 0, kRefused},
    {"stored WAV header past the file", 16, 4, 0x7FFFFFF0, kRefused},
    {"terminating data longer than the file", 20, 4, 0x7FFFFFF0, kDecodesExactly},
    {"no frames", 24, 4, 0, kRefused},
    {"huge frame count", 24, 4, 0x7FFFFFFF, kRefused},
    {"empty final frame", 28, 4, 0, kRefused},
    {"final frame longer than a frame", 28, 4, 9217, kRefused},
    {"fewer seek elements than frames", 36, 4, 2, kRefused},
    {"seek elements past the file", 36, 4, 0x40000000, kRefused},
    {"seek entries out of order", 92, 4, 100, kRefused},
    {"seek entry past the end", 92, 4, -1, kOpensCutShort},
    {"first frame inside the fixed header", 84, 4, 30, kRefused},
    {"seek bit past the word", 97, 1, 32, kRefused},
};

TEST(HostileInput, OldHeaderFieldsPastTheirLimits) {
    const std::vector<uint8_t> base = OldFile(3800, 2000);
    ASSERT_EQ(Get32(base, 84), 99u);
    const codec_test::Decoded clean = codec_test::DecodeBytes(base);
    ASSERT_EQ(clean.dataErrors, 0);
    for (const FieldCase& c : kOldFieldCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = base;
        Put(f, c.offset, c.bytes, c.value < 0 ? uint32_t(f.size() + 100) : uint32_t(c.value));
        const codec_test::Decoded d = codec_test::DecodeBytes(f);
        if (c.outcome == kOpensCutShort) {
            ExpectCutShort(d, clean, 9216 * 4);
        } else if (c.outcome != kDecodesExactly) {
            EXPECT_NE(d.error, 0);
            CMemoryIO io(f);
            APE_FILE_INFO info;
            CAPEHeader header(&io);
            EXPECT_EQ(header.Analyze(&info) != 0, c.outcome == kRefused);
        } else {
            EXPECT_EQ(d.error, 0);
            EXPECT_EQ(d.dataErrors, 0);
            EXPECT_EQ(d.pcm, clean.pcm);
        }
    }
    // 3.90 to 3.92 frames hold no sum checksum: such a file is refused as unsupported.
    std::vector<uint8_t> f = OldFile(3910, 2000);
    Put(f, 8, 2, Get32(f, 8) & ~uint32_t(MAC_FORMAT_FLAG_CRC) & 0xFFFF);
    EXPECT_EQ(codec_test::DecodeBytes(f).error, ERROR_UNSUPPORTED_FILE_VERSION);
}

// Damaged frame data of every older coding (bit-aligned windowed Rice with the extra high
// side information, running-sum Rice with its escape, per-channel range-coded segments, the
// sum checksum): flipped bits, random bytes, zero bytes (endless zero runs for a Rice
// decoder) and cuts end in errors for the frames hit, never in a hang or a crash.
TEST(HostileInput, OldFrameDataDamaged) {
    std::mt19937 rng(11);
    const std::vector<uint8_t> bases[] = {OldFile(3700, 4000), OldFile(3800, 3000, false),
                                          OldFile(3890, 2000), OldFile(3910, 4000)};
    for (const std::vector<uint8_t>& base : bases) {
        const codec_test::Decoded clean = codec_test::DecodeBytes(base);
        ASSERT_EQ(clean.dataErrors, 0);
        const size_t data = Get32(base, 84);
        for (int trial = 0; trial < 12; ++trial) {
            std::vector<uint8_t> f = base;
            for (int i = 0; i <= trial % 3; ++i)
                f[data + rng() % (f.size() - data)] ^= uint8_t(1u << (rng() % 8));
            ExpectDecodesSafely(f, clean.pcm, ("flipped bits, trial " + std::to_string(trial)).c_str());
        }
        for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x5A)}) {
            std::vector<uint8_t> f = base;
            for (size_t i = data + 8; i < f.size(); ++i) f[i] = fill == 0x5A ? uint8_t(rng()) : fill;
            ExpectDecodesSafely(f, clean.pcm, "frame data overwritten");
            EXPECT_GT(codec_test::DecodeBytes(f).dataErrors, 0);
        }
        for (size_t cut : {data + 3, data + 100, base.size() / 2, base.size() - 9}) {
            const std::vector<uint8_t> f(base.begin(), base.begin() + cut);
            ExpectDecodesSafely(f, clean.pcm, ("cut at " + std::to_string(cut)).c_str());
        }
    }
}

// A Rice code's run of zeros that reaches past the file: everything after the data reads as
// zero, so the run could end only at the frame's budget of bits, which a damaged seek table
// or stream size makes gigabytes long. The run ends soon after the data does (before, this
// took minutes per frame).
TEST(HostileInput, ZeroRunEndsSoonAfterTheData) {
    for (uint32_t limit : {64u, 0xFFFFFFFFu}) {  // the data's end: a read limit, or the file's end
        SCOPED_TRACE(limit);
        std::vector<uint8_t> bytes(64, 0);
        bytes[3] = 0x80;  // the first word's top bit: a run of 0 zeros first
        CMemoryIO io(bytes);
        StreamReader reader(&io, 0, limit);
        ASSERT_EQ(reader.SeekTo(0), 0);
        LegacyBitReader bits(&reader);
        bits.Start(0, uint64_t(1) << 42);
        EXPECT_EQ(bits.ZeroRun(), 0u);
        EXPECT_FALSE(bits.Overrun());
        bits.ZeroRun();
        EXPECT_TRUE(bits.Overrun());
    }
}

// Frames that a damaged header or seek table places past the file read nothing but zeros,
// which a range decoder turns into values without end. The reader tells when it has handed
// out more zeros than any sound frame reads past its end, and the decoders stop there.
TEST(HostileInput, ReaderTellsWhenFarPastTheData) {
    for (uint32_t limit : {100u, 0xFFFFFFFFu}) {  // a read limit, or the file's end
        SCOPED_TRACE(limit);
        CMemoryIO io(std::vector<uint8_t>(100, 0x5A));
        StreamReader reader(&io, 0, limit);
        ASSERT_EQ(reader.SeekTo(0), 0);
        for (int i = 0; i < 100 + StreamReader::kMaxBytesPastData; ++i) {
            reader.Next();
            ASSERT_FALSE(reader.FarPastData()) << "after " << i + 1 << " bytes";
        }
        reader.Next();
        EXPECT_TRUE(reader.FarPastData());
        // Back inside the data, and past it once more.
        ASSERT_EQ(reader.SeekTo(40), 0);
        EXPECT_FALSE(reader.FarPastData());
        for (int i = 0; i < 60 + StreamReader::kMaxBytesPastData + 1; ++i) reader.Next();
        EXPECT_TRUE(reader.FarPastData());
    }
}

// A CIO that fails every read after a given number of bytes.
class FailingIO : public CMemoryIO {
public:
    FailingIO(std::vector<uint8_t> data, size_t failAfter) : CMemoryIO(std::move(data)), left_(failAfter) {}
    int Read(void* buffer, unsigned int bytes, unsigned int* read) override {
        if (bytes > left_) {
            if (read) *read = 0;
            return ERROR_IO_READ;
        }
        left_ -= bytes;
        return CMemoryIO::Read(buffer, bytes, read);
    }

private:
    size_t left_;
};

// Opens `file` over a CIO whose reads fail after `failAfter` bytes and drains it (16-bit
// stereo): the failure is either refused at creation or reported by GetData, and no more
// than the file's blocks come out.
void ExpectFailingReadsReported(const std::vector<uint8_t>& file, size_t failAfter, int totalBlocks) {
    FailingIO io(file, failAfter);
    int error = 0;
    std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, &error));
    if (!dec) {
        EXPECT_NE(error, 0);
        return;
    }
    std::vector<char> buf(4096 * 4);
    int delivered = 0, errors = 0, got = 0;
    do {
        if (dec->GetData(buf.data(), 4096, &got) != 0) ++errors;
        delivered += got;
    } while (got > 0);
    EXPECT_GT(errors, 0);
    EXPECT_LE(delivered, totalBlocks);
}

TEST(HostileInput, FailingStream) {
    REQUIRE_VECTORS("");
    const std::vector<uint8_t> base = LoadBase();
    const int totalBlocks = 88200;
    for (size_t failAfter : {0u, 5u, 60u, 100u, 200u, 20000u, 100000u, 180000u}) {
        SCOPED_TRACE("reads fail after " + std::to_string(failAfter) + " bytes");
        ExpectFailingReadsReported(base, failAfter, totalBlocks);
    }
}

// The same for a bit-aligned Rice-coded file and one of per-channel segments.
TEST(HostileInput, OldFileFailingStream) {
    for (int version : {3800, 3910}) {
        const std::vector<uint8_t> base = OldFile(version, 2000);
        for (size_t failAfter : {size_t(0), size_t(60), size_t(200), base.size() / 3, base.size() - 100}) {
            SCOPED_TRACE(std::to_string(version) + ": reads fail after " + std::to_string(failAfter) +
                         " bytes");
            ExpectFailingReadsReported(base, failAfter, 2 * 9216 + 3000);
        }
    }
}

TEST(HostileInput, BadArguments) {
    EXPECT_EQ(CreateIAPEDecompressEx(nullptr), nullptr);
    int error = 0;
    EXPECT_EQ(CreateIAPEDecompressEx(nullptr, &error), nullptr);
    EXPECT_NE(error, 0);
    CMemoryIO empty;
    EXPECT_EQ(CreateIAPEDecompressEx(&empty, &error), nullptr);
    EXPECT_NE(error, 0);
    CAPEHeader nullHeader(nullptr);
    APE_FILE_INFO info;
    EXPECT_NE(nullHeader.Analyze(&info), 0);
    CAPEHeader header(&empty);
    EXPECT_NE(header.Analyze(nullptr), 0);
    EXPECT_NE(header.Analyze(&info), 0);
    // A stream that is only junk.
    CMemoryIO junk(std::vector<uint8_t>(5000, 0x41));
    EXPECT_EQ(header.Analyze(&info), -1);
    CAPEHeader junkHeader(&junk);
    EXPECT_EQ(junkHeader.Analyze(&info), -1);

    REQUIRE_VECTORS("");
    CMemoryIO io(LoadBase());
    std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io));
    ASSERT_NE(dec, nullptr);
    int got = 7;
    EXPECT_EQ(dec->GetData(nullptr, 0, &got), 0);
    EXPECT_EQ(got, 0);
    char buf[16];
    EXPECT_EQ(dec->GetData(buf, -5, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(dec->GetData(nullptr, 4, &got), ERROR_BAD_PARAMETER);
    EXPECT_EQ(dec->GetData(buf, 2, nullptr), 0);
    EXPECT_EQ(dec->Seek(-100), 0);
    EXPECT_EQ(dec->GetInfo(APE_DECOMPRESS_CURRENT_BLOCK), 0);
    EXPECT_EQ(dec->GetInfo(APE_INFO_WAVEFORMATEX, 0), -1);
}

}  // namespace
