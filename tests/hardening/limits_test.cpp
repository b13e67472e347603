// Files at the limits of the format's fields, served by streams that make them up as they are
// read (nothing of their size is ever stored):
//  - a header claiming the largest counts it may (a seek table as long as the stream says it
//    is, as many frames as the table holds, the longest frames) in a stream whose size is
//    claimed but whose bytes end after the header: the open fails quickly with a result code,
//    and no allocation of the codec is larger than what the stream really delivered allows;
//  - the longest audio the 32-bit fields describe (3 h 22 min of 16-bit stereo, one real
//    frame repeated with its seek table), also behind a stream longer than 4 GiB: the reader
//    reports the true duration, decodes the first, a middle and the last frames exactly, and
//    reads no more of the stream than the frames it decodes;
//  - a file made large by its seek table or stored WAV header alone: peak memory stays bounded
//    by the audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "addin/base/module_state.h"
#include "codec/ape_sdk.h"
#include "codec/base/alloc.h"
#include "codec_io/memory_io.h"
#include "host/media_buffer.h"
#include "host/stream_base.h"
#include "reader/ape_reader.h"
#include "tests/hardening/hardening_support.h"

namespace {

constexpr DWORD kDecode = 1;
constexpr DWORD kInfoOnly = 0;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A read-only host stream made up as it is read: `head` bytes at the start, then a repeated
// `unit` for `units` times, then zeros up to `size` (which Stat reports) or, without
// `zeros`, nothing: reads end there. Counts what it delivers.
class SynthStream : public hostkit::StreamBase {
public:
    SynthStream(std::vector<uint8_t> head, std::vector<uint8_t> unit, uint64_t units, uint64_t size,
                bool zeros)
        : head_(std::move(head)), unit_(std::move(unit)), units_(units), size_(size), zeros_(zeros) {}

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG bytes, ULONG* bytesRead) override {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        ULONG done = 0;
        while (done < bytes && position_ < size_) {
            const uint64_t end = head_.size() + unit_.size() * units_;
            size_t n = 0;
            if (position_ < head_.size()) {
                n = std::min<uint64_t>(bytes - done, head_.size() - position_);
                std::memcpy(out + done, head_.data() + position_, n);
            } else if (position_ < end && !unit_.empty()) {
                const uint64_t in = (position_ - head_.size()) % unit_.size();
                n = std::min<uint64_t>(bytes - done, unit_.size() - in);
                std::memcpy(out + done, unit_.data() + in, n);
            } else if (zeros_) {
                n = std::min<uint64_t>(bytes - done, size_ - position_);
                std::memset(out + done, 0, n);
            } else {
                break;
            }
            done += ULONG(n);
            position_ += n;
        }
        delivered_ += done;
        if (bytesRead) *bytesRead = done;
        return done == bytes ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
        if (written) *written = 0;
        return E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        const int64_t base = origin == STREAM_SEEK_SET   ? 0
                             : origin == STREAM_SEEK_CUR ? int64_t(position_)
                                                         : int64_t(size_);
        const int64_t to = base + move.QuadPart;
        if (to < 0) return STG_E_INVALIDFUNCTION;
        position_ = uint64_t(to);
        if (newPosition) newPosition->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        std::memset(stat, 0, sizeof(*stat));
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = size_;
        return S_OK;
    }

    uint64_t delivered() const { return delivered_; }

private:
    ~SynthStream() override = default;
    std::vector<uint8_t> head_, unit_;
    uint64_t units_, size_;
    bool zeros_;
    uint64_t position_ = 0, delivered_ = 0;
};

// One real file of a single frame: its header part (up to the frame) and the frame.
struct OneFrame {
    std::vector<uint8_t> head, frame;
    uint32_t descriptorBytes = 0, headerBytes = 0;
};

OneFrame MakeOneFrame(const std::vector<uint8_t>& pcm, int channels, int level) {
    const std::vector<uint8_t> file = hardening::Compress16(pcm, channels, level);
    OneFrame f;
    if (file.size() < 76 || std::memcmp(file.data(), "MAC ", 4) != 0) return f;
    f.descriptorBytes = Le32(&file[8]);
    f.headerBytes = Le32(&file[12]);
    const uint32_t first = Le32(&file[f.descriptorBytes + f.headerBytes]);  // seek entry 0
    f.head.assign(file.begin(), file.begin() + first);
    f.frame.assign(file.begin() + first, file.end());
    return f;
}

