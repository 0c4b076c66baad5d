// A progress bar for long exports, on stderr when it is a terminal: the work
// done (rows of a picture, frames of a video), its pace and the time left.
// It appears once the work has taken a second and is redrawn ten times a
// second by a thread of its own, whatever the work's thread is doing (an
// encoder may take seconds to hand back its first frame). The pace is the
// recent one, over the last few seconds, so that the time left follows work
// whose pace changes. Silent otherwise, so that scripts and logs see nothing.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zeltran {

// One line of the bar, without the carriage return that redraws it: `done`
// of `total` `unit`s at `rate` a second (0: not known yet).
std::string FormatProgress(long done, long total, std::string_view unit, double rate);
// The bar's last line, once the work has ended after `elapsed_s`.
std::string FormatProgressDone(long done, long total, std::string_view unit, double elapsed_s);

// The pace of work over its last few seconds, from samples of the work
// done taken at least 50 ms apart (ten a second as drawn): they start with the
// first that has any work done, since the time before (an encoder filling
// its pipeline) is not its pace.
class RecentPace {
 public:
  using Clock = std::chrono::steady_clock;

  void Sample(Clock::time_point now, long done);
  // Units a second between the oldest sample kept and `now`, `done`; 0 while
  // none is known.
  double Rate(Clock::time_point now, long done) const;

 private:
  struct Point {
    Clock::time_point time;
    long done = 0;
  };
  std::array<Point, 32> points_{};  // a ring: 3.2 s at ten samples a second
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

class ProgressBar {
 public:
  // `total` `unit`s of work, shown on `stream` when `enabled` (by default:
  // when stderr is a terminal) once `delay` has passed.
  explicit ProgressBar(long total, std::string unit = "rows");
  ProgressBar(long total, std::string unit, std::FILE* stream, bool enabled,
              std::chrono::milliseconds delay);
  // Ends the bar's line if it was shown.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Counts `units` more as done; any thread may call it, and it never waits.
  void Advance(long units);
  // Counts everything up to `done` as done (what has been done never shrinks).
  void Reach(long done);

  bool Shown() const;

 private:
  using Clock = std::chrono::steady_clock;

  void Tick(std::stop_token stop);
  void Draw(Clock::time_point now);

  long total_;
  std::string unit_;
  std::FILE* stream_;
  bool enabled_;
  std::chrono::milliseconds delay_;
  Clock::time_point start_ = Clock::now();
  std::atomic<long> done_{0};
  RecentPace pace_;  // the drawing thread's
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  bool shown_ = false;  // guarded by mutex_
  std::jthread ticker_;
};

}  // namespace zeltran
