// Decode-ahead by the worker pool: every vector, and damaged, truncated and failing files,
// deliver the same PCM with the same result codes in the same calls as on one thread, for
// reads of any size and seeks in between; a worker's allocation failing changes nothing the
// caller sees; a decompressor deleted with frames ahead leaves no thread behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/base/alloc.h"
#include "codec_io/memory_io.h"
#include "codec/threads/worker_pool.h"
#include "encoder_support.h"
#include "tests/codec/decode_helpers.h"
#include "tests/support/vectors.h"

namespace {
using Bytes = std::vector<uint8_t>;
constexpr int kFrame = 73728;

// One step of a script: read `blocks` blocks, or (seek >= 0) seek to a block.
struct Step {
    int blocks;
    int seek;
};

// What a decoder answered to a script, call by call: result, blocks and a digest of them.
std::string Transcript(CIO* io, int threads, const std::vector<Step>& script, bool readToEnd, int chunk) {
    int error = 0;
    std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(io, &error, threads));
    if (!dec) return "open " + std::to_string(error);
    const int align = int(dec->GetInfo(APE_INFO_BLOCK_ALIGN));
    std::string out;
    std::vector<char> buffer;
    auto read = [&](int blocks) {
        buffer.assign(size_t(blocks) * align, 0);
        int got = -1;
        const int rc = dec->GetData(buffer.data(), blocks, &got);
        out += "G" + std::to_string(blocks) + " " + std::to_string(rc) + " " + std::to_string(got) + " " +
               codec_test::Md5Hex(reinterpret_cast<const uint8_t*>(buffer.data()),
                                  size_t(std::max(got, 0)) * align) +
               "\n";
        return got;
    };
    for (const Step& step : script) {
        if (step.seek >= 0)
            out += "S" + std::to_string(step.seek) + " " + std::to_string(dec->Seek(step.seek)) + "\n";
        else
            read(step.blocks);
    }
    if (readToEnd)
        while (read(chunk) > 0) {
        }
    return out;
}

std::string Transcript(const Bytes& file, int threads, const std::vector<Step>& script, bool readToEnd = true,
                       int chunk = 4096) {
    CMemoryIO io(file);
    return Transcript(&io, threads, script, readToEnd, chunk);
}

// Every vector of one folder of more than one frame (a file of one frame is decoded ahead
// too, by one worker: see FileOfOneFrameAsOnOneThread).
void ExpectVectorsAsOnOneThread(const std::string& subdir) {
    const auto entries = testsupport::LoadManifest(subdir);
    ASSERT_FALSE(entries.empty());
    int compared = 0;
    for (const auto& entry : entries) {
        Bytes file;
        ASSERT_TRUE(testsupport::ReadFile(entry.path, &file)) << entry.path;
        {
            CMemoryIO io(file);
            std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io));
            if (dec && dec->GetInfo(APE_INFO_TOTAL_FRAMES) < 2) continue;
        }
        ++compared;
        const std::string one = Transcript(file, 1, {});
        for (int threads : {2, 3, 8})
            EXPECT_EQ(Transcript(file, threads, {}), one) << entry.file << ", " << threads;
        // Seeks into the middle and back, reading across frame ends.
        const std::vector<Step> seeks = {{5000, -1}, {0, 150000}, {100000, -1}, {0, 70000}, {9000, -1}};
        EXPECT_EQ(Transcript(file, 3, seeks), Transcript(file, 1, seeks)) << entry.file << " with seeks";
    }
    EXPECT_GT(compared, 0);
}

TEST(ParallelDecode, EveryVectorAsOnOneThread) {
    REQUIRE_VECTORS("");
    ExpectVectorsAsOnOneThread("");
}
TEST(ParallelDecode, EveryLegacyVectorAsOnOneThread) {
    REQUIRE_VECTORS("legacy");
    ExpectVectorsAsOnOneThread("legacy");
}
TEST(ParallelDecode, EveryModernVectorAsOnOneThread) {
    REQUIRE_VECTORS("modern");
    ExpectVectorsAsOnOneThread("modern");
}
TEST(ParallelDecode, EveryModernEncodeVectorAsOnOneThread) {
    REQUIRE_VECTORS("encode-modern");
    ExpectVectorsAsOnOneThread("encode-modern");
}

