// Reference files mutated in ways the current reference decoder takes in its stride: it reads
// the frames back to back and uses the seek table only to seek, so each of these copies still
// decodes to the file's own PCM (the manifest's MD5), on one thread and with decode-ahead, and
// seeking into it stays sample-exact wherever the table (or what decoding learnt) locates the
// frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec/entropy/encode_stream.h"
#include "codec/entropy/range_decoder.h"
#include "codec/entropy/range_encoder.h"
#include "codec/entropy/range_tables.h"
#include "codec/entropy/stream_reader.h"
#include "codec_io/memory_io.h"
#include "tests/codec/decode_helpers.h"
#include "tests/support/vectors.h"

namespace {

uint32_t Get32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}

// Descriptor files: the descriptor's seek-table length, its stored-header length, and entry i.
constexpr size_t kSeekTableBytes = 16, kHeaderDataBytes = 20;
size_t EntryAt(const std::vector<uint8_t>& f, int i) {
    return Get32(f, 8) + Get32(f, 12) + 4 * size_t(i);
}

struct Mutation {
    const char* what;
    const char* file;  // in the vectors folder
    std::function<void(std::vector<uint8_t>&)> apply;
    int seekFrame;  // a frame to seek into afterwards (-1: none)
};

const Mutation kMutations[] = {
    {"a later frame's seek entry 3 bytes late", "music-s16-44100-2ch-c2000-len369640.ape",
     [](std::vector<uint8_t>& f) { Put32(f, EntryAt(f, 3), Get32(f, EntryAt(f, 3)) + 3); }, 4},
    {"a later frame's seek entry 5 bytes early", "music-s16-44100-2ch-c2000-len369640.ape",
     [](std::vector<uint8_t>& f) { Put32(f, EntryAt(f, 2), Get32(f, EntryAt(f, 2)) - 5); }, 5},
    {"the last frame's seek entry off, at the insane level", "silence-s16-44100-2ch-c5000-len4718593.ape",
     [](std::vector<uint8_t>& f) { Put32(f, EntryAt(f, 4), Get32(f, EntryAt(f, 4)) + 2); }, 2},
    {"seek table one byte longer than its entries", "music-s16-44100-2ch-c2000-len369640.ape",
     [](std::vector<uint8_t>& f) { Put32(f, kSeekTableBytes, Get32(f, kSeekTableBytes) + 1); }, 5},
    {"seek table one byte short of its last entry", "music-s16-44100-2ch-c2000-len369640.ape",
     [](std::vector<uint8_t>& f) { Put32(f, kSeekTableBytes, Get32(f, kSeekTableBytes) - 1); }, 5},
    {"seek table of one entry for six frames", "music-s16-44100-2ch-c2000-len369640.ape",
     [](std::vector<uint8_t>& f) { Put32(f, kSeekTableBytes, 4); }, 5},
    {"seek table of one entry, 24-bit", "music-s24-48000-2ch-c2000.ape",
     [](std::vector<uint8_t>& f) { Put32(f, kSeekTableBytes, 4); }, 1},
    {"stored header one byte longer", "music-s16-44100-2ch-c2000-len369640.ape",
     [](std::vector<uint8_t>& f) { Put32(f, kHeaderDataBytes, Get32(f, kHeaderDataBytes) + 1); }, 3},
    {"stored header one byte longer, extra high", "music-s16-44100-2ch-c4000-len1180648.ape",
     [](std::vector<uint8_t>& f) { Put32(f, kHeaderDataBytes, Get32(f, kHeaderDataBytes) + 1); }, 3},
    // The old header: 32 fixed bytes, the peak level, then the seek count (flags 4 and 16).
    {"old header's seek count two above the frame count",
     "legacy/v3970-music-s16-44100-2ch-c2000-len1180648.ape",
     [](std::vector<uint8_t>& f) { Put32(f, 36, Get32(f, 36) + 2); }, 3},
    {"a 3.97 file's later seek entry 2 bytes late", "legacy/v3970-music-s16-44100-2ch-c2000-len1180648.ape",
     [](std::vector<uint8_t>& f) {
         const size_t table = 40 + Get32(f, 16);  // after the stored WAV header
         Put32(f, table + 8, Get32(f, table + 8) + 2);
     },
     4},
};