// The head of a file of `frames` copies of the frame, with its seek table.
std::vector<uint8_t> HeadFor(const OneFrame& one, uint32_t frames, uint32_t finalBlocks) {
    const uint32_t tableAt = one.descriptorBytes + one.headerBytes;
    const uint32_t oldTable = Le32(&one.head[16]);
    const uint32_t dataStart = uint32_t(one.head.size()) - oldTable + frames * 4;
    std::vector<uint8_t> head(one.head.begin(), one.head.begin() + tableAt);
    Put32(&head[16], frames * 4);
    const uint64_t frameData = uint64_t(one.frame.size()) * frames;
    Put32(&head[24], uint32_t(frameData));
    Put32(&head[28], uint32_t(frameData >> 32));
    Put32(&head[one.descriptorBytes + 8], finalBlocks);
    Put32(&head[one.descriptorBytes + 12], frames);
    for (uint32_t i = 0; i < frames; ++i) {
        uint8_t e[4];
        Put32(e, dataStart + i * uint32_t(one.frame.size()));
        head.insert(head.end(), e, e + 4);
    }
    head.insert(head.end(), one.head.begin() + tableAt + oldTable, one.head.end());  // stored header data
    return head;
}

class Limits : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Module().createStdContent;
        Module().createStdContent = nullptr;
        apealloc::FailAllocationAt(0);
    }
    void TearDown() override { Module().createStdContent = saved_; }
    CreateStdContentFn saved_ = nullptr;
};

TEST_F(Limits, HeaderClaimingTheLargestCountsInAStreamThatEndsEarly) {
    const OneFrame one = MakeOneFrame(hardening::Signal16(4000, 2, 1), 2, 2000);
    ASSERT_FALSE(one.frame.empty());
    struct Claim {
        const char* what;
        uint64_t streamSize;
    };
    // Stat's size: the largest a 32-bit CIO sees, and one past 4 GiB whose low bits are that.
    const Claim claims[] = {{"2 GiB - 1", 0x7FFFFFFFull}, {"6 GiB - 1", 0x17FFFFFFFull}};
    const uint32_t frames = 0x7FFFFFFFu / (1179648u * 4);  // the decoded size within 31 bits
    for (const Claim& c : claims) {
        for (bool storedHeader : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (storedHeader ? ", stored header" : ", seek table"));
            const uint32_t seen = uint32_t(c.streamSize) & 0x7FFFFFFFu;
            // The longest frames, as many as allowed, and a seek table or a stored WAV header that
            // fills the rest of the claimed stream.
            std::vector<uint8_t> head(one.head.begin(),
                                      one.head.begin() + one.descriptorBytes + one.headerBytes);
            const uint32_t rest = (seen - uint32_t(head.size())) & ~3u;
            Put32(&head[16], storedHeader ? frames * 4 : rest);
            Put32(&head[20], storedHeader ? rest - frames * 4 : 0);
            head[one.descriptorBytes + 2] = storedHeader ? 0 : 32;  // format flags: header stored or not
            head[one.descriptorBytes + 3] = 0;
            Put32(&head[one.descriptorBytes + 4], 1179648);  // blocks per frame
            Put32(&head[one.descriptorBytes + 8], 1179648);  // final frame blocks
            Put32(&head[one.descriptorBytes + 12], frames);
            head.resize(head.size() + 4096, 0);  // then the stream's bytes end
            for (DWORD mode : {kDecode, kInfoOnly}) {
                apealloc::FailAllocationAt(0);
                SynthStream* stream = new SynthStream(head, {}, 0, c.streamSize, false);
                ISoundReader* reader = nullptr;
                ASSERT_EQ(CreateAPEReader(&reader), S_OK);
                const auto start = std::chrono::steady_clock::now();
                const HRESULT hr = reader->Open(stream, mode);
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                EXPECT_EQ(hr, mode == kDecode ? SND_E_DEC_CREATE : SND_E_DEC_INFO);
                // The table cannot be longer than what arrived: nothing near the claimed size is asked for.
                EXPECT_LE(apealloc::LargestAllocation(), size_t(4) * stream->delivered() + (1u << 20));
                EXPECT_LT(seconds, 5.0);
                EXPECT_EQ(reader->Release(), 0u);
                EXPECT_EQ(stream->Release(), 0u);
            }
        }
    }
}

