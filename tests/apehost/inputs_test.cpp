// What the tool reads and what it says about it: standard input for every command, streamed
// WAV (data size 0 or 0xFFFFFFFF), WAV cut short (status 3, output kept), RF64 and Wave64,
// the add-in's conversion to 16 bits announced with the clipped float samples, --quiet; APE
// files cut short; WAV written as the file holds it (float, channel layout); several files per
// call; --start past the end; a bad level in the add-in's settings file; ffmpeg on both ends
// of a pipe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/apehost/tool_runner.h"
#include "tests/apehost/wav_fixtures.h"
#include "tests/support/temp_files.h"
#include "tests/support/vectors.h"

namespace apehosttest {
namespace {

// Reads a little-endian value; bytes 44 AC 00 00 give 44100. Each byte is widened to 32 bits
// before its shift, so that a top byte of 0x80 or more does not land in the sign of an int. There
// is no bounds check: the caller makes sure that at + 4 bytes exist.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// The same order for two bytes; the sum is formed as an int and fits 16 bits, so the cast loses
// nothing.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// Overwrites four bytes in place and leaves the size alone, which is how the tests falsify a
// length field in a finished file. The bytes must already exist.
void Set32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The length is given by the caller, so a text literal goes in without its terminating zero. The
// data must not lie inside the vector itself, since growing it may move the storage.
void Append(std::vector<uint8_t>* b, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    b->insert(b->end(), p, p + n);
}
void Append32(std::vector<uint8_t>* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Low half first, which together with Append32 gives a little-endian 64-bit value.
void Append64(std::vector<uint8_t>* b, uint64_t v) {
    Append32(b, static_cast<uint32_t>(v));
    Append32(b, static_cast<uint32_t>(v >> 32));
}

// The same 16-byte format chunk body and samples as RF64 and as Wave64.
std::vector<uint8_t> AsRf64(const std::vector<uint8_t>& wav) {
    // The offsets hold only for the plain 44-byte header: 12 bytes of RIFF and WAVE, 8 of chunk
    // header, the 16-byte format body at 20, then 8 bytes of data chunk header before the samples
    // at 44.
    const std::vector<uint8_t> fmt(wav.begin() + 20, wav.begin() + 36);
    const std::vector<uint8_t> data(wav.begin() + 44, wav.end());
    std::vector<uint8_t> f;
    Append(&f, "RF64", 4);
    // In RF64 a 32-bit size of 0xFFFFFFFF means that the real size is in the ds64 chunk.
    Append32(&f, 0xFFFFFFFFu);
    Append(&f, "WAVEds64", 8);
    // The ds64 body is three 64-bit values and one 32-bit count: 8 + 8 + 8 + 4 = 28.
    Append32(&f, 28);
    // Everything after the first 8 bytes: "WAVE" 4, ds64 chunk 36, format chunk 24, data header 8,
    // then the samples. For 160000 bytes of samples that is 160072.
    Append64(&f, 4 + 36 + 24 + 8 + data.size());
    Append64(&f, data.size());
    // The sample count is in blocks, so the data size is divided by the block size at offset 32:
    // 160000 / 4 = 40000.
    Append64(&f, data.size() / Get16(wav, 32));
    // No table of further chunk sizes follows.
    Append32(&f, 0);
    Append(&f, "fmt ", 4);
    Append32(&f, 16);
    Append(&f, fmt.data(), fmt.size());
    Append(&f, "data", 4);
    // The same value that a streaming writer leaves for an unknown length. Here the length is
    // known from ds64, so the tool has to read it without the message about a missing length.
    Append32(&f, 0xFFFFFFFFu);
    Append(&f, data.data(), data.size());
    return f;
}

// Wave64 names its chunks by 16-byte identifiers and gives them 64-bit sizes. Like AsRf64 it needs
// a WAV with the plain 44-byte header.
std::vector<uint8_t> AsWave64(const std::vector<uint8_t>& wav) {
    static const uint8_t kRiff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                      0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    static const uint8_t kWave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                      0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    static const uint8_t kFmt[16] = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11,
                                     0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    static const uint8_t kData[16] = {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11,
                                      0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    const std::vector<uint8_t> fmt(wav.begin() + 20, wav.begin() + 36);
    const std::vector<uint8_t> data(wav.begin() + 44, wav.end());
    std::vector<uint8_t> f;
    Append(&f, kRiff, 16);
    // Unlike in RIFF, this size covers the whole file, its own identifier and size field included:
    // 40 for the file header, 40 for the format chunk, 24 for the data header and the samples.
    // With 160000 bytes of samples it is 160104.
    Append64(&f, 40 + 40 + 24 + data.size());
    Append(&f, kWave, 16);
    Append(&f, kFmt, 16);
    // Chunk sizes count their own 24-byte header too. The sum of 40 is a multiple of 8, the
    // boundary on which Wave64 chunks start, so no padding is needed before the data chunk.
    Append64(&f, 24 + 16);
    Append(&f, fmt.data(), fmt.size());
    Append(&f, kData, 16);
    Append64(&f, 24 + data.size());
    Append(&f, data.data(), data.size());
    return f;
}

// Each test gets its own folder. F turns a name into a path there; Bytes takes such a name, while
// DecodeRaw takes a full path, so that it can also decode a vector that lies elsewhere.
class ToolInputs : public ::testing::Test {
protected:
    std::string F(const std::string& name) const { return dir_.File(name); }
    // A function that returns a value cannot use ASSERT, so a failed read marks the test as failed
    // and the test goes on with what is in b.
    std::vector<uint8_t> Bytes(const std::string& name) const {
        std::vector<uint8_t> b;
        EXPECT_TRUE(ReadBytes(F(name), &b)) << name;
        return b;
    }
    // The raw PCM of an APE file, decoded by the tool.
    std::vector<uint8_t> DecodeRaw(const std::string& ape) {
        // -f because a test may call this several times and the earlier decoded.pcm is still
        // there.
        const ToolResult r = RunTool({"decode", "--raw", "-f", ape, F("decoded.pcm")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Bytes("decoded.pcm");
    }
    testsupport::TempDir dir_;
};

// WAV inputs the tool reads as well as a plain one: each encodes to the same PCM, with the
// status and the words on standard error that the case calls for.
TEST_F(ToolInputs, WavVariantsEncodeWhatTheyHold) {
    const WavLayout layout{Sample::S16, 2, 44100, false};
    // 40000 blocks of 4 bytes are the 160000 bytes that the messages below quote.
    const std::vector<uint8_t> samples = MakeSamples(layout, 40000);
    const std::vector<uint8_t> wav = MakeWav(layout, samples);
    std::vector<uint8_t> zero = wav, unknown = wav, cut = wav;
    // Offset 40 is the data chunk's length in a 44-byte header; the samples after it stay
    // complete.
    Set32(&zero, 40, 0);
    Set32(&unknown, 40, 0xFFFFFFFFu);
    // The header goes on claiming 160000 bytes while 100003 are there: 25000 whole blocks and 3
    // bytes over, so 100000 bytes of PCM are expected.
    cut.resize(44 + 100000 + 3);  // a partial block at the end is not audio
    // An empty message is a demand too: standard error must then be empty, so a needless warning
    // fails the case.
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool fromStdin;
        int exitCode;
        size_t pcmBytes;
        std::string message;
    };
    // Shared by three cases; on standard input the tool puts that name in front where a path would
    // otherwise stand.
    const std::string toEnd =
        "the data chunk gives no length (0 or 0xFFFFFFFF, as streaming writers leave it): "
        "reading the audio to the end of the input";
    const Case cases[] = {
        {"data size 0", zero, false, 0, samples.size(), toEnd},
        {"data size 0xFFFFFFFF", unknown, false, 0, samples.size(), toEnd},
        {"data size 0 on standard input", zero, true, 0, samples.size(), "standard input: " + toEnd},
        {"plain on standard input", wav, true, 0, samples.size(), ""},
        {"RF64", AsRf64(wav), false, 0, samples.size(), ""},
        {"Wave64", AsWave64(wav), false, 0, samples.size(), ""},
        {"Wave64 on standard input", AsWave64(wav), true, 0, samples.size(), ""},
        {"cut short", cut, false, 3, 100000,
         "the input is cut short: its data chunk gives 160000 bytes, the input holds 100003; encoded what is "
         "there"},
        {"cut short on standard input", cut, true, 3, 100000,
         "standard input: the input is cut short: its data chunk gives 160000 bytes, the input holds 100003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(F("in.wav"), c.file));
        // The last argument of RunTool is the file fed to standard input. -f is needed because
        // out.ape remains from the case before.
        const ToolResult r = c.fromStdin ? RunTool({"encode", "-f", "-", F("out.ape")}, "", F("in.wav"))
                                         : RunTool({"encode", "-f", F("in.wav"), F("out.ape")});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.message.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        const std::vector<uint8_t> pcm = DecodeRaw(F("out.ape"));
        EXPECT_EQ(pcm.size(), c.pcmBytes);
        // Compares over the length of pcm, so a cut file is checked against the beginning of the
        // full samples.
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), samples.begin()));
    }
}

// One line says that the add-in stores 16 bits and how many float samples it clipped;
// --quiet silences both, not the report.
TEST_F(ToolInputs, ConversionIsAnnouncedUnlessQuiet) {
    const WavLayout layout{Sample::F32, 2, 44100, false};
    const std::vector<uint8_t> samples = MakeSamples(layout, 5000);
    ASSERT_TRUE(WriteBytes(F("in.wav"), MakeWav(layout, samples)));
    size_t clipped = 0;
    for (size_t i = 0; i + 4 <= samples.size(); i += 4) {
        float x;
        std::memcpy(&x, &samples[i], 4);
        const double p = static_cast<double>(x) * 32768.0;
        if (!(p < 32767.5 && p >= -32768.5)) ++clipped;
    }
    ASSERT_GT(clipped, 0u);
    ToolResult r = RunTool({"encode", "--sixteen-bit", F("in.wav"), F("out.ape")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(F("in.wav") + ": 32-bit float is stored as 16-bit PCM (--sixteen-bit): the APE "
                                       "file is not a lossless copy of the input"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(std::to_string(clipped) + " float samples beyond the 16-bit range were clipped"),
              std::string::npos)
        << r.err;
    r = RunTool({"--quiet", "encode", "--sixteen-bit", "-f", F("in.wav"), F("out.ape")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // Kept as float (the default), nothing is converted and nothing clipped.
    r = RunTool({"encode", "-f", F("in.wav"), F("out.ape")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("-> " + F("out.ape")), std::string::npos);
}

// The habits of the neighbouring tools: in the two-name form the second name is an output
// only with the output's extension (else both are inputs), the console's -c levels, and "--"
// before names that start with '-'.
TEST_F(ToolInputs, NamesAndLevelsAsTheNeighbouringToolsTakeThem) {
    const WavLayout layout{Sample::S16, 2, 44100, false};
    ASSERT_TRUE(WriteBytes(F("a.wav"), MakeWav(layout, MakeSamples(layout, 3000))));
    ASSERT_TRUE(WriteBytes(F("-b.wav"), MakeWav(layout, MakeSamples(layout, 2000))));
    // A second WAV name is an input: the missing one fails, the first is encoded to its own name.
    ToolResult r = RunTool({"encode", F("a.wav"), F("c.wav")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(F("c.wav") + ": no such file"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(F("c.wav")));
    EXPECT_TRUE(Exists(F("a.ape")));
    // -c4000 as the vendor's console takes it; the report names the level the file holds.
    r = RunTool({"encode", "-c4000", "-f", F("a.wav"), F("x.ape")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(": 3000 blocks, 0.068 s, level extra (4000), "), std::string::npos) << r.out;
    r = RunTool({"info", F("x.ape")});
    EXPECT_NE(r.out.find("level         extra (4000)"), std::string::npos) << r.out;
    // Without --level the add-in's setting decides, and the report says which level that was.
    r = RunTool({"encode", "-f", F("a.wav"), F("x.ape")});
    EXPECT_NE(r.out.find("level normal (2000)"), std::string::npos) << r.out;
#ifndef _WIN32
    // After "--" a name may start with '-' (run in the folder, so that the name does).
    const std::string in = "cd '" + dir_.path() + "' && '" + ToolPath() + "' ";
    EXPECT_NE(std::system((in + "encode -b.wav >/dev/null 2>&1").c_str()), 0);
    EXPECT_FALSE(Exists(F("-b.ape")));
    ASSERT_EQ(std::system((in + "encode -q -- -b.wav >/dev/null").c_str()), 0);
    EXPECT_TRUE(Exists(F("-b.ape")));
#endif
    // A second name with the decoded extension is an output.
    r = RunTool({"decode", F("a.ape"), F("b.pcm"), "--raw"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Bytes("b.pcm").size(), 12000u);
}

// Every command takes "-" for standard input; the APE file is spooled, so decode can seek.
TEST_F(ToolInputs, StandardInputWorksForEveryCommand) {
    const WavLayout layout{Sample::S16, 1, 22050, false};
    // 30001 mono blocks: an odd number, so a count rounded or halved on the way would show.
    const std::vector<uint8_t> samples = MakeSamples(layout, 30001);
    ASSERT_TRUE(WriteBytes(F("in.wav"), MakeWav(layout, samples)));
    ASSERT_EQ(RunTool({"encode", F("in.wav"), F("in.ape")}).exitCode, 0);
    ToolResult r = RunTool({"decode", "--raw", "-", F("out.pcm")}, "", F("in.ape"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Bytes("out.pcm") == samples);
    // With "-" as output the PCM goes to standard output, which RunTool stores in part.pcm.
    r = RunTool({"decode", "--raw", "--start", "1000", "-", "-"}, F("part.pcm"), F("in.ape"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // 1000 ms at 22050 Hz is 22050 blocks of 2 bytes, so the first 44100 bytes are missing and
    // 7951 blocks remain.
    EXPECT_TRUE(Bytes("part.pcm") == std::vector<uint8_t>(samples.begin() + 22050 * 2, samples.end()));
    r = RunTool({"info", "--json", "-"}, "", F("in.ape"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["total_samples"], 30001);
    r = RunTool({"verify", "-"}, "", F("in.ape"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("standard input: OK (30001 blocks"), std::string::npos) << r.out;
    r = RunTool({"encode", "-", "-"}, F("piped.ape"), F("in.wav"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The piped file must equal the one written by name byte for byte, header fields included.
    EXPECT_TRUE(Bytes("piped.ape") == Bytes("in.ape"));
    // The report moves to standard error here, because standard output carries the APE file.
    EXPECT_NE(r.err.find("standard input -> standard output: 30001 blocks"), std::string::npos) << r.err;
}

// --start at or past the end gives an empty output and success.
TEST_F(ToolInputs, StartPastTheEndGivesNothing) {
    const WavLayout layout{Sample::S16, 2, 44100, false};
    // 44100 blocks last exactly 1000 ms, which makes 1000 the first start with nothing left and
    // 1001 the first one beyond the end.
    ASSERT_TRUE(WriteBytes(F("in.wav"), MakeWav(layout, MakeSamples(layout, 44100))));
    ASSERT_EQ(RunTool({"encode", F("in.wav"), F("in.ape")}).exitCode, 0);
    for (const char* start : {"1000", "1001", "99999"}) {
        ToolResult r = RunTool({"decode", "--raw", "-f", "--start", start, F("in.ape"), F("out.pcm")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Bytes("out.pcm").empty()) << start;
        r = RunTool({"decode", "-f", "--start", start, F("in.ape"), F("out.wav")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::vector<uint8_t> wav = Bytes("out.wav");
        // A header and no samples. The size is asserted because the next line reads bytes 40 to
        // 43.
        ASSERT_EQ(wav.size(), 44u);
        EXPECT_EQ(Get32(wav, 40), 0u);
    }
    // The other side of the limit: 999 ms is 44055.9 blocks, taken as 44056, so 44 blocks of 4
    // bytes are left.
    const ToolResult r = RunTool({"decode", "--raw", "-f", "--start", "999", F("in.ape"), F("out.pcm")});
    EXPECT_EQ(Bytes("out.pcm").size(), 44u * 4);
}

// A truncated copy of a multi-frame vector: info says how much is there, decode writes
// exactly the complete frames' PCM and exits with status 3.
TEST_F(ToolInputs, ApeFileCutShortGivesItsCompleteFrames) {
    REQUIRE_VECTORS("");
    // 369640 blocks are five full frames of 73728 and a sixth of 1000.
    const std::string full = testsupport::VectorsDir("") + "/music-s16-44100-2ch-c2000-len369640.ape";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadBytes(full, &bytes));
    // The cut falls inside the fourth frame, so three are complete; the number depends on how well
    // this vector compresses.
    bytes.resize(500000);
    ASSERT_TRUE(WriteBytes(F("cut.ape"), bytes));
    ToolResult r = RunTool({"info", F("cut.ape")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("truncated: 3 of 6 frames present"), std::string::npos) << r.out;
    r = RunTool({"info", "--json", F("cut.ape")});
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["frames"], 6);
    EXPECT_EQ(j["frames_present"], 3);
    // The total comes from the header and stays that of the whole file; only frames_present tells
    // what is there.
    EXPECT_EQ(j["total_samples"], 369640);
    r = RunTool({"decode", "--raw", F("cut.ape"), F("cut.pcm")});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find(F("cut.ape") + ": truncated: 3 of 6 frames present"), std::string::npos) << r.err;
    const std::vector<uint8_t> all = DecodeRaw(full);
    const std::vector<uint8_t> part = Bytes("cut.pcm");
    // 3 x 73728 blocks of 4 bytes are 884736 bytes. The part of the fourth frame that is present
    // must not add to them.
    ASSERT_EQ(part.size(), 3u * 73728 * 4);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin()));
    r = RunTool({"decode", F("cut.ape"), F("cut.wav")});
    EXPECT_EQ(r.exitCode, 3);
    // The WAV header must give the length that was really written, not the one promised by the APE
    // header.
    EXPECT_EQ(Get32(Bytes("cut.wav"), 40), part.size());
}

// Float files decode as WAVE_FORMAT_IEEE_FLOAT, more channels or wider integers as
// WAVE_FORMAT_EXTENSIBLE with the standard mask; the samples are the manifest's PCM.
TEST_F(ToolInputs, DecodeWritesTheFormatTheFileHolds) {
    REQUIRE_VECTORS("encode-modern");
    for (const testsupport::VectorEntry& v : testsupport::LoadManifest("encode-modern")) {
        SCOPED_TRACE(v.file);
        const ToolResult r = RunTool({"decode", "-f", "--wav-header=new", v.path, F("v.wav")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<uint8_t> wav = Bytes("v.wav");
        const bool isFloat = v.Column("float") == "yes";
        const bool extensible = v.channels > 2 || (!isFloat && v.bits > 16);
        const size_t header = extensible ? 68 : 44;
        ASSERT_GE(wav.size(), header);
        EXPECT_EQ(Get16(wav, 20), extensible ? 0xFFFE : isFloat ? 3 : 1);
        EXPECT_EQ(Get16(wav, 22), v.channels);
        EXPECT_EQ(Get16(wav, 34), v.bits);
        if (extensible) {
            const std::string mask = v.Column("channel_mask");
            EXPECT_EQ(Get32(wav, 40),
                      mask == "-" ? (v.channels == 1 ? 4u : 3u) : std::stoul(mask, nullptr, 16));
            EXPECT_EQ(wav[44], isFloat ? 3 : 1);  // the subformat's first byte
        }
        const uint32_t data = Get32(wav, header - 4);
        ASSERT_EQ(header + data + (data & 1), wav.size());
        EXPECT_EQ(Md5Of(std::vector<uint8_t>(wav.begin() + header, wav.begin() + header + data)), v.pcm_md5);
    }
}

// Several files per call, one of them bad: the others finish, the bad one is reported and
// leaves nothing, the summary and the status say so.
TEST_F(ToolInputs, ManyFilesFinishDespiteABadOne) {
    const WavLayout layout{Sample::S16, 2, 44100, false};
    std::vector<std::vector<uint8_t>> samples;
    for (int i = 0; i < 3; ++i) {
        // The lengths differ, 20000, 21000 and 22000 blocks, so outputs swapped between parallel
        // jobs would not compare equal.
        samples.push_back(MakeSamples(layout, 20000 + 1000 * i));
        ASSERT_TRUE(
            WriteBytes(F(std::string(1, static_cast<char>('a' + i)) + ".wav"), MakeWav(layout, samples[i])));
    }
    ASSERT_TRUE(WriteBytes(F("bad.wav"), {'n', 'o', 'p', 'e'}));
    // No output is named, so each APE file is written beside its input; the decode below relies on
    // finding them there.
    ToolResult r = RunTool({"encode", F("a.wav"), F("b.wav"), F("bad.wav"), F("c.wav"), "-j", "3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(F("bad.wav") + ": not a WAV file"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("4 files: 3 done, 0 incomplete, 1 failed"), std::string::npos) << r.out;
    EXPECT_FALSE(Exists(F("bad.ape")));
    // The failed encode left no bad.ape, so the test writes one to serve as the bad input for
    // decoding.
    ASSERT_TRUE(WriteBytes(F("bad.ape"), {'n', 'o', 'p', 'e'}));
    // The folder is made first, as the tool refuses an output folder that does not exist.
    ASSERT_TRUE(std::filesystem::create_directory(F("out")));
    r = RunTool(
        {"decode", "--raw", F("a.ape"), F("bad.ape"), F("b.ape"), F("c.ape"), "--output-dir", F("out")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(F("bad.ape")), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("4 files: 3 done, 0 incomplete, 1 failed"), std::string::npos) << r.out;
    // The complete listing is compared, so an output of the bad file or a leftover temporary file
    // fails the test.
    EXPECT_EQ(ListFolder(F("out")), (std::vector<std::string>{"a.pcm", "b.pcm", "c.pcm"}));
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(ReadBytes(F("out/") + std::string(1, static_cast<char>('a' + i)) + ".pcm", &pcm));
        EXPECT_TRUE(pcm == samples[i]) << i;
    }
    // The two-name form stays: the second name is the output.
    r = RunTool({"decode", F("a.ape"), F("a-copy.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // With a single job there is no summary line.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Exists(F("a-copy.wav")));
}

// A batch shows its lines in input order whichever file finishes first (a long first one,
// short ones after it, four at once), and on a terminal the files done and the share of all
// bytes (the native build runs it in a terminal of util-linux's script, when there is one).
TEST_F(ToolInputs, BatchLinesComeInInputOrderWithProgressOnATerminal) {
    const WavLayout layout{Sample::S16, 2, 44100, false};
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        names.push_back(F(std::string(1, static_cast<char>('a' + i)) + ".wav"));
        ASSERT_TRUE(WriteBytes(names.back(), MakeWav(layout, MakeSamples(layout, i == 0 ? 400000 : 3000))));
    }
    ToolResult r =
        RunTool({"encode", "-j", "4", "--level", "insane", names[0], names[1], names[2], names[3]});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t at = 0;
    for (const std::string& n : names) {
        const size_t line = r.out.find(n + " -> ", at);
        ASSERT_NE(line, std::string::npos) << n << " out of order:\n" << r.out;
        at = line + 1;
    }
    EXPECT_EQ(r.err, "");  // no progress where standard error is no terminal
#ifndef _WIN32
    if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no util-linux script";
    std::string command = "'" + ToolPath() + "' encode -f -j 2";
    for (const std::string& n : names) command += " '" + n + "'";
    const std::string run =
        "script -q -e -c \"" + command + "\" '" + F("terminal.txt") + "' >'" + F("screen.txt") + "'";
    ASSERT_EQ(std::system(run.c_str()), 0);
    std::vector<uint8_t> typed;
    ASSERT_TRUE(ReadBytes(F("terminal.txt"), &typed));
    const std::string screen(typed.begin(), typed.end());
    EXPECT_NE(screen.find("1 of 4 files, "), std::string::npos) << screen;
    EXPECT_NE(screen.find("4 of 4 files, 100% of 1.6 MB"), std::string::npos) << screen;
#endif
}

// The add-in's settings (KeepFormat, Level) do not make the tool's words untrue: what the tool
// says it stores is what the file holds, and the report names the level the settings chose.
TEST_F(ToolInputs, TheSettingsFileDoesNotMakeTheReportUntrue) {
    std::string library, settings;
    ASSERT_TRUE(CopyAddIn(dir_.path(), &library, &settings));
    const WavLayout layout{Sample::S24, 2, 48000, false};
    const std::vector<uint8_t> wav = MakeWav(layout, MakeSamples(layout, 4000));
    ASSERT_TRUE(WriteBytes(F("in.wav"), wav));
    for (const char* keep : {"0", "1"}) {
        SCOPED_TRACE(std::string("KeepFormat=") + keep);
        ASSERT_TRUE(testsupport::WriteText(settings,
                                           std::string("[Compress]\nLevel=4000\nKeepFormat=") + keep + "\n"));
        // The default keeps the source, whatever the settings say.
        ToolResult r = RunTool({"--addin", library, "encode", "-f", F("in.wav"), F("out.ape")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("level extra (4000)"), std::string::npos) << r.out;
        ASSERT_EQ(RunTool({"--addin", library, "decode", "-f", F("out.ape"), F("back.wav")}).exitCode, 0);
        EXPECT_TRUE(Bytes("back.wav") == wav);
        // --sixteen-bit converts, whatever the settings say, and says so.
        r = RunTool({"--addin", library, "encode", "-f", "--sixteen-bit", F("in.wav"), F("out.ape")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("24-bit PCM is stored as 16-bit PCM (--sixteen-bit)"), std::string::npos)
            << r.err;
        r = RunTool({"--addin", library, "info", F("out.ape")});
        EXPECT_NE(r.out.find("format        48000 Hz, 16 bits, 2 channels"), std::string::npos) << r.out;
    }
}

// A level in the add-in's settings file that is none: the message names the file, the key
// and the value.
TEST_F(ToolInputs, BadLevelInTheSettingsFileIsNamed) {
    std::string library, settings;
    ASSERT_TRUE(CopyAddIn(dir_.path(), &library, &settings));
    ASSERT_TRUE(testsupport::WriteText(settings, "[Compress]\nLevel=2500\n"));
    const WavLayout layout{Sample::S16, 2, 44100, false};
    ASSERT_TRUE(WriteBytes(F("in.wav"), MakeWav(layout, MakeSamples(layout, 1000))));
    ToolResult r = RunTool({"--addin", library, "encode", F("in.wav"), F("out.ape")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(settings + ": [Compress] Level=2500 is not a compression level"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(Exists(F("out.ape")));
    r = RunTool({"--addin", library, "encode", F("in.wav"), F("out.ape"), "--level", "high"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// An APE tag item: value size, flags, key, zero, value.
std::vector<uint8_t> TagItem(const std::string& key, const std::string& value, uint32_t flags = 0) {
    std::vector<uint8_t> b;
    Append32(&b, static_cast<uint32_t>(value.size()));
    Append32(&b, flags);
    // The key is written with its terminating zero, which marks where the value begins; the value
    // has none, as its length is given in front.
    Append(&b, key.c_str(), key.size() + 1);
    Append(&b, value.data(), value.size());
    return b;
}

// An APE tag of `items`: header (version 2 only), items, footer.
std::vector<uint8_t> ApeTag(uint32_t version, const std::vector<std::vector<uint8_t>>& items) {
    // The items are joined first because the header and the footer both state their total length.
    std::vector<uint8_t> body;
    for (const auto& i : items) body.insert(body.end(), i.begin(), i.end());
    // Builds the 32 bytes (8 + 4 + 4 + 4 + 4 + 8) that serve as header and as footer; only the
    // flags differ. The size covers the items and the footer but not the header: a single item
    // "Title" = "x" takes 4 + 4 + 6 + 1 = 15 bytes and gives 47.
    auto frame = [&](uint32_t flags) {
        std::vector<uint8_t> f;
        Append(&f, "APETAGEX", 8);
        Append32(&f, version);
        Append32(&f, static_cast<uint32_t>(body.size() + 32));
        Append32(&f, static_cast<uint32_t>(items.size()));
        Append32(&f, flags);
        Append64(&f, 0);
        return f;
    };
    // Bit 29 marks this block as the header, so a reader can tell it from the footer.
    std::vector<uint8_t> tag = version >= 2000 ? frame(0xA0000000u) : std::vector<uint8_t>();
    tag.insert(tag.end(), body.begin(), body.end());
    const std::vector<uint8_t> footer = frame(0x80000000u);
    tag.insert(tag.end(), footer.begin(), footer.end());
    return tag;
}

// Fields have fixed places in 128 bytes: title at 3, artist at 33, year at 93, comment at 97,
// genre at 127. The title may have at most 30 bytes, or it runs into the artist. The album is left
// empty and so is absent from the expected fields.
std::vector<uint8_t> Id3v1(const std::string& title, int track, int genre) {
    std::vector<uint8_t> t(128, 0);
    std::memcpy(t.data(), "TAG", 3);
    std::memcpy(&t[3], title.data(), title.size());
    std::memcpy(&t[33], "Artist", 6);
    std::memcpy(&t[93], "1999", 4);
    std::memcpy(&t[97], "a comment", 9);
    // A track number in byte 126 counts only if byte 125 is zero, which makes the tag version 1.1.
    // The short comment leaves it zero; without a track the tag is version 1.0.
    if (track > 0) t[126] = static_cast<uint8_t>(track);
    t[127] = static_cast<uint8_t>(genre);
    return t;
}

// info reads the APE tag and the ID3v1 tag at the end of the file as a player's core does;
// a damaged tag is no tag, and the audio is untouched by either.
TEST_F(ToolInputs, InfoShowsTheTagsFields) {
    const WavLayout layout{Sample::S16, 2, 44100, false};
    ASSERT_TRUE(WriteBytes(F("in.wav"), MakeWav(layout, MakeSamples(layout, 5000))));
    ASSERT_EQ(RunTool({"encode", F("in.wav"), F("plain.ape")}).exitCode, 0);
    const std::vector<uint8_t> plain = Bytes("plain.ape");
    // The picture's value is a file name, a zero and the image, so the literal needs its explicit
    // length of 6 to keep the zero. Only the 1000 bytes after it count as picture_bytes. The keys
    // vary in case, while the output names are lower case.
    const std::vector<uint8_t> v2 = ApeTag(
        2000, {TagItem("Title", "S\xC3\xBC\xC3\x9F"), TagItem("ARTIST", "Band"), TagItem("Track", "3/12"),
               TagItem("Cover Art (Front)", std::string("c.jpg\0", 6) + std::string(1000, 'x'), 2)});
    std::vector<uint8_t> damaged = ApeTag(2000, {TagItem("Title", "x")});
    // The size field is 12 bytes into the 32-byte footer, hence 20 bytes before the end.
    Set32(&damaged, damaged.size() - 20, 0x7FFFFFF0u);  // the footer's size past the file
    // The tail parts are appended in order, so an ID3v1 tag has to come last: it is looked for in
    // the final 128 bytes. A nullptr stands for JSON null, the output for a tag that is not there.
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> tail;
        nlohmann::json ape, id3;
    };
    const Case cases[] = {
        {"APE 2 and ID3v1.1",
         {v2, Id3v1("Old", 7, 17)},
         {{"title", "S\xC3\xBC\xC3\x9F"},
          {"artist", "Band"},
          {"track", "3/12"},
          {"picture", true},
          {"picture_bytes", 1000},
          {"version", 2000}},
         {{"title", "Old"},
          {"artist", "Artist"},
          {"year", "1999"},
          {"track", "7"},
          {"genre", "Rock"},
          {"comment", "a comment"},
          {"picture", false}}},
        {"APE 1 alone",
         {ApeTag(1000, {TagItem("Album", "LP")})},
         {{"album", "LP"}, {"picture", false}, {"version", 1000}},
         nullptr},
        {"ID3v1.0 alone",
         {Id3v1("Only", 0, 255)},
         nullptr,
         {{"title", "Only"},
          {"artist", "Artist"},
          {"year", "1999"},
          {"comment", "a comment"},
          {"picture", false}}},
        {"damaged APE tag", {damaged}, nullptr, nullptr},
    };
    const std::vector<uint8_t> pcm = DecodeRaw(F("plain.ape"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = plain;
        for (const auto& t : c.tail) file.insert(file.end(), t.begin(), t.end());
        ASSERT_TRUE(WriteBytes(F("tagged.ape"), file));
        const ToolResult r = RunTool({"info", "--json", F("tagged.ape")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        // Whole objects are compared, so an extra field fails as well as a missing one; genre 255,
        // for instance, must give no genre at all.
        EXPECT_EQ(j["ape_tag"], c.ape);
        EXPECT_EQ(j["id3v1_tag"], c.id3);
        EXPECT_TRUE(DecodeRaw(F("tagged.ape")) == pcm);
    }
    // tagged.ape still holds the last case of the loop, the damaged tag, so the text output must
    // not mention an APE tag. A case added after that one would change what is tested here.
    const ToolResult text = RunTool({"info", F("tagged.ape")});
    EXPECT_EQ(text.out.find("APE tag"), std::string::npos) << text.out;
}

#ifndef _WIN32
// ffmpeg on both ends of a pipe: its WAV on standard output (data size left 0 or unknown)
// encodes completely, and what decode writes to standard output is read back the same.
TEST_F(ToolInputs, FfmpegPipesInAndOut) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    const WavLayout layout{Sample::S16, 2, 44100, false};
    const std::vector<uint8_t> samples = MakeSamples(layout, 50000);
    ASSERT_TRUE(WriteBytes(F("in.wav"), MakeWav(layout, samples)));
    // Quoted for the shell, so that spaces in the path do not split it.
    const std::string tool = "'" + ToolPath() + "'";
    // The detour through FLAC is lossless and makes ffmpeg write a WAV header of its own in the
    // next step. Standard input is /dev/null because ffmpeg otherwise reads from it.
    ASSERT_EQ(
        std::system(
            ("ffmpeg -v error -i '" + F("in.wav") + "' -c:a flac '" + F("in.flac") + "' </dev/null").c_str()),
        0);
    // A pipeline returns the status of its last command, here the tool's; a failure of ffmpeg
    // shows in the PCM comparison.
    ASSERT_EQ(std::system(("ffmpeg -v error -i '" + F("in.flac") + "' -f wav - </dev/null | " + tool +
                           " encode - '" + F("piped.ape") + "' 2>'" + F("err.txt") + "'")
                              .c_str()),
              0);
    EXPECT_TRUE(DecodeRaw(F("piped.ape")) == samples);
    // Here the last command is ffmpeg, which must accept a WAV that it cannot seek in; the samples
    // are compared afterwards.
    ASSERT_EQ(std::system((tool + " decode '" + F("piped.ape") +
                           "' - | ffmpeg -v error -f wav -i - -f s16le '" + F("back.pcm") + "'")
                              .c_str()),
              0);
    EXPECT_TRUE(Bytes("back.pcm") == samples);
    // Float and six channels: ffmpeg sees float samples and the 5.1 layout.
    REQUIRE_VECTORS("encode-modern");
    const std::string six = testsupport::VectorsDir("encode-modern") + "/music-f32-48000-6ch-c2000.ape";
    ASSERT_EQ(std::system((tool + " decode '" + six + "' '" + F("six.wav") + "'").c_str()), 0);
    ASSERT_EQ(
        std::system(
            ("ffprobe -v error -show_streams '" + F("six.wav") + "' > '" + F("probe.txt") + "'").c_str()),
        0);
    std::vector<uint8_t> probe = Bytes("probe.txt");
    const std::string text(probe.begin(), probe.end());
    // ffmpeg finds the sample type through the subformat and the 5.1 layout through the channel
    // mask, so both fields of the extensible header are confirmed by another reader.
    EXPECT_NE(text.find("codec_name=pcm_f32le"), std::string::npos) << text;
    EXPECT_NE(text.find("channel_layout=5.1"), std::string::npos) << text;
}

// The limit of one APE file is checked before any work (a sparse WAV of 2.2 GB).
TEST_F(ToolInputs, InputPastTheLimitOfOneApeFileIsRefusedAtOnce) {
    const WavLayout layout{Sample::S16, 2, 44100, false};
    std::vector<uint8_t> wav = MakeWav(layout, {});
    const uint64_t data = 2200000000ull;
    Set32(&wav, 40, static_cast<uint32_t>(data));
    Set32(&wav, 4, static_cast<uint32_t>(data + 36));
    ASSERT_TRUE(WriteBytes(F("big.wav"), wav));
    std::filesystem::resize_file(F("big.wav"), 44 + data);
    const ToolResult r = RunTool({"encode", "--sixteen-bit", F("big.wav"), F("big.ape")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("2200000000 bytes of 16-bit PCM; one APE file holds at most 2147483647 bytes"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(Exists(F("big.ape")));
}
#endif

}  // namespace
}  // namespace apehosttest
