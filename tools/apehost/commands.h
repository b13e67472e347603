// The tool's commands. Each takes its parsed options, writes its report to stdout, and
// returns the exit status (see ExitCode); failures that stop a command are thrown as
// ToolError. Options common to the commands that work on files one by one are in FileJobs,
// so that a new option reaches every command in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/apehost/ape_tag_edit.h"

namespace apehost {

// The files a command works on and where their outputs go.
struct FileJobs {
    std::vector<std::string> inputs;  // "-" is standard input
    std::string output;               // the one output (the two-name form, or -o); "-" is stdout
    std::string outputDir;            // --output-dir: outputs there, named after the inputs
    bool force = false;
    int jobs = 0;  // files worked on at once; 0: the processor count
};

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
};
struct DecodeOptions {
    FileJobs files;
    bool raw = false;
    int64_t startMs = 0;
    bool haveStart = false;
    bool keepGoing = false;            // damaged frames as silence, every block written
    std::string wavHeader = "stored";  // "stored": the file's own WAV header where it has one; "new"
};
struct EncodeOptions {
    FileJobs files;
    int levelIndex = -1;                // 0-4 (fast ... insane); -1 leaves the add-in's setting
    bool sixteenBit = false;            // the add-in's 16-bit conversion instead of the source format kept
    std::vector<hostkit::TagItem> tag;  // written as an APE tag after the audio (none: no tag)
};
struct VerifyOptions {
    std::vector<std::string> files;
    int threads = 0;  // as the codec takes it: 0 one per processor
    bool json = false;
};
struct TagOptions {
    std::vector<std::string> files;
    TagEdits edits;
    bool list = false;  // list the tags (also after editing); without edits they are listed
};
struct DemoOptions {
    double seconds = 5.0;
};

int RunInfo(const std::string& addin, const InfoOptions& options);
int RunDecode(const std::string& addin, const DecodeOptions& options);
int RunEncode(const std::string& addin, const EncodeOptions& options);
int RunVerify(const VerifyOptions& options);
int RunDemo(const std::string& addin, const DemoOptions& options);
int RunTag(const TagOptions& options);

// "fast", "normal", "high", "extra", "insane" (any case, also "extra-high") or 1000 ... 5000
// to the level list's index 0-4; -1 for anything else.
int ParseLevel(const std::string& text);
// The display name of a level index: "fast (1000)".
std::string LevelName(int index);

}  // namespace apehost