// Whether two copies of `one` (of `blocks` blocks of `pcm`) placed back to back decode to the
// PCM twice: true when the frame's bytes end exactly where its codes end.
bool CopiesFollowEachOther(const OneFrame& one, const std::vector<uint8_t>& pcm, int blocks) {
    const std::vector<uint8_t> head = HeadFor(one, 2, uint32_t(blocks));
    SynthStream* stream = new SynthStream(head, one.frame, 2, head.size() + 2 * one.frame.size(), false);
    ISoundReader* reader = nullptr;
    bool same = CreateAPEReader(&reader, 1) == S_OK && reader->Open(stream, kDecode) == S_OK;
    hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(DWORD(pcm.size()));
    for (int copy = 0; copy < 2 && same; ++copy) {
        buffer->set_length(0);
        same = reader->Read(buffer) == S_OK && buffer->Contents() == pcm;
    }
    buffer->Release();
    if (reader) reader->Release();
    stream->Release();
    return same;
}

TEST_F(Limits, LongestAudioTheFieldsDescribe) {
    constexpr int kBlocks = 73728;  // one frame of the fast level
    // Frames are read back to back: the copies must follow each other without the padding the
    // encoder puts after a file's last frame, and in whole words so that every copy is read
    // alike. A frame whose codes end on a word boundary gets one padding word: the signal is
    // the first whose frame does.
    std::vector<uint8_t> pcm;
    OneFrame one;
    for (uint32_t seed = 11; seed < 60; ++seed) {
        pcm = hardening::Signal16(kBlocks, 2, seed);
        one = MakeOneFrame(pcm, 2, 1000);
        ASSERT_GT(one.frame.size(), 4u);
        one.frame.resize(one.frame.size() - 4);
        if (CopiesFollowEachOther(one, pcm, kBlocks)) break;
        one.frame.clear();
    }
    ASSERT_FALSE(one.frame.empty()) << "no signal whose frame ends on a word boundary";
    // As many frames as keep the decoded size (blocks x 4 bytes) within 31 bits.
    const uint32_t frames = uint32_t(0x7FFFFFFFull / (uint64_t(kBlocks) * 4));
    const uint64_t totalBlocks = uint64_t(frames) * kBlocks;
    const std::vector<uint8_t> head = HeadFor(one, frames, kBlocks);
    const uint64_t fileBytes = head.size() + uint64_t(one.frame.size()) * frames;
    const LONG expectedMs = LONG((totalBlocks * 4 * 1000 + 176400 / 2) / 176400);  // rounded
    const LONG truncatedMs = LONG(totalBlocks * 1000 / 44100);
    std::printf("%u frames, %llu blocks (%.2f hours), %llu-byte file\n", frames,
                (unsigned long long)totalBlocks, double(totalBlocks) / 44100 / 3600,
                (unsigned long long)fileBytes);
    struct Case {
        const char* what;
        uint64_t streamSize;
    };
    // The stream exactly the file, and the file followed by 4 GiB of zeros (a 64-bit length
    // whose low 32 bits are the file's).
    const Case cases[] = {{"the file", fileBytes}, {"the file and 4 GiB more", fileBytes + (1ull << 32)}};
    for (const Case& c : cases)
        for (DWORD threads : {1u, 4u}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(testing::Message() << threads << " threads");
            for (DWORD mode : {kInfoOnly, kDecode}) {
                apealloc::FailAllocationAt(0);
                SynthStream* stream = new SynthStream(head, one.frame, frames, c.streamSize, true);
                ISoundReader* reader = nullptr;
                ASSERT_EQ(CreateAPEReader(&reader, int(threads)), S_OK);
                ASSERT_EQ(reader->Open(stream, mode), S_OK);
                LONG duration = 0;
                reader->GetDuration(&duration);
                EXPECT_EQ(duration, mode == kDecode ? expectedMs : truncatedMs);
                if (mode == kDecode) {
                    hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(4 * 30000);
                    // Reads from `block` until `reads` buffers or the end; each must be the frame's PCM.
                    auto readFrom = [&](uint64_t block, int reads) {
                        for (int i = 0; i < reads; ++i) {
                            buffer->set_length(0);
                            const HRESULT hr = reader->Read(buffer);
                            if (block == totalBlocks) {
                                EXPECT_EQ(hr, S_FALSE);
                                return;
                            }
                            ASSERT_EQ(hr, S_OK) << "at block " << block;
                            for (DWORD b = 0; b < buffer->length() / 4; ++b, ++block) {
                                const size_t in = size_t(block % kBlocks) * 4;
                                ASSERT_EQ(std::memcmp(buffer->bytes() + 4 * b, &pcm[in], 4), 0)
                                    << "block " << block;
                            }
                        }
                    };
                    readFrom(0, 4);
                    for (LONG ms : {LONG(expectedMs / 2), LONG(expectedMs - 2000)}) {
                        EXPECT_EQ(reader->Seek(&ms), S_OK);
                        const uint64_t block = (uint64_t(ms) * 44100 + 500) / 1000;
                        readFrom(block, ms == expectedMs / 2 ? 3 : 1000);
                    }
                    EXPECT_TRUE(buffer->GuardIntact());
                    buffer->Release();
                    // What was read: the head, and the frames decoded (a window of look-ahead each);
                    // with decode-ahead, up to threads + 2 frames more after each of the three
                    // positions read from.
                    const size_t ahead = threads > 1 ? 3 * (threads + 2) : 0;
                    EXPECT_LE(stream->delivered(), head.size() + (10 + ahead) * (one.frame.size() + 65536));
                }
                EXPECT_LE(apealloc::LargestAllocation(), size_t(8) << 20);
                EXPECT_EQ(reader->Release(), 0u);
                EXPECT_EQ(stream->Release(), 0u);
            }
        }

}

}  // namespace

