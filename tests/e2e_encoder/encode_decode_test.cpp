// End to end through the loaded library: every input format the encoder accepts, written to a
// host file stream at each level, decoded again by the add-in's reader and by ffmpeg (native
// build) to exactly the 16-bit PCM the conversion rules give; the level in the header is the
// one chosen by the settings file and SetConfig; a failing output stream never yields a file
// reported complete that does not decode.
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
#include "host/failing_stream.h"
#include "host/file_stream.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "tests/e2e_encoder/addin_host.h"
#include "tests/support/temp_files.h"
#include "tests/support/vectors.h"

namespace {

using e2e::Call;
using e2e::Query;
using e2e::Release;

enum class Kind { Pcm, Float, ExtensiblePcm, ExtensibleFloat };

struct InputFormat {
    const char* name;
    Kind kind;
    WORD bits;
};

const InputFormat kFormats[] = {
    {"pcm8", Kind::Pcm, 8},
    {"pcm16", Kind::Pcm, 16},
    {"pcm24", Kind::Pcm, 24},
    {"pcm32", Kind::Pcm, 32},
    {"float64", Kind::Float, 64},
    {"ext-pcm24", Kind::ExtensiblePcm, 24},
    {"ext-pcm16", Kind::ExtensiblePcm, 16},
    {"ext-float64", Kind::ExtensibleFloat, 64},
};
const DWORD kRates[] = {8000, 11025, 22050, 44100, 48000, 96000};

WAVEFORMATEXTENSIBLE MakeFormat(const InputFormat& in, WORD channels, DWORD rate) {
    WAVEFORMATEXTENSIBLE f;
    std::memset(&f, 0, sizeof f);
    const bool extensible = in.kind == Kind::ExtensiblePcm || in.kind == Kind::ExtensibleFloat;
    f.Format.wFormatTag = extensible               ? WAVE_FORMAT_EXTENSIBLE
                          : in.kind == Kind::Float ? WAVE_FORMAT_IEEE_FLOAT
                                                   : WAVE_FORMAT_PCM;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = in.bits;
    f.Format.nBlockAlign = static_cast<WORD>(channels * in.bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    if (extensible) {
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = in.bits;
        f.dwChannelMask = channels == 1 ? 4 : 3;
        f.SubFormat = in.kind == Kind::ExtensibleFloat ? kSubtypeIeeeFloat : kSubtypePcm;
    }
    return f;
}

// A test signal of `samples` values and the 16-bit samples the encoder must turn it into,
// computed here from the values themselves: integer input keeps its top 16 bits (8-bit input
// is widened by 256), doubles are scaled by 32768, rounded half to even and clamped.
struct Signal {
    std::vector<uint8_t> bytes;
    std::vector<int16_t> expected;
};

Signal MakeSignal(const InputFormat& in, size_t samples, uint32_t seed) {
    Signal s;
    uint32_t lcg = seed * 2654435761u + 12345;
    auto next = [&lcg] {
        lcg = lcg * 1664525u + 1013904223u;
        return lcg;
    };
    const bool isFloat = in.kind == Kind::Float || in.kind == Kind::ExtensibleFloat;
    for (size_t i = 0; i < samples; ++i) {
        // A tone with noise, and now and then a full-scale or out-of-range value.
        const double tone = 0.6 * std::sin(static_cast<double>(i) * 0.013 * (1 + seed % 5));
        const double noise = (static_cast<double>(next() >> 8) / 16777216.0 - 0.5) * 0.3;
        double x = tone + noise;
        const uint32_t pick = next() % 997;
        if (pick == 0) x = 1.0;
        if (pick == 1) x = -1.0;
        if (isFloat) {
            if (pick == 2) x = 1.7;
            if (pick == 3) x = -std::numeric_limits<double>::infinity();
            if (pick == 4) x = std::numeric_limits<double>::quiet_NaN();
            if (pick == 5) x = 2.5 / 32768;   // a tie: rounds to 2
            if (pick == 6) x = -3.5 / 32768;  // rounds to -4
            uint8_t b[8];
            std::memcpy(b, &x, 8);
            s.bytes.insert(s.bytes.end(), b, b + 8);
            double p = x * 32768.0;
            int16_t e;
            if (std::isnan(p))
                e = 0;
            else if (p >= 32767.0)
                e = 32767;
            else if (p <= -32768.0)
                e = -32768;
            else
                e = static_cast<int16_t>(std::nearbyint(p));
            s.expected.push_back(e);
            continue;
        }
        const int64_t max = (int64_t{1} << (in.bits - 1)) - 1;
        const int64_t min = -(int64_t{1} << (in.bits - 1));
        int64_t v = static_cast<int64_t>(std::floor(x * static_cast<double>(max)));
        if (v > max) v = max;
        if (v < min) v = min;
        if (pick == 2) v = min;
        switch (in.bits) {
            case 8:
                s.bytes.push_back(static_cast<uint8_t>(v + 128));
                s.expected.push_back(static_cast<int16_t>(v * 256));
                break;
            case 16:
            case 24:
            case 32: {
                const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(v));
                for (int b = 0; b < in.bits / 8; ++b) s.bytes.push_back(static_cast<uint8_t>(u >> (8 * b)));
                s.expected.push_back(static_cast<int16_t>(v >> (in.bits - 16)));  // arithmetic: truncation
                break;
            }
        }
    }
    return s;
}

std::vector<uint8_t> AsBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        out[2 * i] = static_cast<uint8_t>(samples[i]);
        out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
    }
    return out;
}

