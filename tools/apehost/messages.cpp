// Warnings and errors on standard error, one whole line per call so that lines from files
// worked on at the same time do not interleave.
#include "tools/apehost/messages.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "tools/apehost/output_file.h"

namespace apehost {
namespace {
std::atomic<bool> g_quiet{false};
std::atomic<bool> g_bars{true};
std::mutex g_lines;

void Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_lines);
    FlushStdout();  // a report line before the message stays before it
    const std::string line = "apehost: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
}  // namespace

void SetQuiet(bool quiet) {
    g_quiet = quiet;
}

bool Quiet() {
    return g_quiet;
}

void SetProgressBars(bool allowed) {
    g_bars = allowed;
}

bool ProgressBars() {
    return g_bars && !g_quiet;
}

void Warn(const std::string& text) {
    if (!g_quiet) Line(text);
}

void Error(const std::string& text) {
    Line(text);
}

std::string Count(uint64_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace apehost
