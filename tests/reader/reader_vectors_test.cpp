// The reader on the real codec: every reference vector opens in both modes with what its
// header implies and decodes through Read to its PCM digest, with the recommended buffer and
// with awkward ones; Seek lands on the block that the time gives, sample-exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "host/file_stream.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "reader/ape_reader.h"
#include "tests/reader/reader_support.h"
#include "tests/support/temp_files.h"

using reader_test::CodecNameOf;
using reader_test::FormatOf;
using reader_test::Md5Of;
using reader_test::ReadAll;
using testsupport::VectorEntry;

namespace {

constexpr DWORD kDecode = 1;
constexpr DWORD kInfoOnly = 0;

std::string ExpectedCodecName(int version) {
    char text[64];
    if (version % 10 == 0)
        std::snprintf(text, sizeof text, "APE|Monkey's Audio %d.%02d", version / 10 / 100,
                      version / 10 % 100);
    else
        std::snprintf(text, sizeof text, "APE|Monkey's Audio %d.%03d", version / 1000, version % 1000);
    return text;
}

// A reader opened on a host file stream, with the in-process content object; released, with
// the host-side checks, at the end.
class OpenedReader {
public:
    OpenedReader(const std::string& path, DWORD mode) {
        EXPECT_EQ(hostkit::CreateFileStream(path, hostkit::FileMode::Read, &stream_), S_OK) << path;
        EXPECT_EQ(CreateAPEReader(&reader_), S_OK);
        if (stream_ && reader_) result_ = reader_->Open(stream_, mode);
    }
    ~OpenedReader() {
        if (reader_) {
            EXPECT_EQ(reader_->Release(), 0u);
        }
        if (stream_) {
            EXPECT_EQ(stream_->Release(), 0u);  // nothing else holds it
        }
    }
    ISoundReader* operator->() const { return reader_; }
    ISoundReader* get() const { return reader_; }
    HRESULT result() const { return result_; }

private:
    IStream* stream_ = nullptr;
    ISoundReader* reader_ = nullptr;
    HRESULT result_ = E_FAIL;
};

class ReaderVectors : public reader_test::RecordingContentTest {};

// A file without write permission for anyone (what the add-in reads as read-only).
bool IsReadOnly(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (fs::status(path).permissions() & write) == fs::perms::none;
}

// The stream flags follow the file's own mode: a read-only copy and a writable copy of one
// vector, made here, report SEEKABLE and SEEKABLE | WRITABLE in both modes.
TEST_F(ReaderVectors, StreamFlagsSayWhetherTheFileIsWritable) {
    REQUIRE_VECTORS("");
    const std::vector<VectorEntry> vectors = reader_test::DecodableVectors();
    ASSERT_FALSE(vectors.empty());
    testsupport::TempDir dir;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(testsupport::ReadFile(vectors[0].path, &bytes));
    for (const bool readOnly : {true, false}) {
        const std::string copy = dir.File(readOnly ? "read-only.ape" : "writable.ape");
        ASSERT_TRUE(testsupport::WriteFile(copy, bytes));
        ASSERT_TRUE(testsupport::SetReadOnly(copy, readOnly));
        ASSERT_EQ(IsReadOnly(copy), readOnly);
        for (const DWORD mode : {kDecode, kInfoOnly}) {
            OpenedReader r(copy, mode);
            ASSERT_EQ(r.result(), S_OK);
            DWORD flags = 0;
            EXPECT_EQ(r->GetStreamFlags(&flags), S_OK);
            EXPECT_EQ(flags, readOnly ? STREAMFLAG_SEEKABLE : STREAMFLAG_SEEKABLE | STREAMFLAG_WRITABLE)
                << (readOnly ? "read-only" : "writable") << " copy, mode " << mode;
        }
    }
}

TEST_F(ReaderVectors, BothModesReportWhatTheHeaderImplies) {
    REQUIRE_VECTORS("");
    for (const VectorEntry& v : reader_test::DecodableVectors()) {
        SCOPED_TRACE(v.file);
        const int align = v.bits / 8 * v.channels;
        OpenedReader decode(v.path, kDecode);
        ASSERT_EQ(decode.result(), S_OK);
        OpenedReader info(v.path, kInfoOnly);
        ASSERT_EQ(info.result(), S_OK);
        for (ISoundReader* r : {decode.get(), info.get()}) {
            const WAVEFORMATEX f = FormatOf(r);
            EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
            EXPECT_EQ(f.nChannels, v.channels);
            EXPECT_EQ(f.nSamplesPerSec, static_cast<DWORD>(v.rate));
            EXPECT_EQ(f.wBitsPerSample, v.bits);
            EXPECT_EQ(f.nBlockAlign, align);
            EXPECT_EQ(f.nAvgBytesPerSec, static_cast<DWORD>(align * v.rate));
            EXPECT_EQ(f.cbSize, 0);
            DWORD size = 0;
            EXPECT_EQ(r->GetBufferSize(&size), S_OK);
            EXPECT_EQ(size, static_cast<DWORD>(align * 1024));
            EXPECT_EQ(CodecNameOf(r), ExpectedCodecName(v.file_version));
            DWORD flags = 0;
            EXPECT_EQ(r->GetStreamFlags(&flags), S_OK);
            // Writable unless the file is read-only: a copy of the vectors may be either.
            EXPECT_EQ(flags, STREAMFLAG_SEEKABLE | (IsReadOnly(v.path) ? 0u : STREAMFLAG_WRITABLE));
        }
        // Decode mode rounds the length to the nearest millisecond, information-only mode down.
        LONG ms = 0;
        EXPECT_EQ(decode->GetDuration(&ms), S_OK);
        EXPECT_EQ(ms, static_cast<LONG>((v.total_blocks * 1000 * 2 + v.rate) / (2 * v.rate)));
        EXPECT_EQ(info->GetDuration(&ms), S_OK);
        EXPECT_EQ(ms, static_cast<LONG>(v.total_blocks * 1000 / v.rate));
        // The bit rate: the file's bytes over its length, the same in both modes.
        LONG decodeRate = 0, infoRate = 0;
        EXPECT_EQ(decode->GetBitrate(&decodeRate), S_OK);
        EXPECT_EQ(info->GetBitrate(&infoRate), S_OK);
        EXPECT_EQ(decodeRate, infoRate);
        EXPECT_EQ(decodeRate % 1000, 0);
        const int64_t lengthMs = v.total_blocks * 1000 / v.rate;
        if (lengthMs > 0 && v.bytes > 0) {
            const int64_t kbps = v.bytes * 8 / lengthMs;
            EXPECT_NEAR(decodeRate / 1000, kbps, kbps / 50 + 2);
        }
    }
}

TEST_F(ReaderVectors, EveryVectorDecodesToItsDigestWithAnyBufferSize) {
    REQUIRE_VECTORS("");
    for (const VectorEntry& v : reader_test::DecodableVectors()) {
        SCOPED_TRACE(v.file);
        const DWORD align = static_cast<DWORD>(v.bits / 8 * v.channels);
        std::vector<uint8_t> straight;
        {
            OpenedReader r(v.path, kDecode);
            ASSERT_EQ(r.result(), S_OK);
            DWORD recommended = 0;
            ASSERT_EQ(r->GetBufferSize(&recommended), S_OK);
            reader_test::ReadResult out = ReadAll(r.get(), recommended, align);
            EXPECT_EQ(out.last, S_FALSE);
            EXPECT_TRUE(out.shapeOk);
            EXPECT_EQ(out.pcm.size(), static_cast<size_t>(v.total_blocks) * align);
            EXPECT_EQ(Md5Of(out.pcm), v.pcm_md5);
            // Once at the end, Read keeps answering S_FALSE.
            hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(recommended);
            EXPECT_EQ(r->Read(buffer), S_FALSE);
            buffer->Release();
            straight = std::move(out.pcm);
        }
        // A prime number of bytes (whole blocks and a remainder that is never filled), one
        // block, and less than one block, which delivers nothing. One-block reads of the long
        // files stop after their first 100000 blocks.
        const struct {
            DWORD capacity;
            size_t maxReads;
        } sizes[] = {{4099, SIZE_MAX}, {align, 100000}, {align - 1, 10}};
        for (const auto& s : sizes) {
            SCOPED_TRACE(s.capacity);
            OpenedReader r(v.path, kDecode);
            ASSERT_EQ(r.result(), S_OK);
            reader_test::ReadResult out = ReadAll(r.get(), s.capacity, align, s.maxReads);
            EXPECT_TRUE(out.shapeOk);
            if (s.capacity < align) {
                EXPECT_EQ(out.last, S_FALSE);
                EXPECT_EQ(out.reads, 0u);
                continue;
            }
            ASSERT_LE(out.pcm.size(), straight.size());
            if (out.reads < s.maxReads) {
                EXPECT_EQ(out.last, S_FALSE);
                EXPECT_EQ(Md5Of(out.pcm), v.pcm_md5);
            } else {
                EXPECT_TRUE(std::equal(out.pcm.begin(), out.pcm.end(), straight.begin()));
            }
        }
    }
}

// The files of current encoders (32-bit, float, six channels, 24-bit with the wide arithmetic):
// both modes describe the file's own format, float as IEEE float; decoding gives the digest, and
// the file no encoder wrote decodably ends at once without audio.
TEST_F(ReaderVectors, FilesOfCurrentEncodersInBothModes) {
    REQUIRE_VECTORS("modern");
    const std::vector<VectorEntry> entries = testsupport::LoadManifest("modern");
    ASSERT_FALSE(entries.empty());
    for (const VectorEntry& v : entries) {
        SCOPED_TRACE(v.file);
        const DWORD align = static_cast<DWORD>(v.bits / 8 * v.channels);
        OpenedReader decode(v.path, kDecode);
        ASSERT_EQ(decode.result(), S_OK);
        OpenedReader info(v.path, kInfoOnly);
        ASSERT_EQ(info.result(), S_OK);
        for (ISoundReader* r : {decode.get(), info.get()}) {
            const WAVEFORMATEX f = FormatOf(r);
            EXPECT_EQ(f.wFormatTag, v.Column("float") == "yes" ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
            EXPECT_EQ(f.nChannels, v.channels);
            EXPECT_EQ(f.nSamplesPerSec, static_cast<DWORD>(v.rate));
            EXPECT_EQ(f.wBitsPerSample, v.bits);
            EXPECT_EQ(f.nBlockAlign, align);
            EXPECT_EQ(f.nAvgBytesPerSec, align * static_cast<DWORD>(v.rate));
        }
        DWORD recommended = 0;
        ASSERT_EQ(decode->GetBufferSize(&recommended), S_OK);
        const reader_test::ReadResult out = ReadAll(decode.get(), recommended, align);
        EXPECT_EQ(out.last, S_FALSE);
        EXPECT_TRUE(out.shapeOk);
        if (v.pcm_md5 == "-") {
            EXPECT_TRUE(out.pcm.empty());
        } else {
            EXPECT_EQ(out.pcm.size(), static_cast<size_t>(v.total_blocks) * align);
            EXPECT_EQ(Md5Of(out.pcm), v.pcm_md5);
        }
    }
}

// Files with several frames, of each sample format and of both header generations.
const char* const kSeekFiles[] = {
    "music-s16-44100-2ch-c2000-len369640.ape",
    "music-s16-44100-2ch-c4000-len294913.ape",
    "music-s16-44100-1ch-c2000.ape",
    "legacy/v3970-music-s16-44100-2ch-c2000-len1180648.ape",
    "legacy/v3960-music-s16-44100-1ch-c2000-len884737.ape",
    "music-s24-48000-2ch-c2000.ape",
    "music-u8-22050-2ch-c2000.ape",
};

TEST_F(ReaderVectors, SeekLandsOnTheBlockOfTheTimeSampleExact) {
    REQUIRE_VECTORS("");
    std::map<std::string, VectorEntry> byName;
    for (const VectorEntry& v : testsupport::LoadManifest("")) byName[v.file] = v;
    for (const VectorEntry& v : testsupport::LoadManifest("legacy")) byName["legacy/" + v.file] = v;
    for (const char* name : kSeekFiles) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(byName.count(name));
        const VectorEntry& v = byName[name];
        const int align = v.bits / 8 * v.channels;
        const int64_t total = v.total_blocks;
        OpenedReader r(v.path, kDecode);
        ASSERT_EQ(r.result(), S_OK);
        const std::vector<uint8_t> straight = ReadAll(r.get(), 1 << 20, align).pcm;
        ASSERT_EQ(Md5Of(straight), v.pcm_md5);
        int64_t perFrame =
            v.blocks_per_frame ? v.blocks_per_frame : std::atoll(v.Column("blocks_per_frame").c_str());
        ASSERT_GT(perFrame, 0);

        // Times around every frame boundary, the first and last blocks, before the start and
        // past the end; each in a fresh order so that seeks go back as well as forward.
        std::vector<LONG> times = {0, 1, -1, -100000, INT32_MAX};
        for (int64_t edge = perFrame; edge < total; edge += perFrame) {
            const LONG ms = static_cast<LONG>(edge * 1000 / v.rate);
            for (LONG d : {-1, 0, 1, 2}) times.push_back(ms + d);
        }
        const LONG lastMs = static_cast<LONG>((total - 1) * 1000 / v.rate);
        for (LONG d : {-2, -1, 0, 1, 1000}) times.push_back(lastMs + d);
        for (size_t i = 0; i < times.size(); ++i) {
            LONG ms = times[(i * 7) % times.size()];
            int64_t block = (static_cast<int64_t>(ms) * v.rate + (ms >= 0 ? 500 : -500)) / 1000;
            block = block < 0 ? 0 : block >= total ? total - 1 : block;
            SCOPED_TRACE(ms);
            ASSERT_EQ(r->Seek(&ms), S_OK);
            // Two reads from there: the first block exactly, then on across the boundary.
            const reader_test::ReadResult out = ReadAll(r.get(), 4096 * align, align, 2);
            ASSERT_TRUE(out.shapeOk);
            const size_t expect = static_cast<size_t>(std::min<int64_t>(total - block, 2 * 4096)) * align;
            ASSERT_EQ(out.pcm.size(), expect);
            EXPECT_TRUE(std::equal(out.pcm.begin(), out.pcm.end(), straight.begin() + block * align))
                << "block " << block;
        }
        // Past the end exactly one block is left, then the end.
        LONG pastEnd = lastMs + 60000;
        ASSERT_EQ(r->Seek(&pastEnd), S_OK);
        const reader_test::ReadResult tail = ReadAll(r.get(), 4096 * align, align);
        EXPECT_EQ(tail.pcm.size(), static_cast<size_t>(align));
        EXPECT_EQ(tail.last, S_FALSE);
    }
}

// A stream still arriving: ReadWait waits for the data that another thread appends.
TEST_F(ReaderVectors, ADownloadingStreamDecodesThroughReadWait) {
    REQUIRE_VECTORS("");
    for (const VectorEntry& v : testsupport::LoadManifest("")) {
        if (v.file != "music-s16-44100-2ch-c2000-len73729.ape" && v.file != "music-s24-48000-2ch-c2000.ape")
            continue;
        SCOPED_TRACE(v.file);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(testsupport::ReadFile(v.path, &bytes));
        hostkit::MemoryStreamOptions options;
        options.soundStream = true;
        options.growing = true;
        options.name = "http://radio.example/" + v.file;
        options.fullSize = bytes.size();
        hostkit::MemoryStream* stream = hostkit::MemoryStream::Create({}, options);
        std::thread feeder([stream, &bytes] {
            for (size_t at = 0; at < bytes.size(); at += 5000) {
                const size_t n = std::min<size_t>(5000, bytes.size() - at);
                stream->Append(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            stream->Finish();
        });
        ISoundReader* reader = nullptr;
        ASSERT_EQ(CreateAPEReader(&reader), S_OK);
        const HRESULT opened = reader->Open(stream, kDecode);
        reader_test::ReadResult out;
        const WAVEFORMATEX f = FormatOf(reader);
        if (opened == S_OK) out = ReadAll(reader, f.nBlockAlign * 1024u, f.nBlockAlign);
        feeder.join();
        EXPECT_EQ(opened, S_OK);
        EXPECT_GT(stream->readWaitCalls(), 0u);
        EXPECT_EQ(Md5Of(out.pcm), v.pcm_md5);
        DWORD flags = 0;
        EXPECT_EQ(reader->GetStreamFlags(&flags), S_OK);
        EXPECT_EQ(flags, STREAMFLAG_URL | STREAMFLAG_SEEKABLE);
        EXPECT_EQ(reader->Release(), 0u);
        EXPECT_EQ(stream->Release(), 0u);
    }
}

// A stream that hands out short reads: the codec takes a short count for the end of the file
// (the bridge passes counts on as they come), so decoding stops early, but only ever with the
// reader's own results.
// A file cut short (a partial download: header intact, frames missing) opens in both modes
// with the length its header gives; decoding delivers exactly its complete frames and ends.
TEST_F(ReaderVectors, FileCutShortOpensAndDeliversItsCompleteFrames) {
    REQUIRE_VECTORS("");
    const std::string full = testsupport::VectorsDir() + "/music-s16-44100-2ch-c2000-len369640.ape";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(testsupport::ReadFile(full, &bytes));
    std::vector<uint8_t> whole;
    {
        OpenedReader r(full, kDecode);
        ASSERT_EQ(r.result(), S_OK);
        whole = ReadAll(r.get(), 4096 * 4, 4).pcm;
    }
    ASSERT_EQ(whole.size(), 369640u * 4);
    testsupport::TempDir dir;
    const std::string cut = dir.File("cut.ape");
    bytes.resize(500000);  // inside the fourth of six frames of 73728 blocks
    ASSERT_TRUE(testsupport::WriteFile(cut, bytes));
    for (const DWORD mode : {kDecode, kInfoOnly}) {
        OpenedReader r(cut, mode);
        ASSERT_EQ(r.result(), S_OK) << "mode " << mode;
        LONG ms = 0;
        EXPECT_EQ(r->GetDuration(&ms), S_OK);
        EXPECT_EQ(ms, mode == kDecode ? 8382 : 8381);  // 369640 blocks at 44100 Hz, rounded and cut
        if (mode != kDecode) continue;
        const reader_test::ReadResult read = ReadAll(r.get(), 4096 * 4, 4);
        EXPECT_EQ(read.last, S_FALSE);
        EXPECT_TRUE(read.shapeOk);
        const std::vector<uint8_t>& pcm = read.pcm;
        ASSERT_EQ(pcm.size(), 3u * 73728 * 4);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), whole.begin()));
    }
}

