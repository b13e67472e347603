// What the tool says besides its reports: warnings and notes on standard error, silenced by
// --quiet (errors never are), and whether progress bars may be drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace apehost {

void SetQuiet(bool quiet);
bool Quiet();
// Whether progress bars may be drawn: not when quiet, nor while several files are worked on
// at once (their bars would overwrite each other).
void SetProgressBars(bool allowed);
bool ProgressBars();
// "apehost: TEXT" on standard error, unless quiet.
void Warn(const std::string& text);
// "apehost: TEXT" on standard error, always.
void Error(const std::string& text);
// A report line (ending in a newline) on standard output, or on standard error when
// `toStderr` (the output itself goes to standard output).
void Report(const std::string& line, bool toStderr = false);

// The lines of one job of a batch, held so that the batch shows them in input order: while a
// JobLines is held by a thread (Hold), that thread's Warn, Error and Report lines go into it
// instead of out; Release hands them out as they came.
struct JobLines {
    struct Line {
        bool toStderr;
        std::string text;
    };
    std::vector<Line> lines;
};
void Hold(JobLines* lines);  // null: this thread's lines go out at once again
// Writes the held lines out (stderr ones with the "apehost: " already in them).
void Release(const JobLines& lines);

// "1 block", "2 blocks": a count with its noun, plural by adding "s".
std::string Count(uint64_t n, const std::string& noun);

}  // namespace apehost
