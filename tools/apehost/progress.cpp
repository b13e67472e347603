// Drawing the progress bar: one line on stderr, redrawn at most ten times a second.
#include "tools/apehost/progress.h"

#include <cstdio>

#include "tools/apehost/file_system.h"
#include "tools/apehost/messages.h"

namespace apehost {

// Draws progress on standard error by overwriting one line after a carriage return. Progress is
// driven by the work itself through Update, which drops calls that come too soon, while
// BatchProgress draws at every Draw call and leaves the timing to its owner. Both decide in the
// constructor whether to draw at all, and both remember that a line is showing, so that clearing
// twice, or from the destructor, writes nothing more.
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
        // Clamping keeps the padding width below from going negative. With 50 of 200 done, filled
        // is 50 * 30 / 200 = 7, followed by 23 spaces and 25%.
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
    // The bar takes 38 columns besides the label (brackets, 30 cells, spaces, percentage), so 40
    // blanks cover it.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + 40, "");
    std::fflush(stderr);
    drawn_ = false;
}

BatchProgress::BatchProgress(size_t files, uint64_t bytes)
    : files_(files), bytes_(bytes), enabled_(IsTerminal(2) && !Quiet()) {}

void BatchProgress::Draw(size_t filesDone, uint64_t bytesDone) {
    if (!enabled_) return;
    char size[32];
    const double b = static_cast<double>(bytes_);
    if (b >= 1e9)
        std::snprintf(size, sizeof size, "%.1f GB", b / 1e9);
    else if (b >= 1e6)
        std::snprintf(size, sizeof size, "%.1f MB", b / 1e6);
    else
        std::snprintf(size, sizeof size, "%.0f kB", b / 1e3);
    // A batch of zero bytes shows 0% rather than dividing by zero.
    const int percent =
        bytes_ > 0 ? static_cast<int>((bytesDone < bytes_ ? bytesDone : bytes_) * 100 / bytes_) : 0;
    char line[128];
    // Two 20-digit counts still fit in the 128 bytes, so n is the full length. It includes the
    // leading carriage return, which makes Clear blank one column more than was drawn.
    const int n =
        std::snprintf(line, sizeof line, "\r%zu of %zu files, %d%% of %s", filesDone, files_, percent, size);
    std::fwrite(line, 1, static_cast<size_t>(n), stderr);
    std::fflush(stderr);
    width_ = static_cast<size_t>(n);
}

void BatchProgress::Clear() {
    if (width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
}

}  // namespace apehost
