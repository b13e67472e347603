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

// The progress of a batch on standard error, for several files: "3 of 10 files, 42% of
// 1.2 GB", redrawn as files complete; only when standard error is a terminal and not quiet.
// Its owner clears it before writing other lines and draws it again after them.
class BatchProgress {
public:
    BatchProgress(size_t files, uint64_t bytes);
    ~BatchProgress() { Clear(); }
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    void Draw(size_t filesDone, uint64_t bytesDone);
    void Clear();

private:
    size_t files_;
    uint64_t bytes_;
    bool enabled_;
    size_t width_ = 0;  // of the line drawn, 0 when none is
};

}  // namespace apehost
