// The command-line host end to end: encode and decode round trips at every level and in every
// input format, the reference vectors through decode, info and verify, ffmpeg as an
// independent decoder of what encode writes, seeking, standard output, Unicode names, the
// add-in's own level setting, and the demo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/apehost/tool_runner.h"
#include "tests/apehost/wav_fixtures.h"
#include "tests/support/temp_files.h"
#include "tests/support/vectors.h"

namespace apehosttest {
namespace {

// Drives the command-line tool as a user would: RunTool runs it with an argument list, and a test
// judges the exit code, the captured output and the files left behind. Input comes from
// MakeSamples, is wrapped by MakeWav, mostly encoded through EncodeSignal, then decoded and
// compared with the samples or with their 16-bit conversion. The fixture's temporary directory is
// the state that the steps of one test share, so a later step depends on the file names an earlier
// one used. ASSERT guards steps whose result is read afterwards, while EXPECT lets the remaining
// checks run.
const char* const kLevels[5] = {"fast", "normal", "high", "extra", "insane"};

// Reads little-endian whatever the machine's own byte order: 44 AC 00 00 in hex gives 44100. Each
// byte is widened to unsigned first, because a top byte of 0x80 or more shifted as int would reach
// the sign bit. There is no bounds check, so the caller must ensure that at + 3 is inside the
// vector.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// The same byte order as Get32. The shift may stay in int here, since its largest value is 0xFF00.
// The caller guarantees that at + 1 exists.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The PCM of a canonical 44-byte WAV file, after checking every header field against the
// expected format and the file's own length.
::testing::AssertionResult WavPayload(const std::vector<uint8_t>& wav, int channels, uint32_t rate, int bits,
                                      std::vector<uint8_t>* pcm) {
    // This must come first: the checks below read fixed offsets up to byte 43 without testing the
    // size again.
    if (wav.size() < 44) return ::testing::AssertionFailure() << "WAV of " << wav.size() << " bytes";
    const uint32_t data = Get32(wav, 40);
    // RIFF chunks are padded to an even length, and the pad byte is not counted in the chunk's own
    // size. With 5 data bytes the pad is 1 and the file is 5 + 1 + 44 = 50 bytes long.
    const size_t pad = data & 1;
    // Bytes in one block of samples across the channels: 2 channels of 16 bits give 4, and at
    // 44100 Hz the byte rate checked below is then 176400.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    // A non-zero memcmp means a difference, so any single true term rejects the header. The RIFF
    // size at offset 4 excludes the first 8 bytes but includes the pad. The last term ties the
    // data size to the real file length, which is what keeps the copy below within the vector.
    if (std::memcmp(&wav[0], "RIFF", 4) || std::memcmp(&wav[8], "WAVEfmt ", 8) ||
        std::memcmp(&wav[36], "data", 4) || Get32(wav, 16) != 16 || Get16(wav, 20) != 1 ||
        Get16(wav, 22) != channels || Get32(wav, 24) != rate || Get32(wav, 28) != rate * align ||
        Get16(wav, 32) != align || Get16(wav, 34) != bits || Get32(wav, 4) != wav.size() - 8 ||
        data + pad + 44 != wav.size())
        return ::testing::AssertionFailure()
               << "WAV header does not describe " << channels << " x " << bits << " bits at " << rate
               << " Hz with " << wav.size() - 44 << " bytes";
    // Copies exactly the declared data bytes, so a pad byte never reaches the comparison with the
    // samples. When a check above fails, *pcm is left untouched.
    pcm->assign(wav.begin() + 44, wav.begin() + 44 + data);
    return ::testing::AssertionSuccess();
}

// The reader rounds durations to the nearest millisecond, halves up.
int64_t DurationMs(int64_t blocks, int64_t rate) {
    // Adding half of the divisor before an integer division rounds to nearest. For 20000 blocks at
    // 44100 Hz, (40000000 + 44100) / 88200 gives 454, where the exact value is about 453.5. This
    // holds for non-negative block counts.
    return (blocks * 2000 + rate) / (2 * rate);
}

// Googletest builds a new fixture object for each test, so each has its own dir_ and the short
// names such as x.ape need to be distinct only within one test.
class ApehostTest : public ::testing::Test {
protected:
    std::string F(const std::string& name) const { return dir_.File(name); }

