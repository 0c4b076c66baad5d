// A progress bar for long exports, on stderr when it is a terminal: rows
// done, the rate and the time left, once the work has taken a second. Silent
// otherwise, so that scripts and logs see nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace zeltran {

// One line of the bar, without the carriage return that redraws it.
std::string FormatProgress(long done, long total, double elapsed_s);

class ProgressBar {
 public:
  // `total` rows of work, shown on `stream` when `enabled` (by default: when
  // stderr is a terminal) once `delay` has passed.
  explicit ProgressBar(long total);
  ProgressBar(long total, std::FILE* stream, bool enabled, std::chrono::milliseconds delay);
  // Ends the bar's line if it was shown.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Counts `rows` more as done; any thread may call it. Redraws at most ten
  // times a second, and never waits for another thread that is drawing.
  void Advance(long rows);

  bool Shown() const { return shown_; }

 private:
  using Clock = std::chrono::steady_clock;

  long total_;
  std::FILE* stream_;
  bool enabled_;
  std::chrono::milliseconds delay_;
  Clock::time_point start_ = Clock::now();
  std::atomic<long> done_{0};
  std::mutex drawing_;
  Clock::time_point last_drawn_{};  // guarded by drawing_
  bool shown_ = false;              // guarded by drawing_
};

}  // namespace zeltran
