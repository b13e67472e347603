// The source format kept, end to end through the loaded library: every format the switch
// accepts (integer PCM of 8 to 32 bits, 32 and 64-bit float, 1 to 32 channels, plain and
// extensible), at every level, written with IEncoderSourceFormat switched on and read back by
// the add-in's reader as exactly the input (64-bit float as the input narrowed to 32-bit
// float), in the stored format, with the right duration and sample-exact seeks; the codec
// finds every frame checksum and the file's MD5 intact. With the switch off, the same
// encoder still writes 16-bit files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "addin/interfaces/guids.h"
#include "addin/interfaces/sound_interfaces.h"
#include "codec/ape_sdk.h"
#include "codec/base/md5.h"
#include "codec_io/memory_io.h"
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

struct Shape {
    const char* name;
    WORD tag;  // WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_EXTENSIBLE
    bool floating;
    WORD bits, channels;
    DWORD rate, mask;
};

const Shape kShapes[] = {
    {"u8 mono", WAVE_FORMAT_PCM, false, 8, 1, 22050, 0},
    {"u8 stereo", WAVE_FORMAT_PCM, false, 8, 2, 11025, 0},
    {"s16 stereo", WAVE_FORMAT_PCM, false, 16, 2, 44100, 0},
    {"s24 mono", WAVE_FORMAT_PCM, false, 24, 1, 96000, 0},
    {"s24 stereo", WAVE_FORMAT_PCM, false, 24, 2, 48000, 0},
    {"s32 mono", WAVE_FORMAT_PCM, false, 32, 1, 44100, 0},
    {"s32 stereo", WAVE_FORMAT_PCM, false, 32, 2, 192000, 0},
    {"f32 stereo", WAVE_FORMAT_IEEE_FLOAT, true, 32, 2, 44100, 0},
    {"f64 mono", WAVE_FORMAT_IEEE_FLOAT, true, 64, 1, 48000, 0},
    {"f64 stereo", WAVE_FORMAT_IEEE_FLOAT, true, 64, 2, 44100, 0},
    {"ext s16 6ch", WAVE_FORMAT_EXTENSIBLE, false, 16, 6, 48000, 0x3F},
    {"ext s24 3ch", WAVE_FORMAT_EXTENSIBLE, false, 24, 3, 48000, 0x7},
    {"ext s24 8ch", WAVE_FORMAT_EXTENSIBLE, false, 24, 8, 96000, 0x63F},
    {"ext u8 4ch", WAVE_FORMAT_EXTENSIBLE, false, 8, 4, 8000, 0x33},
    {"ext s32 5ch", WAVE_FORMAT_EXTENSIBLE, false, 32, 5, 44100, 0x37},
    {"ext f32 6ch", WAVE_FORMAT_EXTENSIBLE, true, 32, 6, 48000, 0x3F},
    {"ext f64 7ch", WAVE_FORMAT_EXTENSIBLE, true, 64, 7, 44100, 0x13F},
    {"s16 32ch", WAVE_FORMAT_PCM, false, 16, 32, 8000, 0},
};

WAVEFORMATEXTENSIBLE MakeFormat(const Shape& s) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = s.tag;
    f.Format.nChannels = s.channels;
    f.Format.nSamplesPerSec = s.rate;
    f.Format.wBitsPerSample = s.bits;
    f.Format.nBlockAlign = static_cast<WORD>(s.channels * s.bits / 8);
    f.Format.nAvgBytesPerSec = s.rate * f.Format.nBlockAlign;
    if (s.tag == WAVE_FORMAT_EXTENSIBLE) {
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = s.bits;
        f.dwChannelMask = s.mask;
        f.SubFormat = s.floating ? kSubtypeIeeeFloat : kSubtypePcm;
    }
    return f;
}

