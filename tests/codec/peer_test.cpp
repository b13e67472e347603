// ffmpeg as an independent peer: on a handful of vectors it decodes exactly (24-bit insane
// files excepted, which it gets wrong), our PCM and its PCM are the same bytes.
#include <gtest/gtest.h>

#include "codec_io/file_io.h"
#include "tests/codec/decode_helpers.h"
#include "tests/codec/peer_ffmpeg.h"
#include "tests/support/vectors.h"

namespace {

struct PeerCase {
    const char* subdir;
    const char* file;
    int bits;
};

const PeerCase kPeerCases[] = {
    {"", "music-s16-44100-2ch-c1000.ape", 16},
    {"", "music-s16-44100-2ch-c3000.ape", 16},
    {"", "music-s16-44100-2ch-c4000.ape", 16},
    {"", "music-s16-44100-2ch-c5000.ape", 16},
    {"", "music-s16-44100-1ch-c5000.ape", 16},
    {"", "music-u8-22050-2ch-c5000.ape", 8},
    {"", "music-s24-96000-2ch-c2000.ape", 24},
    {"legacy", "v3970-music-s16-44100-2ch-c4000.ape", 16},
    {"legacy", "v3970-music-s24-48000-2ch-c2000.ape", 24},
};

TEST(PeerFfmpeg, SamePcmAsFfmpeg) {
    REQUIRE_VECTORS("");
    if (!codec_test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    for (const PeerCase& c : kPeerCases) {
        SCOPED_TRACE(c.file);
        const std::string path = testsupport::VectorsDir(c.subdir) + "/" + c.file;
        CFileIO io;
        ASSERT_EQ(io.OpenUtf8(path), 0);
        const codec_test::Decoded ours = codec_test::DecodeAll(&io);
        ASSERT_EQ(ours.error, 0);
        std::vector<uint8_t> theirs;
        ASSERT_TRUE(codec_test::FfmpegDecode(path, c.bits, &theirs));
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours.pcm.size(), theirs.size());
        EXPECT_TRUE(ours.pcm == theirs);
    }
}

}  // namespace