// The manifest row of `file` ("legacy/NAME" for the subfolder).
bool FindEntry(const std::string& file, testsupport::VectorEntry* out) {
    const size_t slash = file.find('/');
    const std::string dir = slash == std::string::npos ? "" : file.substr(0, slash);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    for (const testsupport::VectorEntry& e : testsupport::LoadManifest(dir))
        if (e.file == name) {
            *out = e;
            return true;
        }
    return false;
}

// Everything the decompressor delivers, in calls of `chunk` blocks; the count of failed calls.
std::vector<uint8_t> DecodeRest(IAPEDecompress* dec, int chunk, int* errors) {
    const int align = int(dec->GetInfo(APE_INFO_BLOCK_ALIGN));
    std::vector<uint8_t> pcm;
    std::vector<char> buf(size_t(chunk) * align);
    for (;;) {
        int got = 0;
        if (dec->GetData(buf.data(), chunk, &got) != 0) ++*errors;
        if (got <= 0) break;
        pcm.insert(pcm.end(), buf.data(), buf.data() + size_t(got) * align);
    }
    return pcm;
}

TEST(MutatedVectors, DecodeToTheOriginalAudio) {
    REQUIRE_VECTORS("");
    REQUIRE_VECTORS("legacy");
    for (const Mutation& m : kMutations) {
        SCOPED_TRACE(m.what);
        testsupport::VectorEntry e;
        ASSERT_TRUE(FindEntry(m.file, &e)) << m.file;
        std::vector<uint8_t> file;
        ASSERT_TRUE(testsupport::ReadFile(e.path, &file));
        const std::vector<uint8_t> original = file;
        m.apply(file);
        ASSERT_NE(file, original);
        const codec_test::Decoded clean = codec_test::DecodeBytes(original);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            CMemoryIO io(file);
            int error = 0;
            std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, &error, threads));
            ASSERT_NE(dec, nullptr) << "refused with " << error;
            int errors = 0;
            const std::vector<uint8_t> pcm = DecodeRest(dec.get(), 4096, &errors);
            EXPECT_EQ(errors, 0);
            EXPECT_EQ(codec_test::Md5Hex(pcm), e.pcm_md5);
            if (m.seekFrame < 0) continue;
            // Into the frame, a little past its start, then to the end, then back to the start.
            const int align = int(dec->GetInfo(APE_INFO_BLOCK_ALIGN));
            const int perFrame = int(dec->GetInfo(APE_INFO_BLOCKS_PER_FRAME));
            const int total = int(dec->GetInfo(APE_INFO_TOTAL_BLOCKS));
            for (int block : {m.seekFrame * perFrame + 777, 0}) {
                if (block >= total) block = total - 1;
                SCOPED_TRACE(testing::Message() << "seek to block " << block);
                ASSERT_EQ(dec->Seek(block), 0);
                errors = 0;
                const std::vector<uint8_t> rest = DecodeRest(dec.get(), 1000, &errors);
                EXPECT_EQ(errors, 0);
                ASSERT_EQ(rest.size(), clean.pcm.size() - size_t(block) * align);
                EXPECT_TRUE(std::equal(rest.begin(), rest.end(), clean.pcm.begin() + size_t(block) * align));
            }
        }
    }
}

