// The compressor against the reference files: every file written from a WAV file or
// through the streaming calls is reproduced byte for byte from its decoded PCM.
//
// The PCM is decoded from the vector and checked against the manifest's PCM digest before
// use, so it is the reference PCM on every build (peer decoders are not reachable under Wine).
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "codec/base/md5.h"
#include "tests/codec/decode_helpers.h"
#include "encoder_support.h"
#include "tests/support/vectors.h"

namespace {
using encodertest::Encode;
using encodertest::Format;
using encodertest::Mode;
using testsupport::VectorEntry;

std::string Md5Of(const std::vector<uint8_t>& bytes) {
    Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    uint8_t d[16];
    md5.Final(d);
    return Md5Hex(d);
}

// The vector's PCM, decoded here and accepted only when it matches the manifest's digest, so
// the encoder is judged against the reference PCM whoever decoded it; empty (with a message)
// otherwise.
std::vector<uint8_t> VectorPcm(const VectorEntry& v, std::string* why) {
    std::vector<uint8_t> file;
    if (!testsupport::ReadFile(v.path, &file)) {
        *why = "the file cannot be read";
        return {};
    }
    codec_test::Decoded decoded = codec_test::DecodeBytes(file);
    if (decoded.error != 0 || decoded.dataErrors != 0) {
        *why = "the file does not decode";
        return {};
    }
    if (Md5Of(decoded.pcm) != v.pcm_md5) {
        *why = "the decoded PCM does not match the manifest";
        return {};
    }
    return std::move(decoded.pcm);
}

std::vector<VectorEntry> ReproducibleVectors() {
    std::vector<VectorEntry> out;
    for (const auto& v : testsupport::LoadManifest(""))
        if (v.encoder == "reference" || v.encoder == "reference-stream") out.push_back(v);
    return out;
}

// Index of the first differing byte, or -1.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return long(i);
    return a.size() == b.size() ? -1 : long(n);
}

void ExpectReproduced(const VectorEntry& v, const std::vector<uint8_t>& pcm, size_t chunkBlocks) {
    std::vector<uint8_t> expected;
    ASSERT_TRUE(testsupport::ReadFile(v.path, &expected)) << v.file;
    const Mode mode = v.encoder == "reference-stream" ? Mode::kStream : Mode::kWavFile;
    const auto got = Encode(pcm, Format(v.rate, v.bits, v.channels), v.level, mode, chunkBlocks);
    ASSERT_EQ(got.startRc, 0) << v.file;
    ASSERT_EQ(got.addRc, 0) << v.file;
    ASSERT_EQ(got.finishRc, 0) << v.file;
    EXPECT_EQ(FirstDifference(got.file, expected), -1)
        << v.file << " (chunk " << chunkBlocks << " blocks): " << got.file.size() << " bytes written, "
        << expected.size() << " expected";
}

TEST(EncoderVectors, EveryReferenceFileIsReproducedByteForByte) {
    REQUIRE_VECTORS("");
    const auto vectors = ReproducibleVectors();
    ASSERT_FALSE(vectors.empty());
    for (const auto& v : vectors) {
        std::string why;
        const auto pcm = VectorPcm(v, &why);
        if (v.total_blocks > 0 && pcm.empty()) {
            ADD_FAILURE() << v.file << ": " << why;
            continue;
        }
        ExpectReproduced(v, pcm, 0);
    }
}

// Splitting the input differently must not change a byte: one block per call, and chunks
// that end inside frames, on a few files that cover both paths and several frames.
TEST(EncoderVectors, ChunkSizeDoesNotChangeTheOutput) {
    REQUIRE_VECTORS("");
    const char* files[] = {
        "music-s16-44100-2ch-stream-c2000.ape",
        "music-s16-44100-2ch-c2000-len73729.ape",
        "music-s16-44100-2ch-stream-c2000-len369640.ape",
        "pseudostereo-s16-44100-2ch-stream-c2000.ape",
    };
    const auto vectors = ReproducibleVectors();
    for (const char* name : files) {
        const VectorEntry* v = nullptr;
        for (const auto& e : vectors)
            if (e.file == name) v = &e;
        ASSERT_NE(v, nullptr) << name << " is not in the manifest";
        std::string why;
        const auto pcm = VectorPcm(*v, &why);
        ASSERT_FALSE(pcm.empty()) << name << ": " << why;
        for (size_t chunk : {size_t(1), size_t(1000), size_t(100000)}) {
            if (chunk == 1 && v->total_blocks > 100000) continue;  // one-block calls on the short ones
            ExpectReproduced(*v, pcm, chunk);
        }
    }
}
}  // namespace
