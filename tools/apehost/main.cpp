// apehost: a small host for the APE add-in. It loads the add-in library by file name,
// resolves kvoGetSoundAddIn and uses the interfaces a player uses, to show files' formats,
// decode to WAV, encode from WAV, check files with the codec, and run a demonstration.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "host/addin_loader.h"
#include "tools/apehost/addin_host.h"
#include "tools/apehost/batch.h"
#include "tools/apehost/commands.h"
#include "tools/apehost/console.h"
#include "tools/apehost/file_system.h"
#include "tools/apehost/messages.h"
#include "tools/apehost/output_file.h"
#include "tools/apehost/tool_error.h"

#ifdef _WIN32
#include "host/host_string.h"
#include "platform/win32.h"

// Wildcards in the arguments expanded by the C run-time before wmain, as Windows programs
// do it (cmd.exe leaves them to the program): "apehost.exe encode *.wav". A pattern that
// matches nothing stays as it is.
extern "C" {
int _dowildcard = -1;
}
#endif

namespace {

const char* const kCommands[] = {"info", "decode", "encode", "verify", "tag", "demo"};

// The first word that is neither an option nor the value of --addin or --threads: the command's name.
// CLI11 would call an unknown one a stray argument, or ask for a command.
std::string UnknownCommand(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--addin" || a == "--threads") {  // the options before the command that take a value
            ++i;
            continue;
        }
        if (a.empty() || a[0] == '-') continue;
        for (const char* known : kCommands)
            if (a == known) return std::string();
        return a;
    }
    return std::string();
}

// A whole number of milliseconds from 0 to 2^31 - 1, the range a reader's Seek takes.
std::string CheckStart(const std::string& text) {
    const std::string range = "--start: '" + text + "' is not a time in milliseconds from 0 to 2147483647";
    if (text.empty() || text.size() > 10) return range;
    for (char c : text)
        if (c < '0' || c > '9') return range;
    return std::stoll(text) > 2147483647 ? range : std::string();
}

// The positional names of decode and encode: all inputs, or in the two-name form "IN OUT"
// an input and its output. The second name is an output when it says so: the output's
// extension, "-", a device, FIFO or the like written in place, or a folder (refused as an
// output); otherwise it is one more input (encode a.wav b.wav encodes both).
void SplitNames(const std::vector<std::string>& names, const std::vector<std::string>& outputExtensions,
                apehost::FileJobs* files) {
    using namespace apehost;
    files->inputs = names;
    if (names.size() != 2 || !files->output.empty() || !files->outputDir.empty()) return;
    const std::string& second = names[1];
    const bool output = second == "-" || HasExtension(second, outputExtensions) ||
                        KindOf(second) == PathKind::Special || KindOf(second) == PathKind::Folder ||
                        NamesADescriptor(second);
    if (!output) return;
    files->inputs = {names[0]};
    files->output = second;
}

// A word before "--" that starts with '-' and reached the file names (CLI11 takes "-5" for a
// number): no option of the command, so a usage error rather than a file name.
std::string StrayOption(int argc, const char* const* argv, const std::vector<std::string>& names) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        if (a.size() < 2 || a[0] != '-') continue;
        for (const std::string& n : names)
            if (n == a) return a;
    }
    return std::string();
}

void AddFileJobOptions(CLI::App* command, apehost::FileJobs* files) {
    command->add_option("-o,--output", files->output, "the output of the one input (- for standard output)")
        ->type_name("FILE");
    command->add_option("--output-dir", files->outputDir, "put the outputs in this folder")->type_name("DIR");
    command->add_option("-j,--jobs", files->jobs, "files worked on at once (default: the processor count)")
        ->type_name("N")
        ->check(CLI::Range(1, 256));
    command->add_flag("-f,--force", files->force, "replace existing output files");
}