    // Writes `layout` as a WAV of `blocks` blocks and encodes it as 16-bit PCM; returns the samples.
    std::vector<uint8_t> EncodeSignal(const WavLayout& layout, uint32_t blocks, const std::string& ape,
                                      const std::string& level = "normal") {
        // These stay in the layout's own sample width. Callers with a width other than 16 bits
        // therefore pass the returned bytes through ExpectedPcm16 before comparing.
        const std::vector<uint8_t> samples = MakeSamples(layout, blocks);
        // EXPECT rather than ASSERT, here and below: a fatal assertion returns without a value,
        // which does not compile in a function that returns the samples. The input always goes to
        // in.wav and replaces what an earlier call wrote.
        EXPECT_TRUE(WriteBytes(F("in.wav"), MakeWav(layout, samples)));
        std::vector<std::string> args = {"encode", "--sixteen-bit", F("in.wav"), ape};
        // An empty level leaves the option out, so the choice falls to the tool instead of the
        // test.
        if (!level.empty()) args.insert(args.end(), {"--level", level});
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // No progress bar when stderr is not a terminal; one line when the add-in converts.
        if (layout.sample == Sample::S16)
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find("is stored as 16-bit PCM (--sixteen-bit): the APE file is not a lossless "
                                 "copy of the input"),
                      std::string::npos)
                << r.err;
        return samples;
    }

