// The tool's failures, one table: for each bad input or output the message (naming the file
// and, where the add-in refused, its result code by name and value), the exit status (1 for a
// failed job, 2 for a usage error), and the folder afterwards exactly as before: no partial
// output, inputs untouched, an existing output kept.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/apehost/tool_runner.h"
#include "tests/apehost/wav_fixtures.h"
#include "tests/support/temp_files.h"

namespace apehosttest {
namespace {

// 104 bytes claiming 32 channels of 32 bits in one frame of 4,718,592 blocks (604 MB of PCM),
// with 24 bytes of frame data: descriptor, header, one seek entry, the frame.
std::vector<uint8_t> HostileBigFrameFile() {
    // Builds the file byte by byte: a 52-byte descriptor (4 + 4 + 7 × 4 + 16), a 24-byte header, a
    // 4-byte seek entry and 24 bytes of frame data make the 104. The lengths written in the
    // descriptor must match what follows, so a change to one part means changing its length and
    // the seek entry too.
    std::vector<uint8_t> f;
    // Appends the low `bytes` bytes of v, lowest first, as the format stores its integers:
    // put(3990, 2) gives 0x96, 0x0F.
    auto put = [&f](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) f.push_back(uint8_t(v >> (8 * i)));
    };
    f = {'M', 'A', 'C', ' '};
    put(3990, 2), put(0, 2);
    // Seven 32-bit lengths in file order. The 52, 24, 4 and the later 24 are the sizes of the
    // descriptor, header, seek table and frame data written here.
    for (uint32_t v : {52u, 24u, 4u, 0u, 24u, 0u, 0u}) put(v, 4);  // lengths; no terminating data
    f.resize(f.size() + 16, 0);                                    // no MD5
    // Blocks per frame and blocks in the last frame are both 4718592 and the frame count is 1, so
    // the single frame is a full one. The PCM it claims is 4718592 × 32 channels × 4 bytes =
    // 603,979,776 bytes.
    put(5000, 2), put(32, 2), put(4718592, 4), put(4718592, 4), put(1, 4), put(32, 2), put(32, 2),
        put(44100, 4);
    // The seek entry is the frame's offset from the start of the file: 52 + 24 + 4 = 80.
    put(80, 4);
    for (uint8_t b = 1; b <= 24; ++b) f.push_back(b);
    return f;
}

// One row of the table. The name becomes part of the GoogleTest test name, so it must be unique
// and made of letters, digits and underscores.
struct FailureCase {
    const char* name;
    // A lone "@" stands for the test folder itself.
    std::vector<std::string> args;  // "@name" stands for the file `name` in the test folder
    int exitCode;
    // A leading '@' is replaced by the folder's path here too, and text may follow the file name:
    // "@cut.ape: FAILED" expects the full path followed by ": FAILED".
    std::vector<std::string> messages;  // each must appear in stderr or stdout
};

// The two encodes run once for the whole suite and only their bytes are kept. Each case then gets
// its own folder filled from those bytes, so no case sees what another one did.
class ToolFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    // A failed ASSERT here only leaves this function, so the tests would still start; the check on
    // ape_ at the top of SetUp stops them when the first encode gave nothing.
    static void SetUpTestSuite() {
        folder_ = new testsupport::TempDir();
        const WavLayout layout{Sample::S16, 2, 44100, false};
        // 100000 blocks make two frames, 73728 and 26272 blocks, which is why cut.ape is expected
        // to report 1 of 2 frames.
        ASSERT_TRUE(WriteBytes(folder_->File("in.wav"), MakeWav(layout, MakeSamples(layout, 100000))));
        const ToolResult r = RunTool({"encode", folder_->File("in.wav"), folder_->File("good.ape")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(ReadBytes(folder_->File("good.ape"), &ape_));
        // One block more than a frame: the last frame holds a single block (23 microseconds).
        ASSERT_TRUE(WriteBytes(folder_->File("in2.wav"), MakeWav(layout, MakeSamples(layout, 73729))));
        const ToolResult r2 =
            RunTool({"encode", folder_->File("in2.wav"), folder_->File("one-block-last.ape")});
        ASSERT_EQ(r2.exitCode, 0) << r2.err;
        ASSERT_TRUE(ReadBytes(folder_->File("one-block-last.ape"), &oneBlockLast_));
        // Its checksum damaged: the low bit of each byte of the frame's first word (the seek
        // table's second entry, after the 52-byte descriptor, the 24-byte header and the first entry).
        ASSERT_GT(oneBlockLast_.size(), 84u);
        // Little-endian offset of the second frame, at bytes 80 to 83. The top byte is widened
        // before its shift because a value of 0x80 or more shifted by 24 would not fit a signed
        // int.
        const size_t frame = oneBlockLast_[80] | oneBlockLast_[81] << 8 | oneBlockLast_[82] << 16 |
                             size_t(oneBlockLast_[83]) << 24;
        ASSERT_LT(frame + 4, oneBlockLast_.size());
        // Flipping a bit is sure to change each byte, whatever it held, and the file keeps its
        // length, so the tool has to find damage here and not truncation.
        for (size_t i = frame; i < frame + 4; ++i) oneBlockLast_[i] ^= 1;
    }
    // Only the folder goes; the encoded bytes live in the static vectors.
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // Fills the folder with every input that the table names, whichever case runs. Names such as
    // missing.ape, no-addin.so, nowhere and no-such-folder must stay absent, because their cases
    // depend on that.
    void SetUp() override {
        ASSERT_FALSE(ape_.empty());
        const WavLayout layout{Sample::S16, 2, 44100, false};
        const std::vector<uint8_t> pcm = MakeSamples(layout, 2000);
        Put("in.wav", MakeWav(layout, pcm));
        Put("good.ape", ape_);
        Put("text.ape", {'n', 'o', 't', ' ', 'a', 'p', 'e', '\n'});
        // 40 bytes end inside the 52-byte descriptor, so not even that is complete.
        Put("header-only.ape", std::vector<uint8_t>(ape_.begin(), ape_.begin() + 40));
        // Dropping the last 100 bytes leaves the header and the first frame whole but the second
        // frame incomplete.
        Put("cut.ape", std::vector<uint8_t>(ape_.begin(), ape_.end() - 100));
        Put("last-frame-damaged.ape", oneBlockLast_);
        Put("big-frame.ape", HostileBigFrameFile());
        // The arguments run: format tag, channels, sample rate, bits, block size in bytes, data.
        // In the PCM rows below, the block size is channels times whole bytes per sample, as in 6
        // × 2 = 12, so that only the property under test is unusual; 12-bit samples take 2 bytes
        // each.
        Put("adpcm.wav", MakeWavRaw(2, 2, 44100, 4, 2048, std::vector<uint8_t>(4096, 0x11)));
        Put("float16.wav", MakeWavRaw(3, 2, 44100, 16, 4, std::vector<uint8_t>(4000, 0)));
        Put("pcm12.wav", MakeWavRaw(1, 1, 44100, 12, 2, std::vector<uint8_t>(4000, 0)));
        Put("six.wav", MakeWavRaw(1, 6, 44100, 16, 12, std::vector<uint8_t>(12000, 0)));
        Put("seven.wav", MakeWavRaw(1, 7, 44100, 16, 14, std::vector<uint8_t>(14000, 0)));
        Put("forty.wav", MakeWavRaw(1, 40, 44100, 16, 80, std::vector<uint8_t>(8000, 0)));
        Put("fast-rate.wav", MakeWavRaw(1, 2, 2000000, 16, 4, std::vector<uint8_t>(4000, 0)));
        // Four recognisable bytes under names that the cases use as outputs; an overwrite shows up
        // as changed content in the second snapshot.
        Put("existing.wav", {'k', 'e', 'e', 'p'});
        Put("existing.ape", {'k', 'e', 'e', 'p'});
    }
    // Also removes any output that a failing case left behind.
    void TearDown() override {
        for (const std::string& name : ListFolder(dir_.path())) std::remove(dir_.File(name).c_str());
    }

    // The ASSERT leaves only Put, but GoogleTest skips the test body once SetUp has recorded a
    // fatal failure.
    void Put(const std::string& name, const std::vector<uint8_t>& data) {
        ASSERT_TRUE(WriteBytes(dir_.File(name), data));
    }
    // Maps each file name to its full content. The entry is created before the read, so a file
    // that cannot be read still counts as present.
    std::map<std::string, std::vector<uint8_t>> Snapshot() const {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const std::string& name : ListFolder(dir_.path())) ReadBytes(dir_.File(name), &files[name]);
        return files;
    }
    // Expands the row's arguments for this test's folder: "@" becomes the folder, "@in.wav" the
    // path of in.wav in it, and anything else, such as "--level" or "-", passes unchanged.
    std::vector<std::string> Args() const {
        std::vector<std::string> args;
        for (const std::string& a : GetParam().args)
            args.push_back(a == "@" ? dir_.path() : a[0] == '@' ? dir_.File(a.substr(1)) : a);
        return args;
    }

    testsupport::TempDir dir_;
    // Shared by the suite and needed only while encoding; the cases themselves work in dir_.
    static testsupport::TempDir* folder_;
    static std::vector<uint8_t> ape_;
    static std::vector<uint8_t> oneBlockLast_;
};

testsupport::TempDir* ToolFailure::folder_ = nullptr;
std::vector<uint8_t> ToolFailure::ape_;
std::vector<uint8_t> ToolFailure::oneBlockLast_;

TEST_P(ToolFailure, ReportsAndLeavesTheFolderAsItWas) {
    const FailureCase& c = GetParam();
    // Must be taken after SetUp has filled the folder and before the tool runs, since it is the
    // reference for the comparison below.
    const auto before = Snapshot();
    const ToolResult r = RunTool(Args());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err << r.out;
    // Copied, not referenced, because the '@' is expanded in place.
    for (std::string m : c.messages) {
        if (m[0] == '@') m = dir_.File(m.substr(1));
        EXPECT_TRUE(r.err.find(m) != std::string::npos || r.out.find(m) != std::string::npos)
            << "expected \"" << m << "\" in\n"
            << r.err << r.out;
    }
    const auto after = Snapshot();
    // Equal counts, together with every earlier name being found again below, prove that the set
    // of names is the same.
    EXPECT_EQ(after.size(), before.size()) << "files were added or removed";
    for (const auto& file : before) {
        auto it = after.find(file.first);
        // Fatal, since the next line dereferences the iterator.
        ASSERT_NE(it, after.end()) << file.first << " disappeared";
        EXPECT_TRUE(it->second == file.second) << file.first << " was changed";
    }
}

// Block counts after --start are what remains from that time on. 1000 ms at 44100 Hz skips 44100
// blocks, and 73729 - 44100 = 29629; 12302 ms skips 542518, and 4718592 - 542518 = 4176074. A row
// with status 0, such as Version, passes through the same folder check.
const FailureCase kFailures[] = {
    {"MissingApeForInfo", {"info", "@missing.ape"}, 1, {"@missing.ape", "no such file"}},
    {"MissingApeForDecode", {"decode", "@missing.ape", "@out.wav"}, 1, {"@missing.ape", "no such file"}},
    {"MissingWavForEncode", {"encode", "@missing.wav", "@out.ape"}, 1, {"@missing.wav", "no such file"}},
    {"MissingApeForVerify", {"verify", "@missing.ape"}, 1, {"@missing.ape: FAILED: no such file"}},
    {"NonApeForInfo", {"info", "@text.ape"}, 1, {"@text.ape", "SND_E_DEC_INFO (0x8BDA0008)"}},
    {"NonApeForDecode",
     {"decode", "@text.ape", "@out.wav"},
     1,
     {"@text.ape", "SND_E_DEC_CREATE (0x8BDA0007)"}},
    {"NonApeForVerify",
     {"verify", "@good.ape", "@text.ape"},
     1,
     {"@good.ape: OK", "@text.ape: FAILED: not an APE file"}},
    {"WavGivenToDecode", {"decode", "@in.wav", "@out.wav"}, 1, {"@in.wav", "SND_E_DEC_CREATE (0x8BDA0007)"}},
    {"TruncatedHeaderForDecode",
     {"decode", "@header-only.ape", "@out.wav"},
     1,
     {"@header-only.ape", "SND_E_DEC_CREATE"}},
    {"TruncatedFramesForVerify",
     {"verify", "@cut.ape"},
     1,
     {"@cut.ape: FAILED: truncated: 1 of 2 frames present"}},
    // However few blocks are missing: here one, 23 microseconds.
    {"DamagedOneBlockLastFrameForDecode",
     {"decode", "@last-frame-damaged.ape", "@out.wav"},
     1,
     {"@last-frame-damaged.ape", "after 73728 of 73729 blocks", "damaged"}},
    {"DamagedOneBlockLastFrameAfterSeek",
     {"decode", "--raw", "--start", "1000", "@last-frame-damaged.ape", "-"},
     1,
     {"@last-frame-damaged.ape", "after 29628 of 29629 blocks"}},
    // Seeking into the damage: no silence delivered as audio.
    {"SeekIntoADamagedFrame",
     {"decode", "--start", "12302", "@big-frame.ape", "@out.wav"},
     1,
     {"@big-frame.ape", "after 0 of 4176074 blocks"}},
    {"DamagedOneBlockLastFrameForVerify",
     {"verify", "@last-frame-damaged.ape"},
     1,
     {"@last-frame-damaged.ape: FAILED: frame 1 of 2"}},
    {"NonWavForEncode", {"encode", "@good.ape", "@out.ape"}, 1, {"@good.ape", "not a WAV file"}},
    {"AdpcmWav", {"encode", "@adpcm.wav", "@out.ape"}, 1, {"@adpcm.wav", "SND_E_ENC_FORMAT (0x8BDA0602)"}},
    {"SixteenBitFloatWav",
     {"encode", "@float16.wav", "@out.ape"},
     1,
     {"@float16.wav", "SND_E_ENC_BITS (0x8BDA0603)"}},
    {"TwelveBitPcmWav",
     {"encode", "@pcm12.wav", "@out.ape"},
     1,
     {"@pcm12.wav", "unsupported WAV format: 12-bit"}},
    {"SixChannelWav",
     {"encode", "--sixteen-bit", "@six.wav", "@out.ape"},
     1,
     {"@six.wav", "Start failed: SND_E_ENC_FORMAT (0x8BDA0602)"}},
    {"SevenChannelWav",
     {"encode", "@seven.wav", "@out.ape"},
     1,
     {"@seven.wav",
      "SND_E_ENC_FORMAT (0x8BDA0602) (7 channels of 16-bit PCM: no decoder of the format reads "
      "their seventh channel back)"}},
    {"FortyChannelWav",
     {"encode", "@forty.wav", "@out.ape"},
     1,
     {"@forty.wav", "SND_E_ENC_FORMAT (0x8BDA0602) (40 channels; an APE file holds 1 to 32)"}},
    {"TwoMegahertzWav",
     {"encode", "@fast-rate.wav", "@out.ape"},
     1,
     {"@fast-rate.wav", "SND_E_ENC_FORMAT (0x8BDA0602) (2000000 Hz; an APE file holds 1 to 1000000 Hz)"}},
    {"UnwritableDecodeOutput",
     {"decode", "@good.ape", "@no-such-folder/out.wav"},
     1,
     {"@no-such-folder/out.wav", "cannot create the output"}},
    {"UnwritableEncodeOutput",
     {"encode", "@in.wav", "@no-such-folder/out.ape"},
     1,
     {"@no-such-folder/out.ape", "cannot create the output"}},
    {"ExistingDecodeOutput",
     {"decode", "@good.ape", "@existing.wav"},
     1,
     {"@existing.wav", "already exists", "--force"}},
    {"ExistingEncodeOutput",
     {"encode", "@in.wav", "@existing.ape"},
     1,
     {"@existing.ape", "already exists", "--force"}},
    {"OutputIsTheInput",
     {"encode", "--force", "@in.wav", "-o", "@in.wav"},
     1,
     {"@in.wav", "the output is the input"}},
    {"MissingAddIn",
     {"--addin", "@no-addin.so", "info", "@good.ape"},
     1,
     {"cannot use the add-in", "@no-addin.so"}},
    {"NoCommand", {}, 2, {"subcommand is required"}},
    {"UnknownCommand",
     {"frob", "@good.ape"},
     2,
     {"unknown command 'frob' (commands: info, decode, encode, verify, tag, demo"}},
    {"DecodeWithoutInput", {"decode"}, 2, {"files is required"}},
    {"StandardInputWithoutOutput",
     {"decode", "-", "@good.ape"},
     2,
     {"standard input (-) needs an output name"}},
    {"OneOutputForTwoInputs",
     {"decode", "@good.ape", "@good.ape", "-o", "@x.wav"},
     2,
     {"-o names one output"}},
    {"MissingOutputFolder",
     {"decode", "@good.ape", "--output-dir", "@nowhere"},
     1,
     {"@nowhere: no such directory"}},
    {"FolderAsInput", {"info", "@"}, 1, {"is a directory"}},
    {"FolderAsDecodeInput", {"decode", "@", "@x.wav"}, 1, {"is a directory"}},
    {"FolderAsEncodeInput", {"encode", "@", "@x.ape"}, 1, {"is a directory"}},
    {"FolderAsDecodeOutput", {"decode", "@good.ape", "@"}, 1, {"is a directory"}},
    {"FolderAsEncodeOutput", {"encode", "@in.wav", "@"}, 1, {"is a directory"}},
    {"Version", {"--version"}, 0, {"apehost 1.0.0"}},
    {"InfoJsonReportsAFailureAsAnObject",
     {"info", "--json", "@good.ape", "@missing.ape"},
     1,
     {"\"sample_rate\":44100", "\"error\":\"", "missing.ape: no such file\"}"}},
    {"VerifyJson",
     {"verify", "--json", "@good.ape", "@text.ape"},
     1,
     {"\"ok\":true,\"report\":\"OK (100000 blocks", "\"ok\":false,\"error\":\"not an APE file"}},
    {"StartOutOfRange",
     {"decode", "--start", "3000000000", "@good.ape", "@out.wav"},
     2,
     {"--start: '3000000000' is not a time in milliseconds from 0 to 2147483647"}},
    {"UnknownLevel", {"encode", "@in.wav", "@out.ape", "--level", "ultra"}, 2, {"unknown level 'ultra'"}},
    {"UnknownConsoleLevel", {"encode", "-c2500", "@in.wav", "@out.ape"}, 2, {"unknown level '2500'"}},
    {"NumberIsNoFileName",
     {"encode", "-5", "@in.wav"},
     2,
     {"-5: unknown option (a file name starting with '-' goes after --)"}},
    {"UnknownShortOption", {"decode", "-x", "@good.ape"}, 2, {"-x"}},
    {"OutputBesideOutputDir",
     {"encode", "-o", "@x.ape", "--output-dir", "@", "@in.wav"},
     2,
     {"-o and --output-dir: give one"}},
    {"SixteenBitBesideKeepFormat",
     {"encode", "--sixteen-bit", "--keep-format", "@in.wav", "@out.ape"},
     2,
     {"excludes --"}},
    {"NegativeStart",
     {"decode", "--start", "-5", "@good.ape", "@out.wav"},
     2,
     {"--start: '-5' is not a time in milliseconds from 0 to 2147483647"}},
};

// Names each test after its row instead of its index, so inserting a row does not rename the
// others.
INSTANTIATE_TEST_SUITE_P(Table, ToolFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

// Needs no files, so it stands outside the fixture. The list repeats the commands named in the
// UnknownCommand row; a new command belongs in both.
TEST(ToolHelp, EveryCommandHasHelp) {
    for (const char* command : {"info", "decode", "encode", "verify", "tag", "demo"}) {
        const ToolResult r = RunTool({command, "--help"});
        // Non-fatal checks, so one command without help does not hide the result for the rest.
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << command << ":\n" << r.out;
    }
}

}  // namespace
}  // namespace apehosttest