// A host stream of `head`, then `gap` zero bytes, then `tail`: a large file of which only the
// ends are stored.
class GapStream : public hostkit::StreamBase {
public:
    GapStream(std::vector<uint8_t> head, uint64_t gap, std::vector<uint8_t> tail)
        : head_(std::move(head)), tail_(std::move(tail)), gap_(gap) {}

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG bytes, ULONG* bytesRead) override {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        const uint64_t size = Size();
        ULONG done = 0;
        while (done < bytes && position_ < size) {
            const uint64_t tailAt = head_.size() + gap_;
            uint64_t n = 0;
            if (position_ < head_.size()) {
                n = std::min<uint64_t>(bytes - done, head_.size() - position_);
                std::memcpy(out + done, head_.data() + position_, size_t(n));
            } else if (position_ < tailAt) {
                n = std::min<uint64_t>(bytes - done, tailAt - position_);
                std::memset(out + done, 0, size_t(n));
            } else {
                n = std::min<uint64_t>(bytes - done, size - position_);
                std::memcpy(out + done, tail_.data() + (position_ - tailAt), size_t(n));
            }
            done += ULONG(n);
            position_ += n;
        }
        if (bytesRead) *bytesRead = done;
        return done == bytes ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
        if (written) *written = 0;
        return E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        const int64_t base = origin == STREAM_SEEK_SET   ? 0
                             : origin == STREAM_SEEK_CUR ? int64_t(position_)
                                                         : int64_t(Size());
        const int64_t to = base + move.QuadPart;
        if (to < 0) return STG_E_INVALIDFUNCTION;
        position_ = uint64_t(to);
        if (newPosition) newPosition->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        std::memset(stat, 0, sizeof(*stat));
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = Size();
        return S_OK;
    }