    testsupport::TempDir dir_;
};

// ---- round trips ---------------------------------------------------------------------------

struct LevelCase {
    // Handed to --level unchanged, so a case may use a name or a number such as 2000. It also
    // becomes part of the test's name.
    const char* level;
    int channels;
};

// ApehostTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class SixteenBitRoundTrip : public ApehostTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(SixteenBitRoundTrip, DecodeGivesBackExactlyTheInput) {
    const WavLayout layout{Sample::S16, GetParam().channels, 44100, false};
    // Longer than one frame of the fast, normal and high levels.
    const std::vector<uint8_t> samples = EncodeSignal(layout, 80000, F("x.ape"), GetParam().level);
    const ToolResult r = RunTool({"decode", F("x.ape"), F("x.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A plain decode must leave stderr empty as well as succeed, so a new warning or progress line
    // would fail here.
    EXPECT_EQ(r.err, "");
    std::vector<uint8_t> wav, pcm;
    ASSERT_TRUE(ReadBytes(F("x.wav"), &wav));
    ASSERT_TRUE(WavPayload(wav, layout.channels, 44100, 16, &pcm));
    // Compared with == inside EXPECT_TRUE so that a mismatch prints the short message instead of
    // the contents of two large vectors.
    EXPECT_TRUE(pcm == samples) << "decoded PCM differs from the input at level " << GetParam().level;
}

// Names levels in stereo and numeric levels in mono, so both spellings of --level and both channel
// counts are covered without running the full product.
INSTANTIATE_TEST_SUITE_P(Levels, SixteenBitRoundTrip,
                         ::testing::Values(LevelCase{"fast", 2}, LevelCase{"normal", 2}, LevelCase{"high", 2},
                                           LevelCase{"extra", 2}, LevelCase{"insane", 2},
                                           LevelCase{"2000", 1}, LevelCase{"5000", 1}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                             // Googletest accepts letters, digits and underscores in these names
                             // and needs them to be unique: the first case becomes fast_stereo,
                             // the last 5000_mono.
                             return std::string(info.param.level) +
                                    (info.param.channels == 1 ? "_mono" : "_stereo");
                         });

struct FormatCase {
    // Used unchanged as the test's name and in the failure message, so it must be unique and hold
    // only letters, digits and underscores.
    const char* name;
    WavLayout layout;
};

class OtherWidthRoundTrip : public ApehostTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(OtherWidthRoundTrip, DecodeGivesTheAddInsSixteenBitConversion) {
    const WavLayout& layout = GetParam().layout;
    const std::vector<uint8_t> samples = EncodeSignal(layout, 20000, F("x.ape"));
    // With --raw the output has no WAV header, so the file can be compared with the expected
    // samples from its first byte.
    const ToolResult r = RunTool({"decode", "--raw", F("x.ape"), F("x.pcm")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(ReadBytes(F("x.pcm"), &pcm));
    // The expectation is computed by the test's own conversion of the input, independently of the
    // encoder under test.
    const std::vector<uint8_t> expected = ExpectedPcm16(layout, samples);
    // Checked before the contents, so that lost or surplus samples are reported as a length error
    // and not as a wrong conversion.
    ASSERT_EQ(pcm.size(), expected.size());
    EXPECT_TRUE(pcm == expected) << "decoded PCM is not the 16-bit conversion of the " << GetParam().name
                                 << " input";
}

// The 16-bit extensible case needs no change of width, so EncodeSignal expects an empty stderr for
// it. The other cases expect the note about the lossy conversion.
INSTANTIATE_TEST_SUITE_P(Formats, OtherWidthRoundTrip,
                         ::testing::Values(FormatCase{"u8", {Sample::U8, 2, 22050, false}},
                                           FormatCase{"s24", {Sample::S24, 2, 48000, false}},
                                           FormatCase{"s32", {Sample::S32, 1, 44100, false}},
                                           FormatCase{"f32", {Sample::F32, 2, 44100, false}},
                                           FormatCase{"f64", {Sample::F64, 2, 44100, false}},
                                           FormatCase{"s24_extensible", {Sample::S24, 2, 96000, true}},
                                           FormatCase{"f32_extensible", {Sample::F32, 2, 44100, true}},
                                           FormatCase{"s16_extensible_mono", {Sample::S16, 1, 44100, true}}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ApehostTest, FfmpegDecodesWhatEncodeWritesToTheSamePcm) {
#ifdef _WIN32
    GTEST_SKIP() << "ffmpeg is run from the native build";
#else
    // A non-zero shell status means that ffmpeg could not be run. The test is then skipped, since
    // its absence says nothing about the encoder.
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    struct Case {
        WavLayout layout;
        const char* level;
    };
    const Case cases[] = {
        {{Sample::S16, 2, 44100, false}, "fast"},   {{Sample::S16, 2, 44100, false}, "normal"},
        {{Sample::S16, 2, 44100, false}, "high"},   {{Sample::S16, 2, 44100, false}, "extra"},
        {{Sample::S16, 2, 44100, false}, "insane"}, {{Sample::S16, 1, 44100, false}, "insane"},
        {{Sample::S24, 2, 48000, false}, "normal"}, {{Sample::F32, 2, 44100, false}, "extra"}};
    for (const Case& c : cases) {
        // Failures inside EncodeSignal carry this text too, which matters because the cases share
        // file names and source lines.
        SCOPED_TRACE(std::string(c.level) + ", " + std::to_string(BitsOf(c.layout.sample)) + " bits, " +
                     std::to_string(c.layout.channels) + " channels");
        const std::vector<uint8_t> samples = EncodeSignal(c.layout, 80000, F("x.ape"), c.level);
        // The single quotes keep spaces in the temporary path from splitting the argument. -y
        // replaces the ff.pcm of the previous case, and s16le asks for headerless samples in the
        // byte order that the comparison uses.
        const std::string cmd = "ffmpeg -v error -y -i '" + F("x.ape") + "' -f s16le '" + F("ff.pcm") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(ReadBytes(F("ff.pcm"), &pcm));
        EXPECT_TRUE(pcm == ExpectedPcm16(c.layout, samples));
        // EncodeSignal passes no -f to encode, so the next case has to start without an x.ape in
        // place.
        std::filesystem::remove(F("x.ape"));
    }
#endif
}

// The files encode writes by default (the source format and its WAV header kept) for the
// shapes the README names as read by the peers: ffmpeg and jmac give the same PCM (for jmac,
// its WAV ends with it).
TEST_F(ApehostTest, PeersDecodeTheDefaultFilesOfEightToTwentyFourBitsInOneOrTwoChannels) {
#ifdef _WIN32
    GTEST_SKIP() << "the peers are run from the native build";
#else
    const bool ffmpeg = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    // jmac counts as present only when java is found as well.
    const bool jmac = std::system("command -v jmac >/dev/null 2>&1 && command -v java >/dev/null 2>&1") == 0;
    if (!ffmpeg && !jmac) GTEST_SKIP() << "neither ffmpeg nor jmac installed";
    for (Sample sample : {Sample::U8, Sample::S16, Sample::S24}) {
        for (int channels : {1, 2}) {
            const WavLayout layout{sample, channels, 44100, false};
            SCOPED_TRACE(std::to_string(BitsOf(sample)) + " bits, " + std::to_string(channels) + " channels");
            const std::vector<uint8_t> samples = MakeSamples(layout, 30000);
            ASSERT_TRUE(WriteBytes(F("in.wav"), MakeWav(layout, samples)));
            // Without --sixteen-bit the source width is kept, so the decoded bytes are compared
            // with the samples directly and ExpectedPcm16 plays no part.
            ASSERT_EQ(RunTool({"encode", "-f", F("in.wav"), F("x.ape")}).exitCode, 0);
            std::vector<uint8_t> pcm;
            if (ffmpeg) {
                // Asks ffmpeg for the width of the source, so that it makes no conversion of its
                // own. WAV stores 8-bit samples unsigned, hence u8.
                const char* format = sample == Sample::U8 ? "u8" : sample == Sample::S16 ? "s16le" : "s24le";
                // -nostdin stops ffmpeg from reading the input of the test process.
                const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + F("x.ape") + "' -f " + format +
                                        " '" + F("ff.pcm") + "'";
                ASSERT_EQ(std::system(cmd.c_str()), 0);
                ASSERT_TRUE(ReadBytes(F("ff.pcm"), &pcm));
                EXPECT_TRUE(pcm == samples) << "ffmpeg";
            }
            if (jmac) {
                // Removes the result of the previous round, so a jmac run that writes nothing
                // cannot pass on an old file.
                std::remove(F("jmac.wav").c_str());
                const std::string cmd = "jmac d '" + F("x.ape") + "' '" + F("jmac.wav") + "' >/dev/null 2>&1";
                ASSERT_EQ(std::system(cmd.c_str()), 0);
                ASSERT_TRUE(ReadBytes(F("jmac.wav"), &pcm));
                // Required before the next line: with fewer bytes than samples, pcm.end() -
                // samples.size() would point before the start of the vector.
                ASSERT_GE(pcm.size(), samples.size());
                // Compares just the tail, which leaves the length of the WAV header in front of it
                // free.
                EXPECT_TRUE(std::vector<uint8_t>(pcm.end() - samples.size(), pcm.end()) == samples) << "jmac";
            }
        }
    }
#endif
}

// ---- decode options ----------------------------------------------------------------------------

TEST_F(ApehostTest, StartSeeksToTheBlockOfThatTime) {
    const WavLayout layout{Sample::S16, 2, 44100, false};
    const std::vector<uint8_t> samples = EncodeSignal(layout, 100000, F("x.ape"));
    for (int ms : {0, 1000, 1700}) {
        const ToolResult r =
            RunTool({"decode", "--raw", "--start", std::to_string(ms), F("x.ape"), F("x.pcm"), "-f"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(ReadBytes(F("x.pcm"), &pcm));
        // Whole blocks are worked out before the factor of 4 bytes per block, so the offset cannot
        // fall inside a block. For 1700 ms this is 74970 blocks, or 299880 bytes, which is still
        // within the 100000 blocks encoded.
        const size_t first = static_cast<size_t>(ms) * 44100 / 1000 * 4;
        EXPECT_TRUE(pcm == std::vector<uint8_t>(samples.begin() + first, samples.end())) << "--start " << ms;
    }
}

TEST_F(ApehostTest, DecodeToStandardOutputWritesTheSameWavAsToAFile) {
    EncodeSignal({Sample::S16, 1, 44100, false}, 30001, F("x.ape"));
    ASSERT_EQ(RunTool({"decode", F("x.ape"), F("file.wav")}).exitCode, 0);
    // The dash selects standard output, and the second argument of RunTool names the file that
    // receives it.
    const ToolResult r = RunTool({"decode", F("x.ape"), "-"}, F("stdout.wav"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> a, b, pcm;
    ASSERT_TRUE(ReadBytes(F("file.wav"), &a));
    ASSERT_TRUE(ReadBytes(F("stdout.wav"), &b));
    // Equality alone would also accept two headers that are wrong in the same way, so the
    // WavPayload check after it is needed too.
    EXPECT_TRUE(a == b);
    // An odd data length: the chunk is followed by its pad byte.
    EXPECT_TRUE(WavPayload(b, 1, 44100, 16, &pcm));
}

// ---- info, verify, the reference vectors -------------------------------------------------------------

TEST_F(ApehostTest, InfoShowsTheReadersAnswers) {
    // 88200 blocks at 44100 Hz last exactly 2000 ms, so the expected duration does not depend on
    // rounding.
    EncodeSignal({Sample::S16, 2, 44100, false}, 88200, F("x.ape"));
    const ToolResult r = RunTool({"info", F("x.ape")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The buffer size follows from GetBufferSize: 1024 blocks of 4 bytes are 4096. GetCodecName
    // prints two decimals when the version divides by 10, so 3990 appears as 3.99. For the stream
    // flags just the prefix is matched, and one bit is tested through the JSON below.
    for (const char* line :
         {"format        44100 Hz, 16 bits, 2 channels", "duration      2000 ms",
          "codec name    APE|Monkey's Audio 3.99", "buffer size   4096 bytes", "stream flags  0x"})
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << r.out;
    const ToolResult j = RunTool({"info", "--json", F("x.ape")});
    ASSERT_EQ(j.exitCode, 0) << j.err;
    const nlohmann::json o = nlohmann::json::parse(j.out);
    EXPECT_EQ(o["file"], F("x.ape"));
    EXPECT_EQ(o["duration_ms"], 2000);
    EXPECT_GT(o["bitrate"].get<int>(), 0);
    EXPECT_NE(o["flags"].get<unsigned>() & 2u, 0u) << "a file stream can seek";
}

TEST_F(ApehostTest, DecodeOfEveryVectorMatchesItsPcmMd5) {
    REQUIRE_VECTORS("");
    for (const testsupport::VectorEntry& v : testsupport::LoadManifest("")) {
        const ToolResult r = RunTool({"decode", "--raw", "-f", v.path, F("v.pcm")});
        // Stops the whole test at the first vector that does not decode, whereas an MD5 mismatch
        // below is recorded and the loop goes on.
        ASSERT_EQ(r.exitCode, 0) << v.file << ": " << r.err;
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(ReadBytes(F("v.pcm"), &pcm));
        EXPECT_EQ(Md5Of(pcm), v.pcm_md5) << v.file;
    }
}

TEST_F(ApehostTest, DecodeOfEveryLegacyVectorMatchesItsPcmMd5) {
    REQUIRE_VECTORS("legacy");
    for (const testsupport::VectorEntry& v : testsupport::LoadManifest("legacy")) {
        // Rows with anything but exactly "yes" in this column are passed over without a message.
        if (v.Column("decodes_ok_4.11") != "yes") continue;
        const ToolResult r = RunTool({"decode", "--raw", "-f", v.path, F("v.pcm")});
        ASSERT_EQ(r.exitCode, 0) << v.file << ": " << r.err;
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(ReadBytes(F("v.pcm"), &pcm));
        EXPECT_EQ(Md5Of(pcm), v.pcm_md5) << v.file;
    }
}

TEST_F(ApehostTest, InfoJsonMatchesTheManifest) {
    REQUIRE_VECTORS("");
    // Kept in a variable because the output is matched to it by position: line i of the tool's
    // answer must describe vector i.
    const std::vector<testsupport::VectorEntry> vectors = testsupport::LoadManifest("");
    std::vector<std::string> args = {"info", "--json"};
    for (const auto& v : vectors) args.push_back(v.path);
    const ToolResult r = RunTool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
        // Guards the index below against surplus lines. Missing lines are caught by the count
        // after the loop.
        ASSERT_LT(i, vectors.size());
        const testsupport::VectorEntry& v = vectors[i++];
        const nlohmann::json o = nlohmann::json::parse(line);
        EXPECT_EQ(o["file"], v.path);
        EXPECT_EQ(o["sample_rate"], v.rate) << v.file;
        EXPECT_EQ(o["bits"], v.bits) << v.file;
        EXPECT_EQ(o["channels"], v.channels) << v.file;
        EXPECT_EQ(o["duration_ms"], DurationMs(v.total_blocks, v.rate)) << v.file;
        // The reader recommends 1024 blocks, so a stereo 24-bit file gives 1024 * 2 * 3 = 6144
        // bytes.
        EXPECT_EQ(o["buffer_size"], 1024 * v.channels * (v.bits / 8)) << v.file;
        EXPECT_EQ(o["codec_name"], "APE|Monkey's Audio 3.99") << v.file;
    }
    EXPECT_EQ(i, vectors.size());
}

TEST_F(ApehostTest, VerifyAcceptsEveryReferenceVector) {
    REQUIRE_VECTORS("");
    std::vector<std::string> args = {"verify"};
    for (const auto& v : testsupport::LoadManifest(""))
        if (v.ref_verify_ok) args.push_back(v.path);
    const ToolResult r = RunTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::istringstream lines(r.out);
    std::string line;
    size_t n = 0;
    while (std::getline(lines, line)) {
        ++n;
        EXPECT_NE(line.find(": OK ("), std::string::npos) << line;
        EXPECT_NE(line.find("MD5 ok"), std::string::npos) << line;
    }
    // The first element of args is the command itself, so the rest is the number of files. This
    // catches a file that verify drops without printing a line.
    EXPECT_EQ(n, args.size() - 1);
}

TEST_F(ApehostTest, VerifyNamesTheDamagedFrameAndFailsTheRun) {
    EncodeSignal({Sample::S16, 2, 44100, false}, 200000, F("good.ape"));
    std::vector<uint8_t> ape;
    ASSERT_TRUE(ReadBytes(F("good.ape"), &ape));
    // Frame 1 of 3 at this level starts at roughly a third of the file.
    std::vector<uint8_t> damaged = ape;
    // Flips one bit in the middle of the file and keeps its length, so the damage has to be found
    // in the frame's contents and not by its size.
    damaged[damaged.size() / 2] ^= 0x10;
    ASSERT_TRUE(WriteBytes(F("damaged.ape"), damaged));
    // The last frame cut short.
    ASSERT_TRUE(WriteBytes(F("short.ape"), std::vector<uint8_t>(ape.begin(), ape.end() - 64)));
    // One run takes the intact file and both damaged ones, which shows that verify continues after
    // a failure and that a single bad file is enough for exit code 1.
    const ToolResult r = RunTool({"verify", F("good.ape"), F("damaged.ape"), F("short.ape")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(F("good.ape") + ": OK ("), std::string::npos) << r.out;
    // Frames are counted from 0 in this message, so frame 1 of 3 is the middle one.
    EXPECT_NE(r.out.find(F("damaged.ape") + ": FAILED: frame 1 of 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(F("short.ape") + ": FAILED: truncated: 2 of 3 frames present"), std::string::npos)
        << r.out;
}

// --threads: the same file whatever the count, the same PCM and the same verdicts from decode
// and verify; a count out of range is a usage error.
TEST_F(ApehostTest, ThreadsChangeNothingButTheSpeed) {
    const WavLayout layout = {Sample::S16, 2, 44100, false};
    const std::vector<uint8_t> samples = MakeSamples(layout, 300000);
    ASSERT_TRUE(WriteBytes(F("in.wav"), MakeWav(layout, samples)));
    std::vector<uint8_t> files[3], pcm[3];
    const char* counts[3] = {"1", "3", "8"};
    for (int i = 0; i < 3; ++i) {
        // Each count gets its own file name, so encode needs no -f here, and t1.ape remains
        // available for the usage check at the end.
        const std::string ape = F(std::string("t") + counts[i] + ".ape");
        ToolResult r = RunTool({"encode", "--threads", counts[i], F("in.wav"), ape, "--level", "high"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(ReadBytes(ape, &files[i]));
        // The option stands before the command here and after it in the encode and verify runs, so
        // both positions are exercised.
        r = RunTool({"--threads", counts[i], "decode", "--raw", "-f", ape, F("out.pcm")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(ReadBytes(F("out.pcm"), &pcm[i]));
        r = RunTool({"verify", "--threads", counts[i], ape});
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }
    EXPECT_TRUE(files[1] == files[0]);
    EXPECT_TRUE(files[2] == files[0]);
    // Compared with the original samples and not just with each other, since three equally wrong
    // results would otherwise pass.
    EXPECT_EQ(pcm[0], samples);
    EXPECT_EQ(pcm[1], samples);
    EXPECT_EQ(pcm[2], samples);
    // A damaged middle frame fails verify on every count, naming the same frame.
    std::vector<uint8_t> damaged = files[0];
    damaged[damaged.size() / 2] ^= 0x10;
    ASSERT_TRUE(WriteBytes(F("damaged.ape"), damaged));
    const ToolResult one = RunTool({"verify", "--threads", "1", F("damaged.ape")});
    const ToolResult eight = RunTool({"verify", "--threads", "8", F("damaged.ape")});
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(eight.exitCode, 1);
    // Both runs are given the same path, so their complete output can be compared, including the
    // file name and the frame.
    EXPECT_EQ(eight.out, one.out);
    // Takes the exit code of an unknown option as the reference instead of a fixed number. The
    // file is a good one, so the thread count of 65 is what must be refused.
    EXPECT_EQ(RunTool({"--threads", "65", "info", F("t1.ape")}).exitCode,
              RunTool({"info", "--bogus"}).exitCode);
}

// ---- names, settings, demo ------------------------------------------------------------------------

TEST_F(ApehostTest, UnicodeFileNamesWorkInEveryCommand) {
    // Mixes accented Latin, Chinese, Cyrillic, symbols and spaces, so no single legacy code page
    // covers the names.
    const std::string wav = F("Ünïcødé 音乐 ✓.wav"), ape = F("Ünïcødé 音乐 ✓.ape"),
                      out = F("декодировано ♫.wav");
    const WavLayout layout{Sample::S16, 2, 44100, false};
    const std::vector<uint8_t> samples = MakeSamples(layout, 10000);
    ASSERT_TRUE(WriteBytes(wav, MakeWav(layout, samples)));
    ToolResult r = RunTool({"encode", wav, ape});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunTool({"info", "--json", ape});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The name must come back from the JSON as the same UTF-8 bytes that were passed in.
    EXPECT_EQ(nlohmann::json::parse(r.out)["file"], ape);
    r = RunTool({"verify", ape});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    r = RunTool({"decode", ape, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> back, pcm;
    ASSERT_TRUE(ReadBytes(out, &back));
    ASSERT_TRUE(WavPayload(back, 2, 44100, 16, &pcm));
    EXPECT_TRUE(pcm == samples);
}

// Without --level the add-in's saved level decides; --level overrides it. The add-in reads the
// level from the settings file next to itself, so a copy of the library is used here.
TEST_F(ApehostTest, WithoutLevelTheAddInsSettingDecides) {
    std::filesystem::create_directory(F("addin"));
    std::string addin, settings;
    ASSERT_TRUE(CopyAddIn(F("addin"), &addin, &settings));
    // Spells out a [Compress] section with Level=4000 and Windows line ends. It must be written
    // before the first encode below. GetPrivateProfileIntW trims the carriage returns, so they do
    // not disturb the section or the number.
    ASSERT_TRUE(
        WriteBytes(settings,
                   std::vector<uint8_t>({'[', 'C', 'o', 'm', 'p', 'r', 'e', 's', 's', ']', '\r', '\n',
                                         'L', 'e', 'v', 'e', 'l', '=', '4', '0', '0', '0', '\r', '\n'})));
    const WavLayout layout{Sample::S16, 2, 44100, false};
    ASSERT_TRUE(WriteBytes(F("in.wav"), MakeWav(layout, MakeSamples(layout, 5000))));
    struct Case {
        // Extra arguments for encode; empty means that --level is not given at all.
        std::vector<std::string> level;
        uint16_t header;
    };
    // The saved 4000 differs from both explicit levels, so a setting that wrongly won over --level
    // would show in the header.
    for (const Case& c :
         {Case{{}, 4000}, Case{{"--level", "fast"}, 1000}, Case{{"--level", "insane"}, 5000}}) {
        std::vector<std::string> args = {"--addin", addin, "encode", "-f", F("in.wav"), F("x.ape")};
        args.insert(args.end(), c.level.begin(), c.level.end());
        const ToolResult r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<uint8_t> ape;
        ASSERT_TRUE(ReadBytes(F("x.ape"), &ape));
        // The level occupies bytes 52 and 53, and Get16 does not check bounds itself.
        ASSERT_GT(ape.size(), 54u);
        EXPECT_EQ(Get16(ape, 52), c.header)
            << "compression level in the header";  // after the 52-byte descriptor
    }
}

TEST_F(ApehostTest, DemoEncodesEveryLevelAndDecodesItBitExact) {
    const ToolResult r = RunTool({"demo", "--seconds", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* level : kLevels) {
        // The newline in front and the " (" behind tie the match to the start of a table row, so
        // the level's name elsewhere in the text is not taken for it.
        const size_t at = r.out.find(std::string("\n") + level + " (");
        ASSERT_NE(at, std::string::npos) << level << " row missing in\n" << r.out;
        // If the row is the last one and has no newline, find returns npos. The count is then
        // huge, and substr cuts it at the end of the text.
        std::string row = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        if (!row.empty() && row.back() == '\r') row.pop_back();  // text mode on Windows
        // The subtraction cannot wrap, because a row holds at least the level's name and " (",
        // which is 6 characters for fast.
        EXPECT_EQ(row.substr(row.size() - 3), "yes") << row;
    }
}

}  // namespace
}  // namespace apehosttest
