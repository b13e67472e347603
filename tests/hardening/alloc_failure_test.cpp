// The codec with its Nth allocation failing (that one only, or every one from it on), for
// every N that a whole run makes: creating a decompressor, decoding, seeking and decoding
// again; creating a compressor, starting, adding data and finishing. Every run ends in
// ERROR_INSUFFICIENT_MEMORY or in complete, exact output; the sanitizer build sees no leak.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "addin/base/module_state.h"
#include "codec/ape_sdk.h"
#include "codec/base/alloc.h"
#include "codec_io/memory_io.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "reader/ape_reader.h"
#include "tests/codec/legacy_writer.h"
#include "tests/hardening/hardening_support.h"
#include "tests/support/vectors.h"

namespace {

// Disarms the hook whatever the test's outcome.
struct HookGuard {
    ~HookGuard() { apealloc::FailAllocationAt(0); }
};

// Decodes `blocks` blocks from the current position; the codec's result, or 0.
int DecodeInto(IAPEDecompress* d, std::vector<uint8_t>* out, int blocks, int align) {
    std::vector<uint8_t> chunk(size_t(4096) * align);
    while (blocks > 0) {
        int got = 0;
        const int rc = d->GetData(reinterpret_cast<char*>(chunk.data()), blocks < 4096 ? blocks : 4096, &got);
        if (rc != 0) return rc;
        if (got <= 0) break;
        out->insert(out->end(), chunk.begin(), chunk.begin() + size_t(got) * align);
        blocks -= got;
    }
    return 0;
}

// Create, decode everything, seek to the middle, decode to the end. Returns the first
// non-zero result (creation's included) and the PCM seen until then.
int DecoderRun(const std::vector<uint8_t>& file, std::vector<uint8_t>* whole, std::vector<uint8_t>* tail) {
    CMemoryIO io(file);
    int error = 0;
    std::unique_ptr<IAPEDecompress> d(CreateIAPEDecompressEx(&io, &error));
    if (!d) return error != 0 ? error : -1;
    const int align = int(d->GetInfo(APE_INFO_BLOCK_ALIGN));
    const int total = int(d->GetInfo(APE_DECOMPRESS_TOTAL_BLOCKS));
    int rc = DecodeInto(d.get(), whole, total, align);
    if (rc != 0) return rc;
    rc = d->Seek(total / 2);
    if (rc != 0) return rc;
    return DecodeInto(d.get(), tail, total - total / 2, align);
}

TEST(AllocationFailure, DecoderCreationDecodingAndSeeking) {
    HookGuard guard;
    struct File {
        std::string what;
        std::vector<uint8_t> bytes;
    };
    std::vector<File> files;
    const std::vector<uint8_t> stereo = hardening::Signal16(73728 + 2000, 2, 3);
    files.push_back({"stereo c2000, 2 frames", hardening::Compress16(stereo, 2, 2000)});
    files.push_back({"mono c5000", hardening::Compress16(hardening::Signal16(3000, 1, 4), 1, 5000)});
    // The old header layout (seek table after the header, stored WAV header).
    std::vector<uint8_t> legacy;
    if (testsupport::ReadFile(testsupport::VectorsDir("legacy") + "/v3970-music-s16-44100-2ch-c2000.ape",
                              &legacy))
        files.push_back({"3.97 file", legacy});
    // Files older than 3.93 from the test writer: their decoder allocates per frame (the
    // frame's values, the extra high filter's history), not when it is made.
    for (const int version : {3900, 3800}) {
        codec_test::LegacyFormat format;
        format.version = version;
        format.level = 4000;
        const std::vector<uint8_t> pcm = hardening::Signal16(3 * 9216 + 700, 2, 5);
        files.push_back({"file of version " + std::to_string(version) + " (c4000)",
                         codec_test::WriteLegacyFile(format, pcm)});
    }
    for (const File& file : files) {
        SCOPED_TRACE(file.what);
        ASSERT_FALSE(file.bytes.empty());
        std::vector<uint8_t> whole, tail;
        apealloc::FailAllocationAt(0);
        ASSERT_EQ(DecoderRun(file.bytes, &whole, &tail), 0);
        const long allocations = apealloc::AllocationsCounted();
        ASSERT_GT(allocations, 3);
        ASSERT_FALSE(whole.empty());
        size_t failed = 0;
        for (long n = 1; n <= allocations; ++n) {
            for (bool sticky : {false, true}) {
                SCOPED_TRACE(testing::Message() << "allocation " << n << (sticky ? " and after" : " only"));
                apealloc::FailAllocationAt(n, sticky);
                std::vector<uint8_t> w, t;
                const int rc = DecoderRun(file.bytes, &w, &t);
                EXPECT_TRUE(apealloc::AllocationFailed());
                apealloc::FailAllocationAt(0);
                // What was delivered before the failure is the file's audio.
                EXPECT_TRUE(w.size() <= whole.size() && std::equal(w.begin(), w.end(), whole.begin()));
                if (rc == 0) {
                    EXPECT_EQ(w, whole);
                    EXPECT_EQ(t, tail);
                } else {
                    EXPECT_EQ(rc, ERROR_INSUFFICIENT_MEMORY);
                    ++failed;
                }
            }
        }
        EXPECT_GT(failed, 0u);
        std::printf("%s: %ld allocations, %zu of %ld runs ended in ERROR_INSUFFICIENT_MEMORY\n",
                    file.what.c_str(), allocations, failed, 2 * allocations);
    }
}

// Through the reader: Open in decode mode, then Read to the end. The codec running short of
// memory shows as Open's SND_E_DEC_CREATE or as an early S_FALSE; what was read is exact.
// With decode-ahead, what only the workers' side needs (the pool, its slots, the copies of
// frames) may fail without a trace: the reader then decodes those frames itself, and the
// whole file may come out exact.
TEST(AllocationFailure, ReaderOpenAndRead) {
    for (DWORD threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        HookGuard guard;
        const CreateStdContentFn saved = Module().createStdContent;
        Module().createStdContent = nullptr;
        const std::vector<uint8_t> pcm = hardening::Signal16(73728 + 500, 2, 8);
        const std::vector<uint8_t> file = hardening::Compress16(pcm, 2, 3000);
        ASSERT_FALSE(file.empty());
        auto run = [&](std::vector<uint8_t>* got) {
            hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(file);
            ISoundReader* reader = nullptr;
            EXPECT_EQ(CreateAPEReader(&reader, int(threads)), S_OK);
            HRESULT hr = reader->Open(stream, 1);
            const HRESULT opened = hr;
            hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(4 * 8192);
            while (opened == S_OK && (hr = reader->Read(buffer)) == S_OK)
                got->insert(got->end(), buffer->bytes(), buffer->bytes() + buffer->length());
            if (opened == S_OK) {
                EXPECT_EQ(hr, S_FALSE);
            }
            buffer->Release();
            EXPECT_EQ(reader->Release(), 0u);
            EXPECT_EQ(stream->Release(), 0u);
            return opened;
        };
        apealloc::FailAllocationAt(0);
        std::vector<uint8_t> whole;
        ASSERT_EQ(run(&whole), S_OK);
        ASSERT_EQ(whole, pcm);
        const long allocations = apealloc::AllocationsCounted();
        int absorbed = 0;
        for (long n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n);
            apealloc::FailAllocationAt(n);
            std::vector<uint8_t> got;
            const HRESULT opened = run(&got);
            EXPECT_TRUE(apealloc::AllocationFailed());
            apealloc::FailAllocationAt(0);
            EXPECT_TRUE(opened == S_OK || opened == SND_E_DEC_CREATE) << std::hex << opened;
            const bool early = got.size() < pcm.size() && std::equal(got.begin(), got.end(), pcm.begin());
            EXPECT_TRUE(early || (threads > 1 && got == pcm));
            if (!early) ++absorbed;
        }
        if (threads == 1) {
            EXPECT_EQ(absorbed, 0);
        }
        std::printf(
            "reader, %u threads: %ld codec allocations, %d failures absorbed, the others ended early\n",
            unsigned(threads), allocations, absorbed);
        Module().createStdContent = saved;
    }
}