// The results of one encoder run.
struct EncodeResult {
    HRESULT open = E_FAIL, start = E_FAIL, finish = E_FAIL;
    std::vector<HRESULT> writes;
    bool AllOk() const {
        if (open != S_OK || start != S_OK || finish != S_OK) return false;
        for (HRESULT hr : writes)
            if (hr != S_OK) return false;
        return true;
    }
};

// Opens an encoder from `creator` on `stream`, writes `bytes` in chunks of whole blocks of
// varying size, finishes and releases it.
EncodeResult Encode(void* creator, IStream* stream, const WAVEFORMATEXTENSIBLE& format,
                    const std::vector<uint8_t>& bytes) {
    EncodeResult r;
    void* encoder = e2e::NewEncoder(creator);
    if (!encoder) return r;
    r.open = Call<HRESULT>(encoder, 8, stream, static_cast<const WAVEFORMATEX*>(&format.Format));
    if (r.open == S_OK) r.start = Call<HRESULT>(encoder, 4);
    if (r.start == S_OK) {
        const size_t align = format.Format.nBlockAlign;
        const size_t chunks[] = {4096, 1, 777, 16384, 3, 10000};
        hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(static_cast<DWORD>(16384 * align));
        size_t at = 0;
        for (size_t k = 0; at < bytes.size(); ++k) {
            const size_t n = std::min(chunks[k % 6] * align, bytes.size() - at);
            std::memcpy(buffer->bytes(), &bytes[at], n);
            buffer->set_length(static_cast<DWORD>(n));
            r.writes.push_back(Call<HRESULT>(encoder, 6, static_cast<IMediaBuffer*>(buffer), DWORD{0}));
            at += n;
        }
        EXPECT_TRUE(buffer->GuardIntact());
        buffer->Release();
        r.finish = Call<HRESULT>(encoder, 5);
    }
    EXPECT_EQ(Release(encoder), 0u);
    return r;
}

