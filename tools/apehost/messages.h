// What the tool says besides its reports: warnings and notes on standard error, silenced by
// --quiet (errors never are), and whether progress bars may be drawn.
#pragma once

#include <cstdint>
#include <string>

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
// "1 block", "2 blocks": a count with its noun, plural by adding "s".
std::string Count(uint64_t n, const std::string& noun);

}  // namespace apehost