// Create, start, add in pieces, finish; the first non-zero result.
int CompressorRun(const std::vector<uint8_t>& pcm, int channels, int level, CMemoryIO* out) {
    int error = 0;
    std::unique_ptr<IAPECompress> c(CreateIAPECompress(&error));
    if (!c) return error != 0 ? error : -1;
    const WAVEFORMATEX format = hardening::Pcm16(channels);
    int rc = c->StartEx(out, &format, MAX_AUDIO_BYTES_UNKNOWN, level);
    std::vector<uint8_t> copy(pcm);
    for (size_t at = 0; rc == 0 && at < copy.size(); at += 40000) {
        const size_t n = copy.size() - at < 40000 ? copy.size() - at : 40000;
        rc = c->AddData(copy.data() + at, int(n));
    }
    const int finished = c->Finish(nullptr, 0, 0);  // also after a failure: it must refuse
    return rc != 0 ? rc : finished;
}

TEST(AllocationFailure, CompressorStartAddAndFinish) {
    HookGuard guard;
    for (int level : {1000, 3000, 5000}) {
        SCOPED_TRACE(level);
        const int channels = level == 3000 ? 1 : 2;
        const std::vector<uint8_t> pcm = hardening::Signal16(level == 5000 ? 4000 : 73728 + 100, channels, 5);
        apealloc::FailAllocationAt(0);
        {
            CMemoryIO out;
            ASSERT_EQ(CompressorRun(pcm, channels, level, &out), 0);
        }
        const long allocations = apealloc::AllocationsCounted();
        ASSERT_GT(allocations, 3);
        size_t failed = 0;
        for (long n = 1; n <= allocations; ++n) {
            for (bool sticky : {false, true}) {
                SCOPED_TRACE(testing::Message() << "allocation " << n << (sticky ? " and after" : " only"));
                CMemoryIO out;
                apealloc::FailAllocationAt(n, sticky);
                const int rc = CompressorRun(pcm, channels, level, &out);
                EXPECT_TRUE(apealloc::AllocationFailed());
                apealloc::FailAllocationAt(0);
                if (rc == 0) {
                    std::vector<uint8_t> back;
                    EXPECT_TRUE(hardening::Decode(out.Data(), &back) && back == pcm);
                } else {
                    EXPECT_EQ(rc, ERROR_INSUFFICIENT_MEMORY);
                    ++failed;
                }
            }
        }
        std::printf("compressor at %d: %ld allocations, %zu of %ld runs ended in ERROR_INSUFFICIENT_MEMORY\n",
                    level, allocations, failed, 2 * allocations);
    }
}

