// apehost: a small host for the APE add-in. It loads the add-in library by file name,
// resolves kvoGetSoundAddIn and uses the interfaces a player uses, to show files' formats,
// decode to WAV, encode from WAV, check files with the codec, and run a demonstration.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "host/addin_loader.h"
#include "tools/apehost/addin_host.h"
#include "tools/apehost/commands.h"
#include "tools/apehost/tool_error.h"

#ifdef _WIN32
#include "host/host_string.h"
#include "platform/win32.h"
#endif

namespace {

int Run(int argc, const char* const* argv) {
    using namespace apehost;
    CLI::App app{"apehost: a command-line host for the APE add-in (Monkey's Audio files)", "apehost"};
    app.require_subcommand(1);
    app.fallthrough();  // --addin may also follow the command name
    // Options are --name only: "/path" is a file name on every build, also on Windows.
    app.allow_windows_style_options(false);
    std::string addin = AddInLibrary::DefaultPath();
    app.add_option("--addin", addin, "the add-in library to load (default: the one next to this program)")
        ->type_name("PATH");
    int threads = -1;
    app.add_option("--threads", threads,
                   "frames coded at once: 0 one per processor, 1 no worker threads (default: the add-in's "
                   "settings file; verify: one per processor)")
        ->type_name("N")
        ->check(CLI::Range(0, 64));

    InfoOptions info;
    CLI::App* infoCmd = app.add_subcommand("info",
                                           "show format, duration, bit rate, codec name, stream flags and "
                                           "buffer size of APE files (opened in both modes)");
    infoCmd->add_option("files", info.files, "APE files")->required()->type_name("FILE.ape");
    infoCmd->add_flag("--json", info.json, "one JSON object per file (one per line)");

    DecodeOptions decode;
    CLI::App* decodeCmd =
        app.add_subcommand("decode", "decode an APE file to WAV (the file's own sample width)");
    decodeCmd->add_option("input", decode.input, "APE file")->required()->type_name("IN.ape");
    decodeCmd->add_option("output", decode.output, "WAV file to write, or - for standard output")
        ->required()
        ->type_name("OUT.wav");
    decodeCmd->add_flag("--raw", decode.raw, "write headerless PCM instead of WAV");
    decodeCmd->add_option("--start", decode.startMs, "seek to this time (milliseconds) before decoding")
        ->type_name("MS")
        ->check(CLI::NonNegativeNumber);
    decodeCmd->add_flag("-f,--force", decode.force, "replace an existing output file");

    EncodeOptions encode;
    std::string level;
    CLI::App* encodeCmd =
        app.add_subcommand("encode", "encode a WAV file to APE (PCM 8/16/24/32-bit, float 32/64-bit)");
    encodeCmd->add_option("input", encode.input, "WAV file")->required()->type_name("IN.wav");
    encodeCmd->add_option("output", encode.output, "APE file to write")->required()->type_name("OUT.ape");
    encodeCmd
        ->add_option("-l,--level", level,
                     "compression level: fast, normal, high, extra, insane, or 1000 ... 5000 "
                     "(default: the add-in's own setting)")
        ->type_name("LEVEL");
    encodeCmd->add_flag("-f,--force", encode.force, "replace an existing output file");

    VerifyOptions verify;
    CLI::App* verifyCmd = app.add_subcommand(
        "verify", "check APE files completely with the codec: frame CRCs, length, stored MD5");
    verifyCmd->add_option("files", verify.files, "APE files")->required()->type_name("FILE.ape");

    DemoOptions demo;
    CLI::App* demoCmd = app.add_subcommand(
        "demo", "encode a built-in test signal at all five levels through the add-in and decode it back");
    demoCmd->add_option("--seconds", demo.seconds, "length of the test signal")
        ->type_name("S")
        ->check(CLI::Range(0.1, 600.0));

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
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    try {
        if (infoCmd->parsed()) return RunInfo(addin, info);
        if (decodeCmd->parsed()) return RunDecode(addin, decode);
        if (encodeCmd->parsed()) return RunEncode(addin, encode);
        if (verifyCmd->parsed()) return RunVerify(verify);
        if (demoCmd->parsed()) return RunDemo(addin, demo);
    } catch (const ToolError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "apehost: %s\n", e.what());
        return e.exitCode();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "apehost: out of memory\n");
        return kExitFailure;
    }
    return kExitUsage;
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
