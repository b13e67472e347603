// The encoder driven as players drive it, through the loaded library's interface tables:
// Write buffers cut anywhere (1, 7, 4095 and 65537 bytes, random sizes), over every input
// family with the source format kept and not, give the very file one whole-buffer Write
// gives; input that ends inside a block is dropped with SND_E_ENC_FORMAT from a file
// otherwise the same; an output stream that something else moves and reads between Writes
// (as a content object reading tags does) gets the file written undisturbed. Past the 16-bit
// limit (a real input of 2^31 bytes and a little more: silence, which codes in well under a
// second, into a file of 120 kB), Finish reports the loss and leaves a valid file of the
// frames that fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "addin/interfaces/guids.h"
#include "addin/interfaces/sound_interfaces.h"
#include "host/file_stream.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "tests/e2e_encoder/addin_host.h"
#include "tests/e2e_encoder/written_file.h"
#include "tests/support/temp_files.h"
#include "tests/support/vectors.h"

namespace {

using e2e::Call;
using e2e::Query;
using e2e::Le32;
using e2e::Md5Holds;
using e2e::Release;

struct Family {
    const char* name;
    bool floating;
    WORD bits, channels;
    bool keep;
};

const Family kFamilies[] = {
    {"u8 mono", false, 8, 1, false},         {"u8 stereo", false, 8, 2, false},
    {"s16 mono", false, 16, 1, false},       {"s16 stereo", false, 16, 2, false},
    {"s24 mono", false, 24, 1, false},       {"s24 stereo", false, 24, 2, false},
    {"s32 mono", false, 32, 1, false},       {"s32 stereo", false, 32, 2, false},
    {"f64 mono", true, 64, 1, false},        {"f64 stereo", true, 64, 2, false},
    {"kept u8 stereo", false, 8, 2, true},   {"kept s16 mono", false, 16, 1, true},
    {"kept s24 stereo", false, 24, 2, true}, {"kept s32 mono", false, 32, 1, true},
    {"kept f32 stereo", true, 32, 2, true},  {"kept f64 mono", true, 64, 1, true},
    {"kept f64 stereo", true, 64, 2, true},
};

WAVEFORMATEX MakeFormat(const Family& f) {
    WAVEFORMATEX w = {};
    w.wFormatTag = f.floating ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    w.nChannels = f.channels;
    w.nSamplesPerSec = 44100;
    w.wBitsPerSample = f.bits;
    w.nBlockAlign = WORD(f.channels * f.bits / 8);
    w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
    return w;
}

uint32_t Next(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

// A tone with noise in the family's own samples: no byte pattern repeats at any period, so a
// sample shifted by a byte shows.
std::vector<uint8_t> MakeSignal(const Family& f, size_t blocks, uint32_t seed) {
    std::vector<uint8_t> out;
    const size_t samples = blocks * f.channels;
    for (size_t i = 0; i < samples; ++i) {
        const double x =
            0.5 * std::sin(double(i) * 0.011) + (double(Next(&seed) >> 8) / 16777216.0 - 0.5) * 0.4;
        if (f.floating && f.bits == 64) {
            uint8_t b[8];
            std::memcpy(b, &x, 8);
            out.insert(out.end(), b, b + 8);
        } else if (f.floating) {
            const float v = float(x);
            uint8_t b[4];
            std::memcpy(b, &v, 4);
            out.insert(out.end(), b, b + 4);
        } else {
            const int64_t max = (int64_t{1} << (f.bits - 1)) - 1;
            const int64_t v = int64_t(x * double(max));
            const uint32_t u = f.bits == 8 ? uint32_t(v + 128) : uint32_t(int32_t(v));
            for (int b = 0; b < f.bits / 8; ++b) out.push_back(uint8_t(u >> (8 * b)));
        }
    }
    return out;
}

// The blocks the header says the file holds.
uint64_t HeaderBlocks(const std::vector<uint8_t>& file) {
    if (file.size() < 76) return 0;
    const uint32_t perFrame = Le32(file, 52 + 4), last = Le32(file, 52 + 8), frames = Le32(file, 52 + 12);
    return frames == 0 ? 0 : uint64_t(frames - 1) * perFrame + last;
}

// How a run cuts the input: the size of the next Write (at most `left`).
using Cutter = std::function<size_t(size_t left)>;
// What happens to the output stream between two Writes, and before Finish.
using Mover = std::function<void(IStream* out)>;

struct Outcome {
    HRESULT open = E_FAIL, start = E_FAIL, finish = E_FAIL;
    HRESULT firstFailedWrite = S_OK;
    size_t writes = 0;
    size_t failedWrites = 0;
};

// One encoder from `creator` over `out`: Open, Start, `bytes` written as `cut` says (with
// `move` after every Write), Finish, Release.
Outcome Encode(void* creator, IStream* out, const Family& family, const uint8_t* bytes, size_t size,
               const Cutter& cut, const Mover& move = nullptr) {
    Outcome r;
    void* encoder = e2e::NewEncoder(creator);
    if (!encoder) return r;
    if (family.keep) {
        void* option = nullptr;
        EXPECT_EQ(Query(encoder, IID_IEncoderSourceFormat, &option), S_OK);
        if (option) {
            EXPECT_EQ(Call<HRESULT>(option, 3, BOOL{1}), S_OK);
            Release(option);
        }
    }
    const WAVEFORMATEX format = MakeFormat(family);
    r.open = Call<HRESULT>(encoder, 8, out, &format);
    if (r.open == S_OK) r.start = Call<HRESULT>(encoder, 4);
    if (r.start == S_OK) {
        hostkit::MediaBuffer* buffer = nullptr;
        DWORD capacity = 0;
        for (size_t at = 0; at < size;) {
            const size_t n = cut(size - at);
            if (!buffer || capacity < n) {
                if (buffer) buffer->Release();
                capacity = DWORD(n);
                buffer = hostkit::MediaBuffer::Create(capacity);
            }
            std::memcpy(buffer->bytes(), bytes + at, n);
            buffer->set_length(DWORD(n));
            const HRESULT hr = Call<HRESULT>(encoder, 6, static_cast<IMediaBuffer*>(buffer), DWORD{0});
            ++r.writes;
            if (hr != S_OK) {
                if (r.failedWrites++ == 0) r.firstFailedWrite = hr;
            }
            if (move) move(out);
            at += n;
        }
        if (buffer) buffer->Release();
        r.finish = Call<HRESULT>(encoder, 5);
    }
    EXPECT_EQ(Release(encoder), 0u);
    return r;
}

// The add-in's thread count for encoders opened from now on, put back at the end.
class ThreadCount {
public:
    ThreadCount(e2e::LoadedAddIn& host, DWORD threads) {
        addIn_ = host.AddIn();
        if (addIn_ && Query(addIn_, IID_IAPEThreads, &threads_) == S_OK) {
            Call<HRESULT>(threads_, 4, &saved_);
            EXPECT_EQ(Call<HRESULT>(threads_, 3, threads), S_OK);
        }
    }
    ~ThreadCount() {
        if (threads_) {
            Call<HRESULT>(threads_, 3, saved_);
            Release(threads_);
        }
        if (addIn_) Release(addIn_);
    }

private:
    void* addIn_ = nullptr;
    void* threads_ = nullptr;
    DWORD saved_ = 0;
};

class PlayerWrites : public e2e::CreatorsTest {
protected:
    void SetUp() override {
        e2e::CreatorsTest::SetUp();
        const EncoderConfig fast = {CONFIG_LIST, 0, 0};
        ASSERT_EQ(Call<HRESULT>(encoderCreator_, 7, &fast), S_OK);
    }
    // The file one whole-buffer Write gives.
    std::vector<uint8_t> Reference(const Family& f, const std::vector<uint8_t>& input) {
        hostkit::MemoryStream* out = hostkit::MemoryStream::Create({});
        const Outcome r =
            Encode(encoderCreator_, out, f, input.data(), input.size(), [](size_t left) { return left; });
        EXPECT_EQ(r.finish, S_OK);
        EXPECT_EQ(r.failedWrites, 0u);
        std::vector<uint8_t> file = out->data();
        EXPECT_EQ(out->Release(), 0u);
        return file;
    }
};

// Every family, every cut: the same bytes as the whole-buffer Write, every call S_OK. With
// 1 to block-1 bytes more (written 7 at a time), Finish answers SND_E_ENC_FORMAT and the file
// is still that same one: everything whole, nothing of the partial block.
TEST_F(PlayerWrites, EveryFamilyGivesTheSameFileWhateverTheBufferSizes) {
    for (const DWORD threads : {DWORD{1}, DWORD{3}}) {
        ThreadCount count(host_, threads);
        uint32_t seed = 12345 + threads;
        for (const Family& f : kFamilies) {
            SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(threads) + " threads");
            const size_t blocks = 73728 + 1000 + Next(&seed) % 1000;  // two frames at the fast level
            const std::vector<uint8_t> input = MakeSignal(f, blocks, Next(&seed));
            const std::vector<uint8_t> reference = Reference(f, input);
            ASSERT_EQ(HeaderBlocks(reference), blocks);

            struct Cut {
                std::string name;
                Cutter cut;
            };
            uint32_t random = Next(&seed);
            const std::vector<Cut> cuts = {
                {"1", [](size_t) { return size_t(1); }},
                {"7", [](size_t left) { return std::min<size_t>(7, left); }},
                {"4095", [](size_t left) { return std::min<size_t>(4095, left); }},
                {"65537", [](size_t left) { return std::min<size_t>(65537, left); }},
                {"random",
                 [&random](size_t left) {
                     // Mostly short, now and then long, 1 byte included.
                     const uint32_t r = Next(&random);
                     const size_t n = (r >> 28) == 0 ? 1 + (r >> 8) % 200000 : 1 + (r >> 8) % 5000;
                     return std::min(n, left);
                 }},
            };
            for (const Cut& c : cuts) {
                SCOPED_TRACE("writes of " + c.name + " bytes");
                hostkit::MemoryStream* out = hostkit::MemoryStream::Create({});
                const Outcome r = Encode(encoderCreator_, out, f, input.data(), input.size(), c.cut);
                EXPECT_EQ(r.failedWrites, 0u) << std::hex << r.firstFailedWrite;
                EXPECT_EQ(r.finish, S_OK);
                EXPECT_TRUE(out->data() == reference)
                    << out->data().size() << " bytes against " << reference.size();
                EXPECT_EQ(out->Release(), 0u);
            }

            const size_t blockBytes = size_t(f.channels) * f.bits / 8;
            if (blockBytes == 1) continue;  // no partial block
            std::vector<uint8_t> longer = input;
            const size_t extra = 1 + Next(&seed) % (blockBytes - 1);
            for (size_t i = 0; i < extra; ++i) longer.push_back(uint8_t(Next(&seed)));
            hostkit::MemoryStream* out = hostkit::MemoryStream::Create({});
            const Outcome r = Encode(encoderCreator_, out, f, longer.data(), longer.size(),
                                     [](size_t left) { return std::min<size_t>(7, left); });
            EXPECT_EQ(r.failedWrites, 0u);
            EXPECT_EQ(r.finish, SND_E_ENC_FORMAT) << extra << " bytes past the last block";
            EXPECT_TRUE(out->data() == reference) << "the file of the whole blocks";
            EXPECT_EQ(out->Release(), 0u);
        }
    }
}

// The host's own file stream, moved between every Write and before Finish: its head read (as
// a tag reader does), its tail read, or left in the middle. The file is the undisturbed one.
TEST_F(PlayerWrites, OutputStreamMovedBetweenWritesGetsTheUndisturbedFile) {
    testsupport::TempDir dir;
    const Family families[] = {kFamilies[3], kFamilies[5], kFamilies[9], kFamilies[16]};
    for (const DWORD threads : {DWORD{1}, DWORD{3}}) {
        ThreadCount count(host_, threads);
        for (const Family& f : families) {
            SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(threads) + " threads");
            const std::vector<uint8_t> input = MakeSignal(f, 2 * 73728 + 777, 99);
            const std::vector<uint8_t> reference = Reference(f, input);
            const std::string path = dir.File("moved.ape");
            IStream* out = nullptr;
            ASSERT_EQ(hostkit::CreateFileStream(path, hostkit::FileMode::Create, &out), S_OK);
            int k = 0;
            const Mover move = [&k](IStream* s) {
                LARGE_INTEGER to = {};
                uint8_t scratch[128];
                ULONG got = 0;
                switch (k++ % 3) {
                    case 0:
                        s->Seek(to, STREAM_SEEK_SET, nullptr);
                        s->Read(scratch, 32, &got);
                        break;
                    case 1:
                        to.QuadPart = -128;
                        s->Seek(to, STREAM_SEEK_END, nullptr);
                        s->Read(scratch, sizeof scratch, &got);
                        break;
                    default:
                        to.QuadPart = 1000;
                        s->Seek(to, STREAM_SEEK_SET, nullptr);
                        break;
                }
            };
            const Outcome r = Encode(
                encoderCreator_, out, f, input.data(), input.size(),
                [](size_t left) { return std::min<size_t>(4095 * 8, left); }, move);
            EXPECT_EQ(Release(out), 0u);
            EXPECT_EQ(r.failedWrites, 0u);
            EXPECT_EQ(r.finish, S_OK);
            std::vector<uint8_t> file;
            ASSERT_TRUE(testsupport::ReadFile(path, &file));
            EXPECT_TRUE(file == reference) << file.size() << " bytes against " << reference.size();
        }
    }
}

