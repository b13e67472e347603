// Drawing the progress bar: one line on stderr, redrawn at most ten times a second.
#include "tools/apehost/progress.h"

#include <cstdio>

#include "tools/apehost/file_system.h"
#include "tools/apehost/messages.h"

namespace apehost {

// Keeps one status line on stderr, redrawn in place after a carriage return. The terminal test is
// made once, in the constructor, and a disabled bar makes Update return before it reads the clock.
// Update sets drawn_ after printing; Done, which the destructor also runs, erases only when drawn_
// is set and then clears it, so a second call does nothing.
Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)),
      total_(total),
      enabled_(IsTerminal(2) && ProgressBars()),
      start_(Clock::now()),
      lastDraw_(start_) {}

void Progress::Update(uint64_t done) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    const int width = 30;
    if (total_ > 0) {
        // Clamping keeps filled within 0 to 30, so the padding width never goes negative; 50 of
        // 200 gives filled 7 and 25%.
        const uint64_t clamped = done < total_ ? done : total_;
        const int filled = static_cast<int>(clamped * width / total_);
        const int percent = static_cast<int>(clamped * 100 / total_);
        std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                     "==============================", width - filled, "", percent);
    } else {
        std::fprintf(stderr, "\r%s ... %llu", label_.c_str(), static_cast<unsigned long long>(done));
    }
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Done() {
    if (!drawn_) return;
    // The bar takes 38 columns after the label, so 40 blanks cover it.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + 40, "");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace apehost
