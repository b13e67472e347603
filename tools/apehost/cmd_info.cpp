// `apehost info`: opens each file in information-only mode and in decode mode and shows what
// the reader reports: format, duration, bit rate, codec name, stream flags, buffer size.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/apehost/addin_host.h"
#include "tools/apehost/commands.h"
#include "tools/apehost/tool_error.h"

namespace apehost {
namespace {

struct FileReport {
    ReaderFormat format;
    LONG durationMs = 0;
    LONG infoDurationMs = 0;  // as information-only mode reports it
    LONG bitrate = 0;
    std::string codecName;
    DWORD flags = 0;
    DWORD bufferSize = 0;
};

std::string FlagNames(DWORD flags) {
    std::string names;
    auto add = [&](DWORD bit, const char* name) {
        if (!(flags & bit)) return;
        if (!names.empty()) names += ", ";
        names += name;
    };
    add(STREAMFLAG_URL, "URL");
    add(STREAMFLAG_SEEKABLE, "SEEKABLE");
    add(STREAMFLAG_WRITABLE, "WRITABLE");
    return names.empty() ? "none" : names;
}

FileReport Inspect(AddInHost& host, const std::string& file) {
    FileReport r;
    // Information-only mode first: it reads the header alone, as a player's library scan does.
    {
        OpenedReader info = OpenReader(host, file, false);
        Check(info.reader->GetDuration(&r.infoDurationMs), file, "GetDuration (information mode)");
    }
    OpenedReader dec = OpenReader(host, file, true);
    ISoundReader* reader = dec.reader.get();
    r.format = GetReaderFormat(reader, file);
    Check(reader->GetDuration(&r.durationMs), file, "GetDuration");
    Check(reader->GetBitrate(&r.bitrate), file, "GetBitrate");
    r.codecName = GetCodecName(reader, file);
    Check(reader->GetStreamFlags(&r.flags), file, "GetStreamFlags");
    Check(reader->GetBufferSize(&r.bufferSize), file, "GetBufferSize");
    return r;
}

}  // namespace

int RunInfo(const std::string& addin, const InfoOptions& options) {
    AddInHost host(addin);
    int status = kExitOk;
    for (const std::string& file : options.files) {
        FileReport r;
        try {
            r = Inspect(host, file);
        } catch (const ToolError& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "apehost: %s\n", e.what());
            status = kExitFailure;
            continue;
        }
        if (options.json) {
            nlohmann::ordered_json j;
            j["file"] = file;
            j["sample_rate"] = r.format.sampleRate;
            j["bits"] = r.format.bits;
            j["channels"] = r.format.channels;
            j["duration_ms"] = r.durationMs;
            j["bitrate"] = r.bitrate;
            j["codec_name"] = r.codecName;
            j["flags"] = r.flags;
            j["buffer_size"] = r.bufferSize;
            // File names need not be valid UTF-8 on Linux: replace what is not, never fail.
            std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            std::printf("%s\n", file.c_str());
            std::printf("  format        %u Hz, %u bits, %u channel%s\n",
                        static_cast<unsigned>(r.format.sampleRate), static_cast<unsigned>(r.format.bits),
                        static_cast<unsigned>(r.format.channels), r.format.channels == 1 ? "" : "s");
            std::printf("  duration      %ld ms", static_cast<long>(r.durationMs));
            if (r.infoDurationMs != r.durationMs)
                std::printf(" (information-only mode: %ld ms)", static_cast<long>(r.infoDurationMs));
            std::printf("\n  bit rate      %ld bit/s\n", static_cast<long>(r.bitrate));
            std::printf("  codec name    %s\n", r.codecName.c_str());
            std::printf("  stream flags  0x%X (%s)\n", static_cast<unsigned>(r.flags),
                        FlagNames(r.flags).c_str());
            std::printf("  buffer size   %lu bytes\n", static_cast<unsigned long>(r.bufferSize));
        }
        std::fflush(stdout);
    }
    return status;
}

}  // namespace apehost