// A deterministic signal per channel (tones, noise, a delayed copy of channel 0 so that the
// channels correlate), with full-scale extremes and, for float, values of every class.
std::vector<uint8_t> MakeSignal(const Shape& s, size_t blocks, uint32_t seed) {
    std::vector<uint8_t> out;
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x] {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return x;
    };
    const double specials[] = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               1e-40,
                               -3e-45,
                               3.0e38,
                               1e300,
                               1.0 + 1e-12};
    for (size_t i = 0; i < blocks; ++i) {
        for (WORD c = 0; c < s.channels; ++c) {
            const size_t t = c % 3 == 2 && i > 40 ? i - 40 : i;  // some channels lag channel 0
            double v = 0.45 * std::sin(0.0021 * double(t) * (1 + c % 4)) + 0.2 * std::sin(0.031 * double(t));
            v += (double(next() >> 8) / 16777216.0 - 0.5) * 0.05;
            const uint32_t pick = next() % 1500;
            if (pick == 0) v = 1.0;
            if (pick == 1) v = -1.0;
            if (s.floating) {
                if (pick == 2) v = specials[next() % 12];
                if (pick == 3) v *= 40.0;  // over full scale
                if (s.bits == 64) {
                    uint8_t b[8];
                    std::memcpy(b, &v, 8);
                    out.insert(out.end(), b, b + 8);
                } else {
                    const float f = static_cast<float>(v);
                    uint8_t b[4];
                    std::memcpy(b, &f, 4);
                    out.insert(out.end(), b, b + 4);
                }
                continue;
            }
            const int64_t max = (int64_t{1} << (s.bits - 1)) - 1;
            int64_t q = int64_t(std::floor(v * double(max)));
            if (q > max) q = max;
            if (pick == 2) q = -max - 1;
            if (s.bits == 8) {
                out.push_back(uint8_t(q + 128));
            } else {
                for (int b = 0; b < s.bits / 8; ++b) out.push_back(uint8_t(uint64_t(q) >> (8 * b)));
            }
        }
    }
    return out;
}

// What the file must decode to: the input, with 64-bit float narrowed to 32-bit float.
std::vector<uint8_t> Stored(const Shape& s, const std::vector<uint8_t>& input) {
    if (!(s.floating && s.bits == 64)) return input;
    std::vector<uint8_t> out(input.size() / 2);
    for (size_t i = 0; i < input.size() / 8; ++i) {
        double d;
        std::memcpy(&d, &input[8 * i], 8);
        float f;
        if (std::fabs(d) > double(std::numeric_limits<float>::max()) && !std::isnan(d))
            f = d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        else
            f = static_cast<float>(d);
        std::memcpy(&out[4 * i], &f, 4);
    }
    return out;
}

struct Outcome {
    HRESULT open = E_FAIL, start = E_FAIL, finish = E_FAIL, write = S_OK;
};

// One encoder from `creator`, switched on (or off), over `stream`; the input in writes of
// varying size (whole blocks and not).
Outcome Encode(void* creator, IStream* stream, const WAVEFORMATEXTENSIBLE& format,
               const std::vector<uint8_t>& input, bool keep) {
    Outcome r;
    void* unknown = nullptr;
    EXPECT_EQ(Call<HRESULT>(creator, 3, &unknown), S_OK);
    void* option = nullptr;
    void* encoder = nullptr;
    EXPECT_EQ(Query(unknown, IID_IEncoderSourceFormat, &option), S_OK);
    EXPECT_EQ(Query(unknown, IID_ISoundEncoder2, &encoder), S_OK);
    Release(unknown);
    if (!option || !encoder) return r;
    EXPECT_EQ(Call<HRESULT>(option, 3, BOOL{keep ? 1 : 0}), S_OK);
    r.open = Call<HRESULT>(encoder, 8, stream, &format.Format);
    if (r.open == S_OK) r.start = Call<HRESULT>(encoder, 4);
    if (r.start == S_OK) {
        const size_t sizes[] = {65536, 1, 4093, 12288, 7};
        hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(65536);
        for (size_t at = 0, k = 0; at < input.size() && r.write == S_OK; ++k) {
            const size_t n = std::min(sizes[k % 5], input.size() - at);
            std::memcpy(buffer->bytes(), &input[at], n);
            buffer->set_length(static_cast<DWORD>(n));
            r.write = Call<HRESULT>(encoder, 6, static_cast<IMediaBuffer*>(buffer), DWORD{0});
            at += n;
        }
        buffer->Release();
        r.finish = Call<HRESULT>(encoder, 5);
    }
    Release(option);
    EXPECT_EQ(Release(encoder), 0u);
    return r;
}