// Re-codes frame 0 of a 3990 stereo file (no special code), value for value through the codec's
// range decoder and encoder, except the first escaped overflow count whose divisor has 2^t
// among its factors (t >= 2): that count gets 2^(33 - t) added, which sets its top bits. The
// value it codes then grows by a multiple of 2^33, which changes neither the halved value the
// running sum takes in 32 bits nor the residual folded from it in 32 bits: the current decoders
// (and 4.11's 32-bit arithmetic alike) decode the frame to the same PCM and checksum. The range
// coder's interval widths are those of the original values, so the frame keeps its length.
// Returns false when the frame holds no such escape.
bool RaiseAnEscapedCount(std::vector<uint8_t>& file) {
    const uint32_t first = Get32(file, EntryAt(file, 0)), second = Get32(file, EntryAt(file, 1));
    const uint32_t frameBytes = second - first;
    const int blocks = int(Get32(file, Get32(file, 8) + 4));  // blocks per frame
    CMemoryIO io(file);
    StreamReader reader(&io, first, uint32_t(file.size()));
    if (reader.SeekTo(0) != 0) return false;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word = word << 8 | reader.Next();
    if (word >> 31) return false;  // a special code follows: not the frame this is for
    RangeDecoder in(&reader);
    in.Start();
    EncodeStream capture;
    RangeEncoder out(&capture);
    out.Start();
    uint32_t sums[2] = {16384, 16384};
    bool raised = false;
    for (int b = 0; b < blocks; ++b)
        for (uint32_t& sum : sums) {  // Y, then X
            const uint32_t divisor = sum / 32 > 0 ? sum / 32 : 1;
            const int symbol = in.Symbol(range_coder::kCumulative2, range_coder::kLinearFrom2);
            out.Symbol(symbol);
            uint32_t overflow = uint32_t(symbol);
            if (symbol == range_coder::kEscapeSymbol) {
                const uint32_t hi = in.Bits(16);
                overflow = hi << 16 | in.Bits(16);
                uint32_t written = overflow;
                const int t = __builtin_ctz(divisor);
                if (!raised && t >= 2 && t <= 31 && overflow < (1u << 31)) {
                    written = overflow + (1u << (33 - t));
                    raised = true;
                }
                out.Bits(written >> 16, 16);
                out.Bits(written & 0xFFFF, 16);
            }
            uint32_t rest;
            if (divisor < 65536) {
                rest = in.Uniform(divisor);
                out.Uniform(rest, divisor);
            } else {
                int bits = 17;
                while (bits < 32 && (divisor >> bits) != 0) ++bits;
                const uint32_t scale = 1u << (bits - 16);
                const uint32_t hi = in.Uniform(divisor / scale + 1), lo = in.Uniform(scale);
                out.Uniform(hi, divisor / scale + 1);
                out.Uniform(lo, scale);
                rest = hi * scale + lo;
            }
            const uint32_t u = rest + overflow * divisor;
            sum = sum + (u >> 1) + (u & 1) - ((sum + 16) >> 5);
        }
    in.Finish();
    out.Flush();
    const std::vector<uint8_t> coded(capture.Data(), capture.Data() + capture.Size());
    // The decoder ended where frame 1 starts, and the new codes fill exactly the old ones' room.
    if (!raised || in.Corrupt() || reader.Offset() != frameBytes || coded.size() < frameBytes - 4)
        return false;
    for (uint32_t s = 4; s < frameBytes; ++s) file[first + 4 * (s / 4) + 3 - s % 4] = coded[s - 4];
    return true;
}

TEST(MutatedVectors, EscapedCountWithItsTopBitsSetDecodesAsTheReferenceDecodesIt) {
    REQUIRE_VECTORS("");
    for (const char* name : {"music-s24-48000-2ch-c2000.ape", "noise-s24-96000-2ch-c2000.ape"}) {
        SCOPED_TRACE(name);
        testsupport::VectorEntry e;
        ASSERT_TRUE(FindEntry(name, &e));
        std::vector<uint8_t> file;
        ASSERT_TRUE(testsupport::ReadFile(e.path, &file));
        const std::vector<uint8_t> original = file;
        ASSERT_TRUE(RaiseAnEscapedCount(file));
        ASSERT_NE(file, original);
        for (int threads : {1, 4}) {
            CMemoryIO io(file);
            std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, nullptr, threads));
            ASSERT_NE(dec, nullptr);
            int errors = 0;
            EXPECT_EQ(codec_test::Md5Hex(DecodeRest(dec.get(), 4096, &errors)), e.pcm_md5);
            EXPECT_EQ(errors, 0);
        }
    }
}

}  // namespace