// A file of one frame goes to a worker too (its channels side by side at insane): the same
// PCM and result codes as on one thread, read whole and with seeks, intact and damaged.
TEST(ParallelDecode, FileOfOneFrameAsOnOneThread) {
    const Bytes pcm = encodertest::ToneWithNoise(40000, 99, 9000, 220, 7, 1000);
    const Bytes file = encodertest::Encode(pcm, encodertest::Format(44100, 16, 2), COMPRESSION_LEVEL_INSANE,
                                           encodertest::Mode::kStream)
                           .file;
    {
        CMemoryIO io(file);
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, nullptr, 8));
        ASSERT_TRUE(dec);
        ASSERT_EQ(dec->GetInfo(APE_INFO_TOTAL_FRAMES), 1);
        std::vector<char> buffer(4);
        int got = 0;
        EXPECT_EQ(dec->GetData(buffer.data(), 1, &got), 0);
        EXPECT_GT(WorkerPool::LiveThreads(), 0) << "decoded ahead";
    }
    Bytes damaged = file;
    damaged[file.size() / 2] ^= 0x5A;
    const std::vector<Step> seeks = {{5000, -1}, {0, 30000}, {3000, -1}, {0, 100}, {7000, -1}};
    for (const Bytes* f : {&file, static_cast<const Bytes*>(&damaged)})
        for (const auto& script : {std::vector<Step>{}, seeks}) {
            const std::string one = Transcript(*f, 1, script);
            for (int threads : {2, 8})
                EXPECT_EQ(Transcript(*f, threads, script), one)
                    << (f == &file ? "intact" : "damaged") << ", " << script.size() << " steps, " << threads;
        }
}

// Eight frames (the last one short) at the normal level, and where each frame starts.
struct Sample {
    Bytes pcm, file;
    std::vector<uint32_t> frameStarts;
};

const Sample& EightFrames() {
    static const Sample sample = [] {
        Sample s;
        s.pcm = encodertest::ToneWithNoise(7 * kFrame + 12345, 99, 9000, 220, 7, 1000);
        s.file = encodertest::Encode(s.pcm, encodertest::Format(44100, 16, 2), COMPRESSION_LEVEL_NORMAL,
                                     encodertest::Mode::kStream)
                     .file;
        CMemoryIO io(s.file);
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io));
        for (int f = 0; f < 8; ++f) s.frameStarts.push_back(uint32_t(dec->GetInfo(APE_INFO_SEEK_BYTE, f)));
        return s;
    }();
    return sample;
}

TEST(ParallelDecode, DamagedFramesReportedWhereOneThreadReportsThem) {
    const Sample& s = EightFrames();
    ASSERT_EQ(s.frameStarts.size(), 8u);
    struct Damage {
        const char* what;
        std::function<void(Bytes*)> apply;
    };
    const std::vector<Damage> damages = {
        {"a byte in the middle of frame 3",
         [&](Bytes* f) { (*f)[(s.frameStarts[3] + s.frameStarts[4]) / 2] ^= 0x5A; }},
        {"the checksum of frame 5", [&](Bytes* f) { (*f)[s.frameStarts[5] + 1] ^= 0x01; }},
        {"frames 1 and 2",
         [&](Bytes* f) {
             (*f)[s.frameStarts[1] + 999] ^= 0xFF;
             (*f)[s.frameStarts[2] + 20] ^= 0x10;
         }},
        {"the last frame", [&](Bytes* f) { (*f)[s.frameStarts[7] + 100] ^= 0x33; }},
        {"cut in frame 6", [&](Bytes* f) { f->resize(s.frameStarts[6] + 5000); }},
        {"seek entry of frame 4 wrong", [&](Bytes* f) { (*f)[52 + 24 + 4 * 4] ^= 0x40; }},
        {"seek entry of frame 2 far out", [&](Bytes* f) { (*f)[52 + 24 + 4 * 2 + 3] = 0x7F; }},
    };
    const std::vector<std::vector<Step>> scripts = {
        {},
        {{1000, -1}, {0, 4 * kFrame + 10}, {3000, -1}, {0, 2 * kFrame - 5}, {2 * kFrame, -1}},
        {{0, 6 * kFrame}, {kFrame, -1}, {0, 10}},
    };
    for (const Damage& damage : damages) {
        Bytes file = s.file;
        damage.apply(&file);
        for (size_t i = 0; i < scripts.size(); ++i)
            for (int chunk : {1000, 100000}) {
                const std::string one = Transcript(file, 1, scripts[i], true, chunk);
                for (int threads : {2, 8})
                    EXPECT_EQ(Transcript(file, threads, scripts[i], true, chunk), one)
                        << damage.what << ", script " << i << ", chunks of " << chunk << ", " << threads
                        << " threads";
            }
    }
}

