// The compressor against the files of the formats current releases write (8/24/32-bit, float,
// mono to eight channels): from each file's PCM, driven as that file was written (its stored
// WAV header, its length known), the frame data is reproduced byte for byte and every header
// field matches; since the rest follows, so does the whole file.
//
// The PCM is decoded from the vector and accepted only when it matches the manifest's digest.
// The format handed to StartEx is the stored header's own `fmt ` chunk (WAVEFORMATEXTENSIBLE
// for more than two channels), as a caller compressing that WAV file would pass it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/ape_sdk.h"
#include "encoder_support.h"
#include "tests/codec/decode_helpers.h"
#include "tests/support/vectors.h"

namespace {
using testsupport::VectorEntry;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}

// What one vector gives the encoder: its PCM, its stored WAV header and the format in it.
struct Source {
    std::vector<uint8_t> file, pcm, wavHeader;
    WAVEFORMATEXTENSIBLE format = {};
};

// Reads a vector and extracts what it was written from; false (with a failure) otherwise.
bool LoadSource(const VectorEntry& v, Source* s) {
    if (!testsupport::ReadFile(v.path, &s->file) || s->file.size() < 76) {
        ADD_FAILURE() << v.file << ": cannot be read";
        return false;
    }
    const codec_test::Decoded d = codec_test::DecodeBytes(s->file);
    if (d.error != 0 || d.dataErrors != 0 || codec_test::Md5Hex(d.pcm) != v.pcm_md5) {
        ADD_FAILURE() << v.file << ": does not decode to the manifest's PCM";
        return false;
    }
    s->pcm = d.pcm;
    const size_t headerAt = Le32(s->file, 8) + Le32(s->file, 12) + Le32(s->file, 16);
    const size_t headerBytes = Le32(s->file, 20);
    s->wavHeader.assign(s->file.begin() + long(headerAt), s->file.begin() + long(headerAt + headerBytes));
    // The `fmt ` chunk body starts 20 bytes in (RIFF, size, WAVE, "fmt ", chunk size).
    const uint32_t fmtBytes = Le32(s->wavHeader, 16);
    std::memcpy(&s->format, s->wavHeader.data() + 20, std::min<size_t>(fmtBytes, sizeof(s->format)));
    if (fmtBytes < 18) s->format.Format.cbSize = 0;
    return true;
}

encodertest::Encoded EncodeSource(const Source& s, int level, size_t chunkBlocks, int threads = 1) {
    encodertest::Encoded out;
    encodertest::TestIO io;
    IAPECompress* c = CreateIAPECompress(nullptr, threads);
    out.startRc = c->StartEx(&io, &s.format.Format, int(s.pcm.size()), level, s.wavHeader.data(),
                             int(s.wavHeader.size()));
    out.addRc = 0;
    const size_t align = s.format.Format.nBlockAlign;
    const size_t chunk = chunkBlocks == 0 ? s.pcm.size() : chunkBlocks * align;
    unsigned char* bytes = const_cast<unsigned char*>(s.pcm.data());
    for (size_t pos = 0; pos < s.pcm.size() && out.addRc == 0; pos += chunk)
        out.addRc = c->AddData(bytes + pos, int(std::min(chunk, s.pcm.size() - pos)));
    out.finishRc = c->Finish(nullptr, 0, 0);
    delete c;
    out.file = std::move(io.data);
    return out;
}