private:
    ~GapStream() override = default;
    uint64_t Size() const { return head_.size() + gap_ + tail_.size(); }
    std::vector<uint8_t> head_, tail_;
    uint64_t gap_;
    uint64_t position_ = 0;
};

#ifndef _WIN32
// Runs `job` in a child process; the growth of the child's peak resident memory in MiB
// (255: the job itself failed), or -1 when the child did not end normally.
template <typename Job>
int PeakGrowthMiB(Job job) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const bool ok = job();
        getrusage(RUSAGE_SELF, &after);
        const long mib = (after.ru_maxrss - before.ru_maxrss) / 1024;  // ru_maxrss: KiB
        _exit(!ok ? 255 : mib > 254 ? 254 : int(mib));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
#endif

// A hostile file of 512 MiB that is almost all seek table (entries no frame uses) or stored
// WAV header: the reader in both modes, and so the codec's header analysis and decoder, stay
// within 64 MiB of peak memory beyond the audio's own buffers, whatever the file's size.
TEST_F(Limits, MemoryBoundedByTheAudioNotByTheHeader) {
#ifdef _WIN32
    GTEST_SKIP() << "peak memory is measured in a child process (POSIX)";
#else
    constexpr uint32_t kGap = 512u << 20;
    constexpr int kBlocks = 20000;
    const OneFrame one = MakeOneFrame(hardening::Signal16(kBlocks, 2, 5), 2, 2000);
    ASSERT_FALSE(one.frame.empty());
    const uint32_t tableAt = one.descriptorBytes + one.headerBytes;
    const uint32_t storedBytes = Le32(&one.head[20]);
    ASSERT_EQ(one.head.size(), tableAt + 4 + storedBytes) << "one seek entry, then the stored header";
    struct Case {
        const char* what;
        bool inTable;  // the gap lies in the seek table, else in the stored WAV header
        HRESULT decode, info;
    } cases[] = {
        {"seek table", true, S_OK, S_OK},
        {"stored WAV header", false, SND_E_DEC_CREATE, SND_E_DEC_INFO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Descriptor, header and the frame's seek entry; the gap; the stored header and the frame
        // (the stored header's bytes go before the gap when the gap extends it).
        std::vector<uint8_t> head(one.head.begin(), one.head.begin() + tableAt + 4);
        std::vector<uint8_t> tail(one.head.begin() + tableAt + 4, one.head.end());
        if (c.inTable) {
            Put32(&head[16], 4 + kGap);
        } else {
            head.insert(head.end(), tail.begin(), tail.end());
            tail.clear();
            Put32(&head[20], storedBytes + kGap);
            head[one.descriptorBytes + 2] &= uint8_t(~MAC_FORMAT_FLAG_CREATE_WAV_HEADER);  // it is stored
        }
        Put32(&head[tableAt], tableAt + 4 + storedBytes + kGap);  // where the frame now starts
        tail.insert(tail.end(), one.frame.begin(), one.frame.end());
        for (DWORD mode : {kDecode, kInfoOnly}) {
            const HRESULT expected = mode == kDecode ? c.decode : c.info;
            const int growth = PeakGrowthMiB([&] {
                GapStream* stream = new GapStream(head, kGap, tail);
                ISoundReader* reader = nullptr;
                if (CreateAPEReader(&reader) != S_OK) return false;
                bool ok = reader->Open(stream, mode) == expected;
                if (ok && mode == kDecode && expected == S_OK) {
                    hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(4096);
                    size_t bytes = 0;
                    while (reader->Read(buffer) == S_OK) bytes += buffer->length();
                    ok = bytes == size_t(kBlocks) * 4;
                    buffer->Release();
                }
                return reader->Release() == 0 && stream->Release() == 0 && ok;
            });
            std::printf("%s, %s: peak memory grew by %d MiB\n", c.what, mode == kDecode ? "decode" : "info",
                        growth);
            ASSERT_GE(growth, 0);
            EXPECT_NE(growth, 255) << "the reader did not give the expected results";
            EXPECT_LT(growth, 64 + 4)
                << "64 MiB beyond the audio's buffers (a frame of PCM, the media buffer)";
        }
    }
#endif
}