int Run(int argc, const char* const* argv) {
    using namespace apehost;
    CLI::App app{"apehost: a command-line host for the APE add-in (Monkey's Audio files)", "apehost"};
    app.require_subcommand(1);
    app.fallthrough();  // --addin and --quiet may also follow the command name
    // Options are --name only: "/path" is a file name on every build, also on Windows.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("apehost ") + APEHOST_VERSION);
    std::string addin = AddInLibrary::DefaultPath();
    app.add_option("--addin", addin, "the add-in library to load (default: the one next to this program)")
        ->type_name("PATH");
    int threads = -1;
    app.add_option("--threads", threads,
                   "frames coded at once: 0 one per processor, 1 no worker threads (default: the add-in's "
                   "settings file; verify: one per processor)")
        ->type_name("N")
        ->check(CLI::Range(0, 64));
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "no warnings and no progress (errors are still shown)");

    InfoOptions info;
    CLI::App* infoCmd = app.add_subcommand("info",
                                           "show format, duration, bit rate, codec name, stream flags and "
                                           "buffer size of APE files (opened in both modes)");
    infoCmd->add_option("files", info.files, "APE files (- for standard input)")
        ->required()
        ->type_name("FILE.ape");
    infoCmd->add_flag("--json", info.json, "one JSON object per file (one per line)");

    const std::vector<std::string> apeExtensions = {".ape", ".mac"};
    const std::vector<std::string> decodedExtensions = {".wav", ".rf64", ".w64", ".pcm", ".raw"};
    std::vector<std::string> decodeNames, encodeNames;
    DecodeOptions decode;
    CLI::App* decodeCmd =
        app.add_subcommand("decode",
                           "decode APE files to WAV: 'decode IN.ape OUT.wav', or 'decode A.ape B.ape ...' "
                           "(each to its name with .wav)");
    decodeCmd
        ->add_option("files", decodeNames,
                     "APE files, and the output in the two-name form (- for "
                     "standard input / output)")
        ->required()
        ->type_name("FILE");
    decodeCmd->add_flag("--raw", decode.raw, "write headerless PCM instead of WAV");
    std::string start;
    decodeCmd->add_option("--start", start, "seek to this time (milliseconds) before decoding")
        ->type_name("MS");
    decodeCmd->add_flag("--keep-going", decode.keepGoing,
                        "write every block of a damaged file, silence in place of the damaged frames "
                        "(named on standard error; exit status 1)");
    decodeCmd
        ->add_option("--wav-header", decode.wavHeader,
                     "stored: the WAV header and trailing chunks kept in the file, where it has them "
                     "(default); new: a fresh header")
        ->type_name("stored|new")
        ->check(CLI::IsMember({"stored", "new"}));
    AddFileJobOptions(decodeCmd, &decode.files);

    EncodeOptions encode;
    std::string level;
    CLI::App* encodeCmd = app.add_subcommand(
        "encode",
        "encode WAV files to APE (PCM 8/16/24/32-bit, float 32/64-bit): 'encode IN.wav OUT.ape', "
        "or 'encode A.wav B.wav ...' (each to its name with .ape)");
    encodeCmd
        ->add_option("files", encodeNames,
                     "WAV files, and the output in the two-name form (- for "
                     "standard input / output)")
        ->required()
        ->type_name("FILE");
    encodeCmd
        ->add_option("-l,-c,--level", level,
                     "compression level: fast, normal, high, extra, insane, or 1000 ... 5000 (-c4000 "
                     "as the vendor's console takes it; default: the add-in's own setting)")
        ->type_name("LEVEL");
    AddFileJobOptions(encodeCmd, &encode.files);
    bool keepFormat = false;
    CLI::Option* keepOption = encodeCmd->add_flag(
        "--keep-format", keepFormat,
        "store the source's own format (the default; 8/16/24/32-bit PCM, 32-bit float; 64-bit float "
        "as 32-bit float; 1 to 32 channels) with its WAV header and trailing chunks");
    encodeCmd
        ->add_flag("--sixteen-bit", encode.sixteenBit,
                   "convert to 16-bit PCM of 1 or 2 channels, as the add-in does for a player that does "
                   "not ask for the source format (not lossless for other inputs)")
        ->excludes(keepOption);

    std::vector<std::string> tagTexts, tagFiles;
    std::string cover;
    encodeCmd->add_option("--tag", tagTexts, "an APE tag item KEY=VALUE (repeatable)")
        ->type_name("KEY=VALUE");
    encodeCmd->add_option("--tag-file", tagFiles, "an APE tag item holding a file, KEY=PATH (repeatable)")
        ->type_name("KEY=PATH");
    encodeCmd->add_option("--cover", cover, "the front cover picture (the item 'Cover Art (Front)')")
        ->type_name("PATH");

    TagOptions tag;
    std::vector<std::string> setTexts, setFiles, removeKeys;
    std::string setCover;
    CLI::App* tagCmd = app.add_subcommand("tag",
                                          "list or edit the APE tag of APE files in place (the audio "
                                          "untouched; a failure leaves the file as it was)");
    tagCmd->add_option("files", tag.files, "APE files")->required()->type_name("FILE.ape");
    tagCmd->add_option("--set", setTexts, "set the item KEY to VALUE (repeatable)")->type_name("KEY=VALUE");
    tagCmd->add_option("--set-file", setFiles, "set the item KEY to the contents of PATH (repeatable)")
        ->type_name("KEY=PATH");
    tagCmd->add_option("--cover", setCover, "set the front cover picture")->type_name("PATH");
    tagCmd->add_option("--remove", removeKeys, "remove the item KEY, in any case (repeatable)")
        ->type_name("KEY");
    tagCmd->add_flag("--list", tag.list, "list the tags (the default without edits; after them with)");

    VerifyOptions verify;
    CLI::App* verifyCmd = app.add_subcommand(
        "verify", "check APE files completely with the codec: frame CRCs, length, stored MD5");
    verifyCmd->add_option("files", verify.files, "APE files (- for standard input)")
        ->required()
        ->type_name("FILE.ape");
    verifyCmd->add_flag("--json", verify.json, "one JSON object per file (one per line)");

    DemoOptions demo;
    CLI::App* demoCmd = app.add_subcommand(
        "demo", "encode a built-in test signal at all five levels through the add-in and decode it back");
    demoCmd->add_option("--seconds", demo.seconds, "length of the test signal")
        ->type_name("S")
        ->check(CLI::Range(0.1, 600.0));

    const std::string unknown = UnknownCommand(argc, argv);
    if (!unknown.empty()) {
        std::fprintf(stderr,
                     "apehost: unknown command '%s' (commands: info, decode, encode, verify, tag, demo; "
                     "apehost --help for more)\n",
                     unknown.c_str());
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
        if (encodeCmd->parsed() && !level.empty()) {
            encode.levelIndex = ParseLevel(level);
            if (encode.levelIndex < 0)
                throw CLI::ValidationError(
                    "--level",
                    "unknown level '" + level + "' (fast, normal, high, extra, insane, 1000 ... 5000)");
        }
        decode.haveStart = decodeCmd->count("--start") > 0;
        RequestThreads(threads);
        if (threads >= 0) verify.threads = threads;
        if (decode.haveStart) {
            const std::string bad = CheckStart(start);
            if (!bad.empty()) throw CLI::ValidationError(bad);
            decode.startMs = std::stoll(start);
        }
        for (const std::vector<std::string>* names :
             {&info.files, &decodeNames, &encodeNames, &verify.files, &tag.files}) {
            const std::string stray = StrayOption(argc, argv, *names);
            if (!stray.empty())
                throw CLI::ValidationError(stray +
                                           ": unknown option (a file name starting with '-' goes after --)");
        }
        for (const FileJobs* files : {&decode.files, &encode.files})
            if (!files->output.empty() && !files->outputDir.empty())
                throw CLI::ValidationError(
                    "-o and --output-dir: give one (-o for one input, --output-dir for several)");
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    SetQuiet(quiet);
    int status = kExitUsage;
    try {
        // The tag items: their syntax is a usage error, a file that cannot be read a failure.
        std::string key, value;
        for (const std::string& t : tagTexts) {
            SplitTagArgument("--tag", t, &key, &value);
            encode.tag = ApplyEdits(encode.tag, TagEdits{{TextItem(key, value)}, {}});
        }
        for (const std::string& t : setTexts) {
            SplitTagArgument("--set", t, &key, &value);
            tag.edits.set.push_back(TextItem(key, value));
        }
        for (const std::string& k : removeKeys) {
            const std::string problem = TagKeyProblem(k);
            if (!problem.empty())
                throw ToolError("--remove: '" + k + "' is no tag key: " + problem, kExitUsage);
            tag.edits.remove.push_back(k);
        }
        for (const std::string& t : tagFiles) {
            SplitTagArgument("--tag-file", t, &key, &value);
            encode.tag = ApplyEdits(encode.tag, TagEdits{{FileItem(key, value)}, {}});
        }
        for (const std::string& t : setFiles) {
            SplitTagArgument("--set-file", t, &key, &value);
            tag.edits.set.push_back(FileItem(key, value));
        }
        if (!cover.empty())
            encode.tag = ApplyEdits(encode.tag, TagEdits{{FileItem("Cover Art (Front)", cover)}, {}});
        if (!setCover.empty()) tag.edits.set.push_back(FileItem("Cover Art (Front)", setCover));
    } catch (const ToolError& e) {
        if (e.exitCode() == kExitUsage) {
            const std::string line = std::string(e.what()) + "\n";
            WriteText(stderr, line.data(), line.size());
        } else
            Error(e.what());
        return e.exitCode();
    }
    SplitNames(decodeNames, decodedExtensions, &decode.files);
    SplitNames(encodeNames, apeExtensions, &encode.files);

    try {
        if (tagCmd->parsed()) status = RunTag(tag);
        if (infoCmd->parsed()) status = RunInfo(addin, info);
        if (decodeCmd->parsed()) status = RunDecode(addin, decode);
        if (encodeCmd->parsed()) status = RunEncode(addin, encode);
        if (verifyCmd->parsed()) status = RunVerify(verify);
        if (demoCmd->parsed()) status = RunDemo(addin, demo);
    } catch (const ToolError& e) {
        Error(e.what());
        status = e.exitCode();
    } catch (const std::bad_alloc&) {
        Error("out of memory");
        status = kExitFailure;
    }
    // A report that did not reach standard output is a failure, whatever the command did.
    const std::string stdoutFailure = StdoutFailure();
    if (!stdoutFailure.empty()) {
        Error("standard output: write error: " + stdoutFailure);
        return kExitFailure;
    }
    return status;
}

}  // namespace

#ifdef _WIN32
// The command line as UTF-16, handed on as UTF-8 like every name inside the tool.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        hostkit::WideString w;
        for (const wchar_t* p = wargv[i]; *p; ++p) w.push_back(static_cast<WCHAR>(*p));
        args.push_back(hostkit::ToUtf8(w.c_str()));
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    SetConsoleOutputCP(CP_UTF8);
    return Run(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    return Run(argc, argv);
}
#endif