// The same for the formats the classic frames do not cover: each allocation of a compressor
// run failing in turn (once, and from then on); a run ends in ERROR_INSUFFICIENT_MEMORY or
// writes a file that decodes to the input.
TEST(AllocationFailure, CompressorOfTheNewerFormats) {
    HookGuard guard;
    struct Case {
        int level, bits;
        bool floating;
        int channels, blocks;
    } cases[] = {{2000, 32, false, 2, 73728 + 50},
                 {5000, 32, true, 1, 3000},
                 {3000, 24, false, 6, 2000},
                 {4000, 8, false, 32, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits" << (c.floating ? " float, " : ", ") << c.channels
                                        << " channels, level " << c.level);
        const WAVEFORMATEX format = hardening::FormatOf(c.bits, c.floating, c.channels);
        const std::vector<uint8_t> pcm = hardening::SignalOf(c.blocks, format, 9);
        const auto run = [&](CMemoryIO* out) {
            int error = 0;
            std::unique_ptr<IAPECompress> compressor(CreateIAPECompress(&error));
            if (!compressor) return error != 0 ? error : -1;
            int rc = compressor->StartEx(out, &format, MAX_AUDIO_BYTES_UNKNOWN, c.level);
            std::vector<uint8_t> copy(pcm);
            if (rc == 0) rc = compressor->AddData(copy.data(), int(copy.size()));
            const int finished = compressor->Finish(nullptr, 0, 0);
            return rc != 0 ? rc : finished;
        };
        apealloc::FailAllocationAt(0);
        {
            CMemoryIO out;
            ASSERT_EQ(run(&out), 0);
        }
        const long allocations = apealloc::AllocationsCounted();
        ASSERT_GT(allocations, 3);
        for (long n = 1; n <= allocations; ++n) {
            for (bool sticky : {false, true}) {
                SCOPED_TRACE(testing::Message() << "allocation " << n << (sticky ? " and after" : " only"));
                CMemoryIO out;
                apealloc::FailAllocationAt(n, sticky);
                const int rc = run(&out);
                EXPECT_TRUE(apealloc::AllocationFailed());
                apealloc::FailAllocationAt(0);
                if (rc == 0) {
                    std::vector<uint8_t> back;
                    EXPECT_TRUE(hardening::Decode(out.Data(), &back) && back == pcm);
                } else {
                    EXPECT_EQ(rc, ERROR_INSUFFICIENT_MEMORY);
                }
            }
        }
    }
}

}  // namespace