TEST_F(ReaderVectors, ShortReadsEndDecodingCleanly) {
    REQUIRE_VECTORS("");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(
        testsupport::ReadFile(testsupport::VectorsDir() + "/music-s16-44100-2ch-c2000-len73729.ape", &bytes));
    for (ULONG chunk : {1u, 7u, 4093u, 65536u}) {
        SCOPED_TRACE(chunk);
        hostkit::MemoryStreamOptions options;
        options.soundStream = true;
        options.chunk = chunk;
        hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(bytes, options);
        ISoundReader* reader = nullptr;
        ASSERT_EQ(CreateAPEReader(&reader), S_OK);
        const HRESULT opened = reader->Open(stream, kDecode);
        EXPECT_TRUE(opened == S_OK || opened == SND_E_DEC_CREATE || opened == SND_E_DEC_FORMAT)
            << std::hex << opened;
        hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(4096);
        HRESULT hr = S_OK;
        for (int i = 0; i < 200 && hr == S_OK; ++i) hr = reader->Read(buffer);
        EXPECT_TRUE(hr == S_FALSE || (opened != S_OK && hr == E_UNEXPECTED)) << std::hex << hr;
        buffer->Release();
        EXPECT_EQ(reader->Release(), 0u);
        EXPECT_EQ(stream->Release(), 0u);
    }
}

}  // namespace