// Decodes an APE file in `stream` with the add-in's reader: its format and its PCM.
bool Decode(void* readerCreator, IStream* stream, WAVEFORMATEX* format, std::vector<uint8_t>* pcm) {
    void* reader = nullptr;
    if (Call<HRESULT>(readerCreator, 3, &reader) != S_OK) return false;
    bool ok = Call<HRESULT>(reader, 3, stream, DWORD{1}) == S_OK;
    WAVEFORMATEX* f = nullptr;
    if (ok) ok = Call<HRESULT>(reader, 6, &f) == S_OK && f;
    if (ok) {
        *format = *f;
        CoTaskMemFree(f);
        hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(65536);
        for (int guard = 0; guard < 1000000; ++guard) {
            buffer->set_length(0);
            const HRESULT hr = Call<HRESULT>(reader, 14, static_cast<IMediaBuffer*>(buffer));
            if (hr != S_OK) {
                ok = hr == S_FALSE;
                break;
            }
            const std::vector<uint8_t> got = buffer->Contents();
            pcm->insert(pcm->end(), got.begin(), got.end());
        }
        buffer->Release();
    }
    Release(reader);
    return ok;
}

bool HaveFfmpeg() {
#ifdef _WIN32
    return false;  // a Windows process under Wine does not start the Linux peer
#else
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
#endif
}

bool FfmpegDecode(const std::string& path, std::vector<uint8_t>* pcm) {
#ifdef _WIN32
    (void)path;
    (void)pcm;
    return false;
#else
    const std::string cmd = "ffmpeg -v error -i '" + path + "' -f s16le - 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) pcm->insert(pcm->end(), chunk, chunk + n);
    return pclose(p) == 0;
#endif
}

int HeaderLevel(const std::vector<uint8_t>& file) {
    if (file.size() < 76 || std::memcmp(file.data(), "MAC ", 4) != 0) return -1;
    const uint32_t descriptor =
        file[8] | (file[9] << 8) | (file[10] << 16) | (static_cast<uint32_t>(file[11]) << 24);
    if (descriptor + 2 > file.size()) return -1;
    return file[descriptor] | (file[descriptor + 1] << 8);
}

void SetLevel(void* creator, DWORD mode, LONG index) {
    const EncoderConfig c = {mode, index, 0};
    ASSERT_EQ(Call<HRESULT>(creator, 7, &c), S_OK);
}

class EndToEnd : public e2e::CreatorsTest {
protected:
    testsupport::TempDir dir_;
};

