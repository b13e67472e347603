// One short file of every family the codec decodes and encodes, decoded and encoded on one
// thread and on eight: 8, 16, 24 and 32-bit, float, one to eight channels, every level, the
// classic 16-bit stereo files of the reference encoder, the wide 24-bit and 32-bit files of
// newer releases. Kept small so that it can run on emulated processors (tests/emulated), where
// the code is tens of times slower: there it shows that every kernel set the processor runs
// gives the same bits, and that no instruction the processor lacks is reached.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec/nn/nn_kernel_select.h"
#include "codec_io/memory_io.h"
#include "tests/codec/decode_helpers.h"
#include "tests/support/vectors.h"

namespace {
using testsupport::VectorEntry;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The manifest's files that the selection takes: the short music files of encode-modern/
// (every format and channel count it has, every level it has them at, but insane, by far the
// slowest, for one and two channels only), the 2-second 16-bit stereo music files of the
// reference encoder at every level, and modern/'s music files below insane (the wide 24-bit
// ones among them).
std::vector<VectorEntry> Selected(const std::string& subdir) {
    std::vector<VectorEntry> out;
    for (const VectorEntry& v : testsupport::LoadManifest(subdir)) {
        if (v.file.rfind("music-", 0) != 0) continue;
        if (subdir == "encode-modern" && (v.total_blocks > 36000 || (v.level == 5000 && v.channels > 2)))
            continue;
        if (subdir == "modern" && v.level == 5000) continue;
        if (subdir.empty() && (v.file.find("-s16-44100-2ch-c") == std::string::npos ||
                               v.encoder != "reference" || v.file.find("-len") != std::string::npos))
            continue;
        out.push_back(v);
    }
    return out;
}

// Decodes `file` whole on `threads` threads; the PCM's MD5, or a description of the failure.
std::string DecodeMd5(const std::vector<uint8_t>& file, int threads) {
    CMemoryIO io(file);
    int error = 0;
    std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, &error, threads));
    if (!dec) return "open failed: " + std::to_string(error);
    const int align = int(dec->GetInfo(APE_INFO_BLOCK_ALIGN));
    std::vector<uint8_t> pcm, chunk(size_t(align) * 4096);
    for (;;) {
        int got = 0;
        const int rc = dec->GetData(reinterpret_cast<char*>(chunk.data()), 4096, &got);
        if (rc != 0) return "GetData failed: " + std::to_string(rc);
        if (got == 0) break;
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + long(got) * align);
    }
    return codec_test::Md5Hex(pcm);
}

// Encodes `pcm` as `original` was written (its stored WAV header and the format in it, its
// level, its length known) on `threads` threads; the whole file, or empty on any failure.
std::vector<uint8_t> EncodeAs(const std::vector<uint8_t>& original, const std::vector<uint8_t>& pcm,
                              int level, int threads) {
    const size_t headerAt = Le32(original, 8) + Le32(original, 12) + Le32(original, 16);
    const std::vector<uint8_t> wav(original.begin() + long(headerAt),
                                   original.begin() + long(headerAt + Le32(original, 20)));
    WAVEFORMATEXTENSIBLE format = {};
    const uint32_t fmtBytes = Le32(wav, 16);
    std::memcpy(&format, wav.data() + 20, fmtBytes < sizeof format ? fmtBytes : sizeof format);
    if (fmtBytes < 18) format.Format.cbSize = 0;
    CMemoryIO io;
    std::unique_ptr<IAPECompress> c(CreateIAPECompress(nullptr, threads));
    if (!c || c->StartEx(&io, &format.Format, int(pcm.size()), level, wav.data(), int(wav.size())) != 0)
        return {};
    if (!pcm.empty() && c->AddData(const_cast<unsigned char*>(pcm.data()), int(pcm.size())) != 0) return {};
    if (c->Finish(nullptr, 0, 0) != 0) return {};
    return io.Data();
}

TEST(EveryFamily, DecodesAndEncodesExactlyOnOneAndEightThreads) {
    REQUIRE_VECTORS("encode-modern");
    for (const std::string subdir : {"encode-modern", "", "modern"}) {
        const std::vector<VectorEntry> files = Selected(subdir);
        ASSERT_FALSE(files.empty()) << subdir;
        for (const VectorEntry& v : files) {
            std::vector<uint8_t> file;
            ASSERT_TRUE(testsupport::ReadFile(v.path, &file)) << v.file;
            const codec_test::Decoded whole = codec_test::DecodeBytes(file);
            ASSERT_EQ(codec_test::Md5Hex(whole.pcm), v.pcm_md5) << v.file;
            for (int threads : {1, 8}) {
                EXPECT_EQ(DecodeMd5(file, threads), v.pcm_md5) << v.file << ", " << threads << " threads";
                // Files this encoder reproduces byte for byte: encode-modern/'s and the
                // reference's 16-bit files (modern/ holds files of other encoders' choices).
                if (subdir == "modern") continue;
                EXPECT_TRUE(EncodeAs(file, whole.pcm, v.level, threads) == file)
                    << v.file << " encoded on " << threads << " threads";
            }
        }
    }
}

// The kernel set each kind of stage runs on, against what the processor is known to have:
// APE_EXPECT_NN_KERNELS names it for every kind (the emulated runs set it; they emulate no
// processor with AVX-512). Without it the test has nothing to compare with and is skipped.
TEST(EveryFamily, RunTimeChoiceTakesTheSetTheProcessorHas) {
    const char* expected = std::getenv("APE_EXPECT_NN_KERNELS");
    if (!expected) GTEST_SKIP() << "APE_EXPECT_NN_KERNELS not set";
    for (NNStageKind kind : {NNStageKind::kShort16, NNStageKind::kLong16, NNStageKind::k32})
        EXPECT_STREQ(NNKernelSetName(SelectedNNKernelSet(kind)), expected) << int(kind);
    std::printf("NN kernel sets: %s, %s, %s\n", NNKernelSetName(SelectedNNKernelSet(NNStageKind::kShort16)),
                NNKernelSetName(SelectedNNKernelSet(NNStageKind::kLong16)),
                NNKernelSetName(SelectedNNKernelSet(NNStageKind::k32)));
}
}  // namespace