// Reads that fail at each call in turn: nothing hangs, and every block a call delivers is
// either the right PCM or the silence of a frame whose damage a call has reported (this call
// or an earlier one): no wrong audio passes as good.
TEST(ParallelDecode, StreamFailingAtEachCall) {
    const Sample& s = EightFrames();
    const int align = 4, chunk = 50000;
    encodertest::TestIO probe;
    probe.data = s.file;
    Transcript(&probe, 3, {}, true, chunk);
    ASSERT_GT(probe.calls, 10);
    const Bytes silence(size_t(kFrame) * align, 0);
    for (int threads : {1, 3}) {
        for (int failAt = 1; failAt <= probe.calls + 1; ++failAt) {
            encodertest::TestIO io;
            io.data = s.file;
            io.failAt = failAt;
            int error = 0;
            std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, &error, threads));
            if (!dec) continue;
            std::vector<char> buffer(size_t(chunk) * align);
            std::vector<bool> reported(8, false);
            int64_t at = 0;  // first block of this call
            for (;;) {
                int got = 0;
                const int rc = dec->GetData(buffer.data(), chunk, &got);
                if (got <= 0) break;
                for (int64_t b = at; b < at + got;) {
                    const int frame = int(b / kFrame);
                    const int64_t end = std::min<int64_t>(at + got, int64_t(frame + 1) * kFrame);
                    if (rc != 0) reported[size_t(frame)] = true;
                    const char* part = buffer.data() + (b - at) * align;
                    const size_t bytes = size_t(end - b) * align;
                    const bool right = std::memcmp(part, s.pcm.data() + b * align, bytes) == 0;
                    const bool silent = std::memcmp(part, silence.data(), bytes) == 0;
                    EXPECT_TRUE(right || (reported[size_t(frame)] && silent))
                        << "failing call " << failAt << ", " << threads << " threads, frame " << frame;
                    b = end;
                }
                at += got;
            }
        }
    }
    EXPECT_EQ(WorkerPool::LiveThreads(), 0);
}

// A worker that runs out of memory leaves its frame to the caller: the decode is exact.
TEST(ParallelDecode, WorkerAllocationFailingInTurn) {
    const Sample& s = EightFrames();
    apealloc::FailWorkerAllocationAt(0);
    const std::string one = Transcript(s.file, 1, {});
    Transcript(s.file, 3, {});
    const long counted = apealloc::WorkerAllocationsCounted();
    ASSERT_GT(counted, 0);
    for (long n = 1; n <= counted; ++n) {
        apealloc::FailWorkerAllocationAt(n);
        const std::string three = Transcript(s.file, 3, {});
        apealloc::FailWorkerAllocationAt(0);
        EXPECT_EQ(three, one) << "allocation " << n;
    }
}

TEST(ParallelDecode, DeletedWithFramesAhead) {
    const Sample& s = EightFrames();
    for (int blocks : {1, kFrame + 1, 5 * kFrame}) {
        CMemoryIO io(s.file);
        std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(&io, nullptr, 8));
        std::vector<char> buffer(size_t(blocks) * 4);
        int got = 0;
        EXPECT_EQ(dec->GetData(buffer.data(), blocks, &got), 0);
        EXPECT_EQ(got, blocks);
        EXPECT_GT(WorkerPool::LiveThreads(), 0);
        dec.reset();
        EXPECT_EQ(WorkerPool::LiveThreads(), 0);
    }
}

}  // namespace