// Every accepted format, mono and stereo, at the level of the parameter; the reader and
// (natively) ffmpeg decode exactly the expected samples, and the header carries the level.
TEST_P(EndToEnd, EveryInputFormatRoundTripsAtTheLevel) {
    const int level = GetParam();
    SetLevel(encoderCreator_, CONFIG_LIST, level / 1000 - 1);
    const bool ffmpeg = HaveFfmpeg();
    int caseNumber = 0;
    for (const InputFormat& in : kFormats) {
        for (WORD channels : {WORD{1}, WORD{2}}) {
            const DWORD rate = kRates[(caseNumber + level / 1000) % 6];
            ++caseNumber;
            SCOPED_TRACE(std::string(in.name) + " " + std::to_string(channels) + "ch " +
                         std::to_string(rate) + " Hz");
            const size_t blocks = 20000 + 37 * static_cast<size_t>(caseNumber);
            const Signal signal =
                MakeSignal(in, blocks * channels, static_cast<uint32_t>(caseNumber + level));
            const WAVEFORMATEXTENSIBLE format = MakeFormat(in, channels, rate);
            const std::string path =
                dir_.File(std::string(in.name) + "-" + std::to_string(channels) + ".ape");

            IStream* out = nullptr;
            ASSERT_EQ(hostkit::CreateFileStream(path, hostkit::FileMode::Create, &out), S_OK);
            const EncodeResult r = Encode(encoderCreator_, out, format, signal.bytes);
            EXPECT_EQ(Release(out), 0u);
            ASSERT_TRUE(r.AllOk()) << std::hex << r.open << " " << r.start << " " << r.finish;

            std::vector<uint8_t> file;
            ASSERT_TRUE(testsupport::ReadFile(path, &file));
            EXPECT_EQ(HeaderLevel(file), level);

            IStream* in2 = nullptr;
            ASSERT_EQ(hostkit::CreateFileStream(path, hostkit::FileMode::Read, &in2), S_OK);
            WAVEFORMATEX decodedFormat = {};
            std::vector<uint8_t> pcm;
            ASSERT_TRUE(Decode(readerCreator_, in2, &decodedFormat, &pcm));
            EXPECT_EQ(Release(in2), 0u);
            EXPECT_EQ(decodedFormat.wFormatTag, WAVE_FORMAT_PCM);
            EXPECT_EQ(decodedFormat.wBitsPerSample, 16);
            EXPECT_EQ(decodedFormat.nChannels, channels);
            EXPECT_EQ(decodedFormat.nSamplesPerSec, rate);
            const std::vector<uint8_t> expected = AsBytes(signal.expected);
            EXPECT_TRUE(pcm == expected)
                << "reader: " << pcm.size() << " bytes, expected " << expected.size();

            if (ffmpeg) {
                std::vector<uint8_t> peer;
                ASSERT_TRUE(FfmpegDecode(path, &peer));
                EXPECT_TRUE(peer == expected)
                    << "ffmpeg: " << peer.size() << " bytes, expected " << expected.size();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, EndToEnd, ::testing::Values(1000, 2000, 3000, 4000, 5000),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param);
                         });

class Levels : public EndToEnd {};

// Several frames at the fast level: a file longer than one frame and a final partial one.
TEST_F(Levels, ManyFramesRoundTrip) {
    SetLevel(encoderCreator_, CONFIG_LIST, 0);
    const InputFormat in = {"pcm16", Kind::Pcm, 16};
    const size_t blocks = 73728 * 2 + 1234;
    const Signal signal = MakeSignal(in, blocks * 2, 77);
    hostkit::MemoryStream* out = hostkit::MemoryStream::Create({});
    ASSERT_TRUE(Encode(encoderCreator_, out, MakeFormat(in, 2, 44100), signal.bytes).AllOk());
    hostkit::MemoryStream* back = hostkit::MemoryStream::Create(out->data());
    WAVEFORMATEX f = {};
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(Decode(readerCreator_, back, &f, &pcm));
    EXPECT_TRUE(pcm == AsBytes(signal.expected));
    EXPECT_EQ(HeaderLevel(out->data()), 1000);
    EXPECT_EQ(out->Release(), 0u);
    EXPECT_EQ(back->Release(), 0u);
}

// Without a settings file and before any SetConfig every encoder uses 2000; SetConfig through
// one creator reaches encoders made by another.
int EncodeShortAndReadLevel(void* creator) {
    const InputFormat in = {"pcm16", Kind::Pcm, 16};
    const Signal signal = MakeSignal(in, 2000, 1);
    hostkit::MemoryStream* out = hostkit::MemoryStream::Create({});
    const bool ok = Encode(creator, out, MakeFormat(in, 1, 44100), signal.bytes).AllOk();
    const int level = ok ? HeaderLevel(out->data()) : -1;
    out->Release();
    return level;
}

TEST_F(Levels, DefaultLevelThenSetConfigFromAnotherCreator) {
    EXPECT_EQ(EncodeShortAndReadLevel(encoderCreator_), 2000);
    void* other = host_.EncoderCreator();
    SetLevel(other, CONFIG_LIST, 4);
    EXPECT_EQ(EncodeShortAndReadLevel(encoderCreator_), 5000);
    SetLevel(other, 0, 0);  // only 16 selects the saved level
    EXPECT_EQ(EncodeShortAndReadLevel(encoderCreator_), 1000);
    SetLevel(other, CONFIG_DEFAULT, 3);
    EXPECT_EQ(EncodeShortAndReadLevel(encoderCreator_), 2000);
    Release(other);
}

// A library whose settings file says 4000: the saved level until SetConfig makes a choice.
TEST(SettingsFile, SavedLevelRulesUntilAChoiceIsMade) {
    testsupport::TempDir dir;
    std::vector<uint8_t> library;
    ASSERT_TRUE(testsupport::ReadFile(e2e::PathIn(e2e::BinDirectory(), e2e::AddInFileName()), &library));
    ASSERT_TRUE(testsupport::WriteFile(dir.File(e2e::AddInFileName()), library));
    ASSERT_TRUE(testsupport::WriteText(dir.File(e2e::SettingsFileName()), "[Compress]\r\nLevel=4000\r\n"));

    e2e::LoadedAddIn host;
    ASSERT_TRUE(host.Load(dir.path(), false)) << host.library().Error();
    void* creator = host.EncoderCreator();
    ASSERT_NE(creator, nullptr);
    EncoderConfig current = {};
    ASSERT_EQ(Call<HRESULT>(creator, 9, static_cast<EncoderConfigInfo*>(nullptr), &current), S_OK);
    EXPECT_EQ(current.index, 3);
    EXPECT_EQ(EncodeShortAndReadLevel(creator), 4000);
    SetLevel(creator, CONFIG_LIST, 0);
    EXPECT_EQ(EncodeShortAndReadLevel(creator), 1000);
    ASSERT_EQ(Call<HRESULT>(creator, 9, static_cast<EncoderConfigInfo*>(nullptr), &current), S_OK);
    EXPECT_EQ(current.index, 3);  // still derived from the saved level
    SetLevel(creator, CONFIG_DEFAULT, 0);
    EXPECT_EQ(EncodeShortAndReadLevel(creator), 4000);
    Release(creator);
}

// The thread count: "Compress"/"Threads" of the settings file (one per processor without it),
// changed by a host through the add-in object's IAPEThreads (slots 3 and 4). Files written
// with one thread and with several are the same, byte for byte, and decode back.
TEST(SettingsFile, ThreadsFromTheFileAndTheAddInsThreadSetting) {
    struct Case {
        const char* settings;
        DWORD threads;
    };
    const Case cases[] = {
        {nullptr, 0}, {"[Compress]\r\nThreads=3\r\n", 3}, {"[Compress]\r\nThreads=1\r\n", 1}};
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        std::vector<uint8_t> library;
        ASSERT_TRUE(testsupport::ReadFile(e2e::PathIn(e2e::BinDirectory(), e2e::AddInFileName()), &library));
        ASSERT_TRUE(testsupport::WriteFile(dir.File(e2e::AddInFileName()), library));
        if (c.settings) {
            ASSERT_TRUE(testsupport::WriteText(dir.File(e2e::SettingsFileName()), c.settings));
        }
        e2e::LoadedAddIn host;
        ASSERT_TRUE(host.Load(dir.path(), false)) << host.library().Error();
        void* addIn = host.AddIn();
        ASSERT_NE(addIn, nullptr);
        void* threads = nullptr;
        ASSERT_EQ(Query(addIn, IID_IAPEThreads, &threads), S_OK);
        DWORD got = 99;
        EXPECT_EQ(Call<HRESULT>(threads, 4, &got), S_OK);
        EXPECT_EQ(got, c.threads) << (c.settings ? c.settings : "no settings file");
        EXPECT_EQ(Call<HRESULT>(threads, 4, static_cast<DWORD*>(nullptr)), E_POINTER);

        // Three frames and a bit at the normal level, encoded with 1 and 4 threads.
        const InputFormat in = {"pcm16", Kind::Pcm, 16};
        const Signal signal = MakeSignal(in, size_t(3 * 73728 + 100) * 2, 5);
        std::vector<uint8_t> files[2];
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(Call<HRESULT>(threads, 3, DWORD(i == 0 ? 1 : 4)), S_OK);
            EXPECT_EQ(Call<HRESULT>(threads, 4, &got), S_OK);
            EXPECT_EQ(got, DWORD(i == 0 ? 1 : 4));
            void* creator = host.EncoderCreator();
            ASSERT_NE(creator, nullptr);
            SetLevel(creator, CONFIG_LIST, 1);
            hostkit::MemoryStream* out = hostkit::MemoryStream::Create({});
            EXPECT_TRUE(Encode(creator, out, MakeFormat(in, 2, 44100), signal.bytes).AllOk());
            files[i] = out->data();
            EXPECT_EQ(out->Release(), 0u);
            Release(creator);
        }
        EXPECT_FALSE(files[0].empty());
        EXPECT_TRUE(files[0] == files[1]);
        Release(threads);
        Release(addIn);
    }
}