void ExpectReproduced(const VectorEntry& v, const Source& s, size_t chunkBlocks, int threads = 1) {
    SCOPED_TRACE(v.file + " in chunks of " + std::to_string(chunkBlocks) + " blocks, " +
                 std::to_string(threads) + " threads");
    const auto got = EncodeSource(s, v.level, chunkBlocks, threads);
    ASSERT_EQ(got.startRc, 0);
    ASSERT_EQ(got.addRc, 0);
    ASSERT_EQ(got.finishRc, 0);
    const std::vector<uint8_t>& f = got.file;
    ASSERT_GE(f.size(), 76u);

    // The header fields that describe the audio.
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), v.Column("magic"));
    EXPECT_EQ(Le16(f, 4), v.file_version);
    const size_t h = Le32(f, 8);
    EXPECT_EQ(Le16(f, h), v.level);
    EXPECT_EQ(Le16(f, h + 2), std::stoi(v.Column("format_flags")));
    EXPECT_EQ(Le32(f, h + 4), uint32_t(std::stoul(v.Column("blocks_per_frame"))));
    EXPECT_EQ(Le32(f, h + 8), uint32_t(std::stoul(v.Column("final_frame_blocks"))));
    EXPECT_EQ(Le32(f, h + 12), uint32_t(std::stoul(v.Column("total_frames"))));
    EXPECT_EQ(Le16(f, h + 16), v.bits);
    EXPECT_EQ(Le16(f, h + 18), v.channels);
    EXPECT_EQ(Le32(f, h + 20), uint32_t(v.rate));

    // The frame data, located by the written descriptor.
    const size_t framesAt = Le32(f, 8) + Le32(f, 12) + Le32(f, 16) + Le32(f, 20);
    const size_t framesBytes = Le32(f, 24);
    EXPECT_EQ(framesAt, std::stoul(v.Column("frames_offset")));
    EXPECT_EQ(framesBytes, std::stoul(v.Column("frames_bytes")));
    ASSERT_LE(framesAt + framesBytes, f.size());
    EXPECT_EQ(codec_test::Md5Hex(f.data() + framesAt, framesBytes), v.Column("frames_md5"));
    // Driven as the file was written, the whole file follows, byte for byte. (The manifest's
    // file_md5 column holds the descriptor's MD5 field, which this covers.)
    EXPECT_EQ(codec_test::Md5Hex(f), codec_test::Md5Hex(s.file));
    EXPECT_TRUE(f == s.file);
}

TEST(EncoderModernVectors, EveryFileIsReproducedFromItsPcm) {
    REQUIRE_VECTORS("encode-modern");
    const auto vectors = testsupport::LoadManifest("encode-modern");
    ASSERT_FALSE(vectors.empty());
    for (const auto& v : vectors) {
        Source s;
        if (LoadSource(v, &s)) ExpectReproduced(v, s, 0);
    }
}

// Frames coded by worker threads: every file the same, byte for byte.
TEST(EncoderModernVectors, EveryFileIsReproducedWithWorkerThreads) {
    REQUIRE_VECTORS("encode-modern");
    const auto vectors = testsupport::LoadManifest("encode-modern");
    ASSERT_FALSE(vectors.empty());
    for (const auto& v : vectors) {
        Source s;
        if (!LoadSource(v, &s)) continue;
        for (int threads : {2, 3, 8}) ExpectReproduced(v, s, 40000, threads);
    }
}

// Splitting the input differently must not change a byte: one block per call and chunks that
// end inside frames, on files of every new kind (two frames among them).
TEST(EncoderModernVectors, ChunkSizeDoesNotChangeTheOutput) {
    REQUIRE_VECTORS("encode-modern");
    const char* files[] = {
        "music-s24-48000-2ch-c2000-len73729.ape", "music-s32-44100-2ch-c2000-len73729.ape",
        "music-f32-44100-2ch-c2000-len73729.ape", "music-s16-44100-6ch-c2000-len73729.ape",
        "music-u8-22050-1ch-c3000.ape",           "music-s24-48000-3ch-c5000.ape",
        "spike-s32-44100-2ch-c1000.ape",
    };
    const auto vectors = testsupport::LoadManifest("encode-modern");
    for (const char* name : files) {
        const auto it = std::find_if(vectors.begin(), vectors.end(),
                                     [&](const VectorEntry& e) { return e.file == name; });
        ASSERT_NE(it, vectors.end()) << name << " is not in the manifest";
        Source s;
        if (!LoadSource(*it, &s)) continue;
        for (size_t chunk : {size_t(1), size_t(1000), size_t(40000)}) {
            if (chunk == 1 && it->total_blocks > 40000) continue;  // one-block calls on the short ones
            ExpectReproduced(*it, s, chunk);
        }
    }
}
}  // namespace
