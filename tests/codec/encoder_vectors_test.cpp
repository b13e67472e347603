// The compressor against the reference files: every file written from a WAV file or
// through the streaming calls is reproduced byte for byte from its decoded PCM.
//
// The PCM comes from a peer decoder run as a black box (ffmpeg, or jmac where the manifest
// says ffmpeg is wrong) and is checked against the manifest's PCM digest before use. It is
// cached in the working directory, so that later runs need no decoder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/md5.h"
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

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// The audio bytes of a canonical or extended WAV file (the payload of its "data" chunk).
bool WavPayload(const std::vector<uint8_t>& wav, std::vector<uint8_t>* pcm) {
    size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        const uint32_t size =
            wav[pos + 4] | (wav[pos + 5] << 8) | (wav[pos + 6] << 16) | (uint32_t(wav[pos + 7]) << 24);
        if (std::memcmp(&wav[pos], "data", 4) == 0) {
            if (pos + 8 + size > wav.size()) return false;
            pcm->assign(wav.begin() + pos + 8, wav.begin() + pos + 8 + size);
            return true;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

// Decodes a vector with a peer decoder; empty on failure.
std::vector<uint8_t> PeerDecode(const VectorEntry& v, const std::string& out) {
    std::vector<uint8_t> pcm;
    std::remove(out.c_str());
    if (v.ffmpeg_ok) {
        const char* fmt = v.bits == 8 ? "u8" : v.bits == 16 ? "s16le" : "s24le";
        if (Run("ffmpeg -nostdin -v error -y -i '" + v.path + "' -f " + fmt + " '" + out + "'"))
            testsupport::ReadFile(out, &pcm);
    } else {
        std::vector<uint8_t> wav;
        if (Run("jmac d '" + v.path + "' '" + out + ".wav' > /dev/null 2>&1") &&
            testsupport::ReadFile(out + ".wav", &wav))
            WavPayload(wav, &pcm);
        std::remove((out + ".wav").c_str());
    }
    return pcm;
}

// The vector's PCM, from the cache or a peer decoder; empty (with a message) when it cannot
// be had or does not match the manifest.
std::vector<uint8_t> VectorPcm(const VectorEntry& v, std::string* why) {
    const std::string dir = "encoder_pcm_cache";
    mkdir(dir.c_str(), 0755);
    const std::string cached = dir + "/" + v.file + ".pcm";
    std::vector<uint8_t> pcm;
    if (testsupport::ReadFile(cached, &pcm) && Md5Of(pcm) == v.pcm_md5) return pcm;
    pcm = PeerDecode(v, cached + ".tmp");
    std::remove((cached + ".tmp").c_str());
    if (pcm.empty() && v.total_blocks > 0) {
        *why = "the peer decoder gave nothing";
        return {};
    }
    if (Md5Of(pcm) != v.pcm_md5) {
        *why = "the peer decoder's PCM does not match the manifest";
        return {};
    }
    testsupport::WriteFile(cached, pcm);
    return pcm;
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