// A settings file with a level the codec does not know: Start refuses, nothing is written
// beyond what Open did.
// The host's file stream for outputs: a new file is made, one that holds bytes is emptied.
TEST(FileStream, CreateMakesOrEmptiesTheFile) {
    testsupport::TempDir dir;
    const std::string fresh = dir.File("fresh.ape"), old = dir.File("old.ape");
    ASSERT_TRUE(testsupport::WriteFile(old, std::vector<uint8_t>(5000, 7)));
    for (const std::string& path : {fresh, old}) {
        IStream* out = nullptr;
        ASSERT_EQ(hostkit::CreateFileStream(path, hostkit::FileMode::Create, &out), S_OK) << path;
        STATSTG st = {};
        ASSERT_EQ(out->Stat(&st, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(st.cbSize.QuadPart, 0u) << path;
        const uint8_t bytes[3] = {1, 2, 3};
        ULONG written = 0;
        EXPECT_EQ(out->Write(bytes, 3, &written), S_OK);
        EXPECT_EQ(Release(out), 0u);
        std::vector<uint8_t> file;
        ASSERT_TRUE(testsupport::ReadFile(path, &file));
        EXPECT_EQ(file, std::vector<uint8_t>({1, 2, 3})) << path;
    }
}

TEST(SettingsFile, UnknownSavedLevelIsRefusedAtStart) {
    testsupport::TempDir dir;
    std::vector<uint8_t> library;
    ASSERT_TRUE(testsupport::ReadFile(e2e::PathIn(e2e::BinDirectory(), e2e::AddInFileName()), &library));
    ASSERT_TRUE(testsupport::WriteFile(dir.File(e2e::AddInFileName()), library));
    ASSERT_TRUE(testsupport::WriteText(dir.File(e2e::SettingsFileName()), "[Compress]\r\nLevel=2500\r\n"));
    e2e::LoadedAddIn host;
    ASSERT_TRUE(host.Load(dir.path(), false)) << host.library().Error();
    void* creator = host.EncoderCreator();
    ASSERT_NE(creator, nullptr);
    const InputFormat in = {"pcm16", Kind::Pcm, 16};
    hostkit::MemoryStream* out = hostkit::MemoryStream::Create({});
    const EncodeResult r = Encode(creator, out, MakeFormat(in, 2, 44100), MakeSignal(in, 200, 3).bytes);
    EXPECT_EQ(r.open, S_OK);
    EXPECT_EQ(r.start, SND_E_ENC_FORMAT);
    EXPECT_TRUE(out->data().empty());
    EXPECT_EQ(out->Release(), 0u);
    Release(creator);
}

// Open refusals through the library, and six channels refused at Start by the compressor.
TEST_F(Levels, RefusalsThroughTheLibrary) {
    hostkit::MemoryStream* out = hostkit::MemoryStream::Create({});
    struct Case {
        WAVEFORMATEXTENSIBLE format;
        HRESULT open, start;
    } cases[] = {
        {MakeFormat({"f32", Kind::Float, 32}, 2, 44100), SND_E_ENC_BITS, E_FAIL},
        {MakeFormat({"ext-f32", Kind::ExtensibleFloat, 32}, 2, 44100), SND_E_ENC_BITS, E_FAIL},
        {MakeFormat({"pcm12", Kind::Pcm, 12}, 2, 44100), SND_E_ENC_FORMAT, E_FAIL},
        {MakeFormat({"pcm16x6", Kind::Pcm, 16}, 6, 48000), S_OK, SND_E_ENC_FORMAT},
        {MakeFormat({"pcm24x3", Kind::Pcm, 24}, 3, 48000), S_OK, SND_E_ENC_FORMAT},
    };
    cases[2].format.Format.nBlockAlign = 4;
    WAVEFORMATEXTENSIBLE adpcm = MakeFormat({"adpcm", Kind::Pcm, 4}, 2, 44100);
    adpcm.Format.wFormatTag = 2;
    for (const Case& c : cases) {
        const EncodeResult r =
            Encode(encoderCreator_, out, c.format, std::vector<uint8_t>(c.format.Format.nBlockAlign * 10u));
        EXPECT_EQ(r.open, c.open) << c.format.Format.wBitsPerSample << "/" << c.format.Format.nChannels;
        EXPECT_EQ(r.start, c.start);
    }
    EXPECT_EQ(Encode(encoderCreator_, out, adpcm, {}).open, SND_E_ENC_FORMAT);
    EXPECT_TRUE(out->data().empty());
    EXPECT_EQ(out->Release(), 0u);
}

// The output stream fails at its Nth call, for every N that a whole encode makes: every
// run ends without a crash or a leaked reference, a run that never reached its failing call
// succeeded, and a run whose operations all succeeded left a file that decodes exactly.
TEST_F(Levels, FailingOutputStreamAtEachCall) {
    SetLevel(encoderCreator_, CONFIG_LIST, 1);
    const InputFormat in = {"pcm16", Kind::Pcm, 16};
    const Signal signal = MakeSignal(in, 2 * 80000, 9);  // two frames
    const WAVEFORMATEXTENSIBLE format = MakeFormat(in, 2, 44100);
    const std::vector<uint8_t> expected = AsBytes(signal.expected);

    size_t total = 0;
    {
        hostkit::MemoryStream* inner = hostkit::MemoryStream::Create({});
        hostkit::FailingStream* counting = hostkit::FailingStream::Create(inner, hostkit::FailurePlan());
        ASSERT_TRUE(Encode(encoderCreator_, counting, format, signal.bytes).AllOk());
        total = counting->counted();
        EXPECT_EQ(counting->Release(), 0u);
        EXPECT_EQ(inner->Release(), 0u);
    }
    ASSERT_GT(total, 5u);
    int reported = 0;
    for (size_t n = 1; n <= total; ++n) {
        for (bool sticky : {false, true}) {
            SCOPED_TRACE("failing call " + std::to_string(n) + (sticky ? " and after" : ""));
            hostkit::MemoryStream* inner = hostkit::MemoryStream::Create({});
            hostkit::FailurePlan plan;
            plan.failAt = n;
            plan.sticky = sticky;
            plan.failure = STG_E_WRITEFAULT;
            hostkit::FailingStream* failing = hostkit::FailingStream::Create(inner, plan);
            const EncodeResult r = Encode(encoderCreator_, failing, format, signal.bytes);
            // How many calls an encode makes depends on when the workers finish its frames
            // (a Write that writes no frame makes none): a run may end before call n.
            const bool reached = failing->failed();
            EXPECT_EQ(failing->Release(), 0u);
            if (!reached) {
                EXPECT_TRUE(r.AllOk());
            }
            if (r.AllOk()) {
                // Told complete: then it must be.
                hostkit::MemoryStream* back = hostkit::MemoryStream::Create(inner->data());
                WAVEFORMATEX f = {};
                std::vector<uint8_t> pcm;
                EXPECT_TRUE(Decode(readerCreator_, back, &f, &pcm) && pcm == expected);
                back->Release();
            } else {
                ++reported;
            }
            EXPECT_EQ(inner->Release(), 0u);
        }
    }
    EXPECT_GT(reported, 0);
}

}  // namespace
