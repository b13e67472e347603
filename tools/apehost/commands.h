// The tool's commands. Each takes its parsed options, writes its report to stdout, and
// returns the exit status (0 or 1); failures that stop a command are thrown as ToolError.
#pragma once

#include <string>
#include <vector>

namespace apehost {

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
};
struct DecodeOptions {
    std::string input, output;  // output "-" is stdout
    bool raw = false;
    bool force = false;
    int startMs = 0;
    bool haveStart = false;
};
struct EncodeOptions {
    std::string input, output;
    bool force = false;
    int levelIndex = -1;  // 0-4 (fast ... insane); -1 leaves the add-in's setting
};
struct VerifyOptions {
    std::vector<std::string> files;
    int threads = 0;  // as the codec takes it: 0 one per processor
};
struct DemoOptions {
    double seconds = 5.0;
};

int RunInfo(const std::string& addin, const InfoOptions& options);
int RunDecode(const std::string& addin, const DecodeOptions& options);
int RunEncode(const std::string& addin, const EncodeOptions& options);
int RunVerify(const VerifyOptions& options);
int RunDemo(const std::string& addin, const DemoOptions& options);

// "fast", "normal", "high", "extra", "insane" (any case, also "extra-high") or 1000 ... 5000
// to the level list's index 0-4; -1 for anything else.
int ParseLevel(const std::string& text);
// The display name of a level index: "fast (1000)".
std::string LevelName(int index);

}  // namespace apehost