// The reader over the file: Open for decoding, its format and duration.
void* OpenReader(void* readerCreator, IStream* stream, WAVEFORMATEX* format, LONG* ms) {
    void* reader = nullptr;
    if (Call<HRESULT>(readerCreator, 3, &reader) != S_OK) return nullptr;
    WAVEFORMATEX* f = nullptr;
    if (Call<HRESULT>(reader, 3, stream, DWORD{1}) != S_OK || Call<HRESULT>(reader, 6, &f) != S_OK || !f ||
        Call<HRESULT>(reader, 5, ms) != S_OK) {
        if (f) CoTaskMemFree(f);
        Release(reader);
        return nullptr;
    }
    *format = *f;
    CoTaskMemFree(f);
    return reader;
}

// The reader in information-only mode: the stored format and the duration, from the header
// (there in whole milliseconds, truncated, as the codec gives it).
void ExpectInformation(void* readerCreator, IStream* stream, bool floating, WORD bits, WORD channels,
                       DWORD rate, uint64_t blocks) {
    const LONG durationMs = LONG(blocks * 1000 / rate);
    void* reader = nullptr;
    ASSERT_EQ(Call<HRESULT>(readerCreator, 3, &reader), S_OK);
    WAVEFORMATEX* f = nullptr;
    LONG ms = -1;
    EXPECT_EQ(Call<HRESULT>(reader, 3, stream, DWORD{0}), S_OK);
    ASSERT_EQ(Call<HRESULT>(reader, 6, &f), S_OK);
    EXPECT_EQ(Call<HRESULT>(reader, 5, &ms), S_OK);
    EXPECT_EQ(f->wFormatTag, floating ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
    EXPECT_EQ(f->wBitsPerSample, bits);
    EXPECT_EQ(f->nChannels, channels);
    EXPECT_EQ(f->nSamplesPerSec, rate);
    EXPECT_EQ(f->nBlockAlign, channels * bits / 8);
    EXPECT_EQ(ms, durationMs);
    CoTaskMemFree(f);
    Release(reader);
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

// Everything the reader returns from where it stands; false when a Read fails.
bool ReadAll(void* reader, std::vector<uint8_t>* pcm, size_t limit = SIZE_MAX) {
    hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(1 << 20);
    bool ok = true;
    while (pcm->size() < limit) {
        buffer->set_length(0);
        const HRESULT hr = Call<HRESULT>(reader, 14, static_cast<IMediaBuffer*>(buffer));
        if (hr != S_OK) {
            ok = hr == S_FALSE;
            break;
        }
        const std::vector<uint8_t> got = buffer->Contents();
        if (got.empty()) break;
        pcm->insert(pcm->end(), got.begin(), got.end());
    }
    buffer->Release();
    return ok;
}

// The codec's own check: every frame decodes with its checksum, the length is the header's,
// and the descriptor's MD5 (stored header, frames, terminating data, header, seek table) holds.
void ExpectFileVerifies(const std::vector<uint8_t>& file, size_t pcmBytes) {
    CMemoryIO io(file);
    int error = 0;
    IAPEDecompress* d = CreateIAPEDecompressEx(&io, &error);
    ASSERT_NE(d, nullptr) << error;
    const int align = int(d->GetInfo(APE_INFO_BLOCK_ALIGN));
    std::vector<char> buffer(size_t(4096) * size_t(align));
    size_t total = 0;
    for (;;) {
        int got = 0;
        ASSERT_EQ(d->GetData(buffer.data(), 4096, &got), 0);
        if (got <= 0) break;
        total += size_t(got) * size_t(align);
    }
    delete d;
    EXPECT_EQ(total, pcmBytes);
    EXPECT_TRUE(Md5Holds(file)) << "the file's MD5 does not match";
}

class KeepFormatEndToEnd : public e2e::CreatorsTest {};

TEST_P(KeepFormatEndToEnd, EveryFormatRoundTripsExactlyAtTheLevel) {
    const int level = GetParam();
    const EncoderConfig config = {CONFIG_LIST, level / 1000 - 1, 0};
    ASSERT_EQ(Call<HRESULT>(encoderCreator_, 7, &config), S_OK);
    uint32_t seed = uint32_t(level);
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        const size_t blocks = s.channels > 8 ? 3001 : 20011 + seed % 97;
        const std::vector<uint8_t> input = MakeSignal(s, blocks, ++seed);
        const std::vector<uint8_t> expected = Stored(s, input);
        const WORD storedBits = s.bits == 64 ? 32 : s.bits;
        const size_t align = size_t(s.channels) * storedBits / 8;

        hostkit::MemoryStream* out = hostkit::MemoryStream::Create({});
        const Outcome r = Encode(encoderCreator_, out, MakeFormat(s), input, true);
        ASSERT_EQ(r.open, S_OK);
        ASSERT_EQ(r.start, S_OK);
        ASSERT_EQ(r.write, S_OK);
        ASSERT_EQ(r.finish, S_OK);
        const std::vector<uint8_t> file = out->data();
        EXPECT_EQ(out->Release(), 0u);
        ASSERT_GE(file.size(), 76u);
        EXPECT_EQ(std::memcmp(file.data(), s.floating ? "MACF" : "MAC ", 4), 0);
        ExpectFileVerifies(file, expected.size());
        if (s.bits == 8) {
            // The frames are smaller than the samples (the file is not, this short: the seek table
            // of a stream of unknown length has room for hours).
            EXPECT_LT(Le32(file, 24), input.size()) << "an 8-bit source must shrink";
        }

        hostkit::MemoryStream* in = hostkit::MemoryStream::Create(file);
        WAVEFORMATEX f = {};
        LONG ms = -1;
        ExpectInformation(readerCreator_, in, s.floating, storedBits, s.channels, s.rate, blocks);
        void* reader = OpenReader(readerCreator_, in, &f, &ms);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(f.wFormatTag, s.floating ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
        EXPECT_EQ(f.wBitsPerSample, storedBits);
        EXPECT_EQ(f.nChannels, s.channels);
        EXPECT_EQ(f.nSamplesPerSec, s.rate);
        EXPECT_EQ(f.nBlockAlign, align);
        EXPECT_EQ(ms, LONG((uint64_t(blocks) * 2000 + s.rate) / (2ull * s.rate)));
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(ReadAll(reader, &pcm));
        EXPECT_TRUE(pcm == expected) << pcm.size() << " bytes decoded, " << expected.size() << " expected";
        // Seeks land on the block the time names.
        for (LONG at : {LONG(0), ms / 3, ms - 1, LONG(7)}) {
            LONG to = at;
            ASSERT_EQ(Call<HRESULT>(reader, 15, &to), S_OK);
            const size_t block = size_t((int64_t(at) * s.rate + 500) / 1000);
            std::vector<uint8_t> part;
            ASSERT_TRUE(ReadAll(reader, &part, align * 64));
            const size_t n = std::min(part.size(), expected.size() - block * align);
            ASSERT_GT(n, 0u) << "nothing after a seek to " << at << " ms";
            EXPECT_EQ(std::memcmp(part.data(), &expected[block * align], n), 0) << "seek to " << at << " ms";
        }
        Release(reader);
        EXPECT_EQ(in->Release(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, KeepFormatEndToEnd, ::testing::Values(1000, 2000, 3000, 4000, 5000));

// The same encoder with the switch off writes what it always wrote: 16-bit, "MAC ", and more
// than two channels refused at Start.
TEST_F(KeepFormatEndToEnd, SwitchedOffTheFileIsSixteenBit) {
    const Shape s24 = {"s24 stereo", WAVE_FORMAT_PCM, false, 24, 2, 48000, 0};
    const std::vector<uint8_t> input = MakeSignal(s24, 5000, 3);
    hostkit::MemoryStream* out = hostkit::MemoryStream::Create({});
    const Outcome r = Encode(encoderCreator_, out, MakeFormat(s24), input, false);
    EXPECT_EQ(r.finish, S_OK);
    const std::vector<uint8_t> file = out->data();
    EXPECT_EQ(out->Release(), 0u);
    ASSERT_GE(file.size(), 76u);
    EXPECT_EQ(std::memcmp(file.data(), "MAC ", 4), 0);
    EXPECT_EQ(file[Le32(file, 8) + 16], 16);  // bits in the header

    const Shape six = {"s16 6ch", WAVE_FORMAT_PCM, false, 16, 6, 48000, 0};
    hostkit::MemoryStream* out6 = hostkit::MemoryStream::Create({});
    const Outcome r6 = Encode(encoderCreator_, out6, MakeFormat(six), MakeSignal(six, 100, 4), false);
    EXPECT_EQ(r6.open, S_OK);
    EXPECT_EQ(r6.start, SND_E_ENC_FORMAT);
    EXPECT_TRUE(out6->data().empty());
    EXPECT_EQ(out6->Release(), 0u);
}

// The files current releases write in these formats (stored 44 and 68-byte headers, the
// extensible ones among them), through the reader in both modes: format, duration, every
// sample, and seeks that land on the block the time names.
TEST_F(KeepFormatEndToEnd, TheReferenceFilesReadInBothModes) {
    if (!testsupport::HaveVectors("encode-modern")) GTEST_SKIP() << "no encode-modern vectors";
    for (const testsupport::VectorEntry& v : testsupport::LoadManifest("encode-modern")) {
        SCOPED_TRACE(v.file);
        const bool floating = v.Column("float") == "yes";
        const LONG duration =
            LONG((uint64_t(v.total_blocks) * 2000 + uint64_t(v.rate)) / (2ull * uint64_t(v.rate)));
        IStream* in = nullptr;
        ASSERT_EQ(hostkit::CreateFileStream(v.path, hostkit::FileMode::Read, &in), S_OK);
        ExpectInformation(readerCreator_, in, floating, WORD(v.bits), WORD(v.channels), DWORD(v.rate),
                          uint64_t(v.total_blocks));
        WAVEFORMATEX f = {};
        LONG ms = -1;
        void* reader = OpenReader(readerCreator_, in, &f, &ms);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(f.wFormatTag, floating ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
        EXPECT_EQ(ms, duration);
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(ReadAll(reader, &pcm));
        Md5 md5;
        md5.Update(pcm.data(), pcm.size());
        uint8_t digest[16];
        md5.Final(digest);
        char hex[33];
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_EQ(std::string(hex), v.pcm_md5);
        const size_t align = size_t(v.channels) * size_t(v.bits / 8);
        for (LONG at : {ms / 2, ms - 1}) {
            if (at < 0) continue;  // a file of one block
            LONG to = at;
            ASSERT_EQ(Call<HRESULT>(reader, 15, &to), S_OK);
            const size_t block = size_t((int64_t(at) * v.rate + 500) / 1000);
            std::vector<uint8_t> part;
            ASSERT_TRUE(ReadAll(reader, &part, align * 16));
            const size_t n = std::min(part.size(), pcm.size() - std::min(pcm.size(), block * align));
            ASSERT_GT(n, 0u) << "nothing after a seek to " << at << " ms";
            EXPECT_EQ(std::memcmp(part.data(), &pcm[block * align], n), 0) << "seek to " << at << " ms";
        }
        Release(reader);
        EXPECT_EQ(Release(in), 0u);
    }
}

// "KeepFormat" in the settings file next to the library: every new encoder starts switched on.
TEST(KeepFormatSettings, TheSettingsFileSwitchesNewEncodersOn) {
    testsupport::TempDir dir;
    std::vector<uint8_t> library;
    ASSERT_TRUE(testsupport::ReadFile(e2e::PathIn(e2e::BinDirectory(), e2e::AddInFileName()), &library));
    ASSERT_TRUE(testsupport::WriteFile(dir.File(e2e::AddInFileName()), library));
    ASSERT_TRUE(testsupport::WriteText(dir.File(e2e::SettingsFileName()), "[Compress]\r\nKeepFormat=1\r\n"));
    e2e::LoadedAddIn host;
    ASSERT_TRUE(host.Load(dir.path(), false)) << host.library().Error();
    void* creator = host.EncoderCreator();
    ASSERT_NE(creator, nullptr);
    void* encoder = nullptr;
    ASSERT_EQ(Call<HRESULT>(creator, 3, &encoder), S_OK);
    void* option = nullptr;
    ASSERT_EQ(Query(encoder, IID_IEncoderSourceFormat, &option), S_OK);
    BOOL on = 0;
    EXPECT_EQ(Call<HRESULT>(option, 4, &on), S_OK);
    EXPECT_EQ(on, 1);
    Release(option);
    Release(encoder);
    Release(creator);
}

}  // namespace