// 16-bit stereo silence past 2^31 bytes: the Writes past the 2^31 - 1 bytes the seek table
// was sized for fail, Finish answers E_FAIL, and the file on disk is complete with every frame
// that fit: header, seek table and MD5 written, its duration the frames', its end decoding.
TEST_F(PlayerWrites, FinishPastTheSixteenBitLimitLeavesAValidFile) {
    ThreadCount count(host_, 4);
    testsupport::TempDir dir;
    const std::string path = dir.File("long.ape");
    const Family f = kFamilies[3];
    // The blocks of 2^31 - 1 bytes, in the frames the seek table holds (the last one short).
    const uint64_t blocks = 2147483647 / 4;
    const uint64_t frames = (blocks + 73728 - 1) / 73728;
    const uint64_t input = (uint64_t(1) << 31) + (uint64_t(1) << 20);
    std::vector<uint8_t> silence(1 << 20, 0);
    {
        IStream* out = nullptr;
        ASSERT_EQ(hostkit::CreateFileStream(path, hostkit::FileMode::Create, &out), S_OK);
        // The host's pieces: a megabyte and an odd 65537 bytes in turn.
        uint64_t left = input;
        int k = 0;
        const Cutter cut = [&](size_t n) {
            const size_t piece = (k++ % 2) ? 65537 : silence.size();
            return std::min(piece, n);
        };
        void* encoder = e2e::NewEncoder(encoderCreator_);
        ASSERT_NE(encoder, nullptr);
        const WAVEFORMATEX format = MakeFormat(f);
        ASSERT_EQ(Call<HRESULT>(encoder, 8, out, &format), S_OK);
        ASSERT_EQ(Call<HRESULT>(encoder, 4), S_OK);
        hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(DWORD(silence.size()));
        std::memset(buffer->bytes(), 0, silence.size());
        uint64_t written = 0;
        size_t failed = 0;
        while (left > 0) {
            const size_t n = cut(size_t(std::min<uint64_t>(left, silence.size())));
            buffer->set_length(DWORD(n));
            const HRESULT hr = Call<HRESULT>(encoder, 6, static_cast<IMediaBuffer*>(buffer), DWORD{0});
            if (written + n <= blocks * 4) {
                ASSERT_EQ(hr, S_OK) << "at byte " << written;
            } else {
                EXPECT_EQ(hr, E_FAIL) << "at byte " << written;
                ++failed;
            }
            written += n;
            left -= n;
        }
        EXPECT_GT(failed, 0u);
        buffer->Release();
        EXPECT_EQ(Call<HRESULT>(encoder, 5), E_FAIL) << "the input past the limit is lost";
        EXPECT_EQ(Release(encoder), 0u);
        EXPECT_EQ(Release(out), 0u);
    }
    std::vector<uint8_t> file;
    ASSERT_TRUE(testsupport::ReadFile(path, &file));
    EXPECT_EQ(Le32(file, 52 + 12), frames) << "total frames";
    EXPECT_EQ(HeaderBlocks(file), blocks);
    EXPECT_EQ(Le32(file, 16), frames * 4) << "seek table bytes";
    for (uint64_t i = 1; i < frames; ++i)
        ASSERT_GT(Le32(file, 76 + 4 * i), Le32(file, 76 + 4 * (i - 1))) << "seek entry " << i;
    EXPECT_TRUE(Md5Holds(file));

    // The reader: the frames' duration, and the last seconds after a seek decode to silence.
    IStream* in = nullptr;
    ASSERT_EQ(hostkit::CreateFileStream(path, hostkit::FileMode::Read, &in), S_OK);
    void* reader = nullptr;
    ASSERT_EQ(Call<HRESULT>(readerCreator_, 3, &reader), S_OK);
    ASSERT_EQ(Call<HRESULT>(reader, 3, in, DWORD{1}), S_OK);
    LONG ms = 0;
    ASSERT_EQ(Call<HRESULT>(reader, 5, &ms), S_OK);
    EXPECT_EQ(ms, LONG((blocks * 2000 + 44100) / (2 * 44100)));
    LONG to = ms - 3000;
    ASSERT_EQ(Call<HRESULT>(reader, 15, &to), S_OK);
    hostkit::MediaBuffer* pcm = hostkit::MediaBuffer::Create(1 << 20);
    uint64_t tail = 0;
    for (;;) {
        pcm->set_length(0);
        const HRESULT hr = Call<HRESULT>(reader, 14, static_cast<IMediaBuffer*>(pcm));
        ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        const std::vector<uint8_t> got = pcm->Contents();
        for (uint8_t b : got) ASSERT_EQ(b, 0);
        tail += got.size();
        if (hr == S_FALSE || got.empty()) break;
    }
    pcm->Release();
    const uint64_t from = (uint64_t(ms - 3000) * 44100 + 500) / 1000;
    EXPECT_EQ(tail, (blocks - from) * 4);
    Release(reader);
    EXPECT_EQ(Release(in), 0u);
}

}  // namespace
