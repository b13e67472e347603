// A progress bar on standard error, for work that takes longer than about a second. It draws
// only when standard error is a terminal and only after the first second, so that short jobs
// and redirected output stay clean.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace apehost {

class Progress {
public:
    // `total` in any unit (bytes, blocks); 0 when unknown.
    Progress(std::string label, uint64_t total);
    ~Progress() { Done(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(uint64_t done);
    // Clears the bar (if one was drawn).
    void Done();

private:
    using Clock = std::chrono::steady_clock;
    std::string label_;
    uint64_t total_;
    bool enabled_;
    bool drawn_ = false;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
};

}  // namespace apehost
