// `apehost info`: opens each file in information-only mode and in decode mode and shows what
// the reader reports (format, duration, bit rate, codec name, stream flags, buffer size), and
// what the header says beyond that: samples, level, version, format flags, frames (and how
// many the file holds), MD5.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/file_stream.h"
#include "host/tag_reader.h"
#include "tools/apehost/addin_host.h"
#include "tools/apehost/ape_facts.h"
#include "tools/apehost/commands.h"
#include "tools/apehost/console.h"
#include "tools/apehost/messages.h"
#include "tools/apehost/output_file.h"
#include "tools/apehost/tag_report.h"
#include "tools/apehost/tool_error.h"

namespace apehost {
namespace {

// What Inspect gathers about one file and RunInfo prints, as text or JSON. It holds the results
// themselves and no reader, so it outlives the readers and the spool they read from.
struct FileReport {
    ReaderFormat format;
    LONG durationMs = 0;
    LONG infoDurationMs = 0;  // as information-only mode reports it
    LONG bitrate = 0;
    std::string codecName;
    DWORD flags = 0;
    DWORD bufferSize = 0;
    // Guards `facts`: while this is false, the fields there must not be shown.
    bool haveFacts = false;
    ApeFacts facts;
    // Stays empty when the file cannot be opened a further time for its tags.
    hostkit::FileTags tags;
};

// "1:02:03.456", "2:03.456" or "3.456 s".
std::string HumanDuration(int64_t blocks, int rate) {
    // Keeps a zero rate out of the division below.
    if (rate <= 0) return "?";
    // Rounds to the nearest millisecond before splitting into units, so a carry reaches the
    // minutes: 2645982 blocks at 44100 Hz are just under a minute, round to 60000 ms and show as
    // "1:00.000", not as 60 seconds.
    const int64_t ms = (blocks * 1000 + rate / 2) / rate;
    char text[64];
    // For example, 3723456 ms gives h = 1, m = 62 % 60 = 2, s = 3723 % 60 = 3 and frac = 456,
    // shown as "1:02:03.456". Hours are not wrapped into days.
    const long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", h, m, s, frac);
    else if (m > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", m, s, frac);
    else
        std::snprintf(text, sizeof text, "%lld.%03lld s", s, frac);
    return text;
}

// Joins the names of the set bits in the fixed order below. A bit without a name here is left out,
// so "none" can also stand for a value that is not zero; the text report therefore prints the
// hexadecimal value beside the names.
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

// `path` is what gets opened and `file` is the name used in messages; they differ for standard
// input, where `path` is the spool. A failed call leaves as a ToolError, which RunInfo turns into
// that file's error entry.
FileReport Inspect(AddInHost& host, const std::string& path, const std::string& file) {
    FileReport r;
    // Information-only mode first: it reads the header alone, as a player's library scan does.
    {
        OpenedReader info = OpenReader(host, path, false, file);
        // Kept apart from the decode mode's duration, so that RunInfo can point out a difference
        // between the two.
        Check(info.reader->GetDuration(&r.infoDurationMs), file, "GetDuration (information mode)");
    }
    OpenedReader dec = OpenReader(host, path, true, file);
    ISoundReader* reader = dec.reader.get();
    r.format = GetReaderFormat(reader, file);
    Check(reader->GetDuration(&r.durationMs), file, "GetDuration");
    Check(reader->GetBitrate(&r.bitrate), file, "GetBitrate");
    r.codecName = GetCodecName(reader, file);
    Check(reader->GetStreamFlags(&r.flags), file, "GetStreamFlags");
    Check(reader->GetBufferSize(&r.bufferSize), file, "GetBufferSize");
    std::string error;
    // A failure here is not an error of the file: the reason is dropped, and the report just
    // leaves out what comes from the header.
    r.haveFacts = ReadApeFacts(path, &r.facts, &error);
    ComPtr<IStream> stream;
    // Failing to open this stream is passed over and leaves the tags empty, but a failure while
    // reading the tags goes through Check and ends the whole report for this file.
    if (SUCCEEDED(hostkit::CreateFileStream(path, hostkit::FileMode::Read, stream.Put())))
        Check(hostkit::ReadFileTags(stream.get(), &r.tags), file, "reading the tags");
    return r;
}

}  // namespace

// One host serves all files in turn. A file that fails sets the exit status for the whole run, and
// the loop goes on with the next one.
int RunInfo(const std::string& addin, const InfoOptions& options) {
    AddInHost host(addin);
    int status = kExitOk;
    for (const std::string& file : options.files) {
        FileReport r;
        const std::string name = file == "-" ? "standard input" : file;
        try {
            // The spool has to live until Inspect returns, since its path is opened several times
            // there; it is released at the end of the try block.
            std::unique_ptr<StdinSpool> spool;
            if (file == "-") spool.reset(new StdinSpool());
            r = Inspect(host, spool ? spool->path() : file, name);
        } catch (const ToolError& e) {
            status = kExitFailure;
            // In JSON mode a failed file still gets its own object, so standard output has one
            // line per input. In text mode only the error message appears.
            if (options.json) {
                nlohmann::ordered_json j;
                j["file"] = name;
                j["error"] = e.what();
                PrintText("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
                // Flushed before the message goes out, so that the two keep their order when both
                // streams share a terminal.
                FlushStdout();
            }
            Error(e.what());
            continue;
        }
        const ApeFacts& f = r.facts;
        if (options.json) {
            // The ordered variant keeps keys as inserted, so the order of these assignments is the
            // order in the output.
            nlohmann::ordered_json j;
            j["file"] = name;
            j["sample_rate"] = r.format.sampleRate;
            j["bits"] = r.format.bits;
            j["channels"] = r.format.channels;
            j["duration_ms"] = r.durationMs;
            j["bitrate"] = r.bitrate;
            j["codec_name"] = r.codecName;
            j["flags"] = r.flags;
            j["buffer_size"] = r.bufferSize;
            // Without the header's facts these keys are absent, not null, so a consumer has to
            // test for them.
            if (r.haveFacts) {
                j["total_samples"] = f.totalBlocks;
                // Computed from the exact block count, whereas duration_ms is the figure the
                // reader gives.
                j["duration"] = HumanDuration(f.totalBlocks, f.sampleRate);
                j["compression_level"] = f.compressionLevel;
                j["file_version"] = f.version;
                j["format_flags"] = f.formatFlags;
                nlohmann::ordered_json names = nlohmann::ordered_json::array();
                // With no flag set the array stays empty, whatever text FlagNames has for that
                // case.
                if (f.formatFlags) {
                    const std::string all = f.FlagNames();
                    // Splits the joined names again. For "A, B" the first pass takes "A" and moves
                    // `at` to 3; the second finds no comma, so substr, given a count past the end,
                    // takes the rest and the loop ends.
                    for (size_t at = 0; at < all.size();) {
                        const size_t comma = all.find(", ", at);
                        names.push_back(all.substr(at, comma - at));
                        at = comma == std::string::npos ? all.size() : comma + 2;
                    }
                }
                j["format_flag_names"] = names;
                j["float"] = f.isFloat();
                // Whole bytes per sample first: 24-bit stereo is 3 * 2 = 6 bytes a block, so 1000
                // blocks give 6000. The count is the header's total, so for a truncated file this
                // is the full size, not what its present frames hold.
                j["pcm_bytes"] = f.totalBlocks * (f.bits / 8) * f.channels;
                j["file_bytes"] = f.fileBytes;
                j["frames"] = f.totalFrames;
                j["frames_present"] = f.framesPresent;
                j["truncated"] = f.truncated();
                j["md5_present"] = f.md5Stored;
            }
            if (r.haveFacts) {
                // A default-made JSON value is null, so `md5` is null when the header was read but
                // stores no MD5.
                j["md5"] = f.md5Stored ? nlohmann::ordered_json(f.md5Hex) : nlohmann::ordered_json();
                j["wav_header_stored"] = f.wavHeaderStored;
                j["wav_header_bytes"] = f.wavHeader.size();
                j["wav_trailing_bytes"] = f.wavTrailingBytes;
            }
            AddTagsJson(r.tags, &j);
            // File names need not be valid UTF-8 on Linux: replace what is not, never fail.
            PrintText("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            PrintText("%s\n", name.c_str());
            // The float mark comes from the header's facts; without them a float file is listed by
            // its bit width alone.
            PrintText("  format        %u Hz, %u bits%s, %u channel%s\n",
                      static_cast<unsigned>(r.format.sampleRate), static_cast<unsigned>(r.format.bits),
                      r.haveFacts && f.isFloat() ? " float" : "", static_cast<unsigned>(r.format.channels),
                      r.format.channels == 1 ? "" : "s");
            PrintText("  duration      %ld ms", static_cast<long>(r.durationMs));
            if (r.haveFacts) PrintText(" (%s)", HumanDuration(f.totalBlocks, f.sampleRate).c_str());
            // Shown only when the two modes disagree.
            if (r.infoDurationMs != r.durationMs)
                PrintText(" (information-only mode: %ld ms)", static_cast<long>(r.infoDurationMs));
            PrintText("\n");
            if (r.haveFacts) {
                PrintText("  samples       %lld per channel\n", static_cast<long long>(f.totalBlocks));
                PrintText("  size          %lld bytes of PCM in %lld bytes\n",
                          static_cast<long long>(f.totalBlocks * (f.bits / 8) * f.channels),
                          static_cast<long long>(f.fileBytes));
            }
            PrintText("  bit rate      %ld bit/s\n", static_cast<long>(r.bitrate));
            PrintText("  codec name    %s\n", r.codecName.c_str());
            if (r.haveFacts) {
                // Turns the stored level into the index LevelName expects: 3000 becomes 2, "high
                // (3000)". A value outside 1000 to 5999 gets LevelName's fallback text.
                PrintText("  level         %s\n", LevelName(f.compressionLevel / 1000 - 1).c_str());
                // Splits the number into major and two-digit minor parts: 3990 gives 3 and 990 /
                // 10 = 99, printed as "3.99 (3990)". The last digit shows only in the parentheses.
                PrintText("  file version  %d.%02d (%d)\n", f.version / 1000, f.version % 1000 / 10,
                          f.version);
                PrintText("  format flags  0x%X (%s)\n", static_cast<unsigned>(f.formatFlags),
                          f.FlagNames().c_str());
                if (f.truncated())
                    PrintText("  frames        %d (truncated: %d of %d frames present)\n", f.totalFrames,
                              f.framesPresent, f.totalFrames);
                else
                    PrintText("  frames        %d\n", f.totalFrames);
                PrintText("  MD5           %s\n", f.md5Stored ? f.md5Hex.c_str() : "none stored");
                if (f.wavHeaderStored)
                    PrintText("  WAV header    stored (%zu bytes; %lld bytes after the audio)\n",
                              f.wavHeader.size(), static_cast<long long>(f.wavTrailingBytes));
                else
                    PrintText("  WAV header    made on decoding\n");
            }
            PrintText("  stream flags  0x%X (%s)\n", static_cast<unsigned>(r.flags),
                      FlagNames(r.flags).c_str());
            PrintText("  buffer size   %lu bytes\n", static_cast<unsigned long>(r.bufferSize));
            PrintTags(r.tags);
        }
        // Each report is flushed before the next file starts, so it comes ahead of an error
        // message about a later file.
        FlushStdout();
    }
    return status;
}

}  // namespace apehost
