// Warnings and errors on standard error, one whole line per call so that lines from files
// worked on at the same time do not interleave.
#include "tools/apehost/messages.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "tools/apehost/console.h"
#include "tools/apehost/output_file.h"

namespace apehost {
namespace {
std::atomic<bool> g_quiet{false};
std::atomic<bool> g_bars{true};
std::mutex g_lines;

thread_local JobLines* t_held = nullptr;

void Out(bool toStderr, const std::string& line) {
    std::lock_guard<std::mutex> lock(g_lines);
    if (toStderr) {
        FlushStdout();  // a report line before the message stays before it
        WriteText(stderr, line.data(), line.size());
        std::fflush(stderr);
    } else {
        WriteText(stdout, line.data(), line.size());
        FlushStdout();
    }
}

void Emit(bool toStderr, const std::string& line) {
    if (t_held)
        t_held->lines.push_back({toStderr, line});
    else
        Out(toStderr, line);
}

void Line(const std::string& text) {
    Emit(true, "apehost: " + text + "\n");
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

void Report(const std::string& line, bool toStderr) {
    Emit(toStderr, line);
}

void Hold(JobLines* lines) {
    t_held = lines;
}

void Release(const JobLines& lines) {
    for (const JobLines::Line& l : lines.lines) Out(l.toStderr, l.text);
}

std::string Count(uint64_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace apehost
