// Draws the bar in place with a carriage return, from whichever thread
// finishes a band, without making the others wait.
#include "export/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace zeltran {
namespace {

constexpr int kBarCells = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

std::string FormatProgress(long done, long total, double elapsed_s) {
  // Keeps the share within 0 to 1, so neither run of cells below gets a negative length, which
  // would wrap to a huge size_t.
  done = std::clamp(done, 0L, total);
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  // Truncated, not rounded: 50 of 200 rows give 7.5, so 7 cells are filled and 23 are dots.
  const int filled = static_cast<int>(share * kBarCells);
  const double rate = elapsed_s > 0 ? static_cast<double>(done) / elapsed_s : 0.0;
  // Stays "?" while the rate is 0, which also avoids a division by zero. 50 of 200 rows in 2 s
  // make 25 rows/s, so the 150 left show as "6.0 s".
  char left[32] = "?";
  if (rate > 0) {
    std::snprintf(left, sizeof left, "%.1f s", static_cast<double>(total - done) / rate);
  }
  char line[160];
  std::snprintf(line, sizeof line, "zeltran: [%s%s] %ld/%ld rows, %.0f rows/s, %s left",
                std::string(static_cast<std::size_t>(filled), '#').c_str(),
                std::string(static_cast<std::size_t>(kBarCells - filled), '.').c_str(), done, total,
                rate, left);
  return line;
}

ProgressBar::ProgressBar(long total)
    : ProgressBar(total, stderr, isatty(STDERR_FILENO) == 1, std::chrono::seconds(1)) {}

ProgressBar::ProgressBar(long total, std::FILE* stream, bool enabled,
                         std::chrono::milliseconds delay)
    : total_(total), stream_(stream), enabled_(enabled), delay_(delay) {}

ProgressBar::~ProgressBar() {
  if (!shown_) return;
  // The finished bar stays on the screen.
  const double elapsed_s = std::chrono::duration<double>(Clock::now() - start_).count();
  // Drawn once more because the last Advance may have skipped its redraw, leaving an older count
  // on the screen.
  std::fprintf(stream_, "\r%-100s\n", FormatProgress(done_.load(), total_, elapsed_s).c_str());
  std::fflush(stream_);
}

void ProgressBar::Advance(long rows) {
  // Counted before any early return, so a skipped redraw loses no rows: the next one drawn
  // includes them.
  const long done = done_.fetch_add(rows) + rows;
  if (!enabled_) return;
  const std::unique_lock<std::mutex> lock(drawing_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const auto now = Clock::now();
  if (now - start_ < delay_ || now - last_drawn_ < kRedrawInterval) return;
  last_drawn_ = now;
  shown_ = true;
  const double elapsed_s = std::chrono::duration<double>(now - start_).count();
  // Padded, so that a shorter line covers a longer one.
  std::fprintf(stream_, "\r%-100s", FormatProgress(done, total_, elapsed_s).c_str());
  // The line has no newline, so a buffered stream could hold it back.
  std::fflush(stream_);
}

}  // namespace zeltran
