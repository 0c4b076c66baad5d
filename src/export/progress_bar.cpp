// The bar is drawn in place with a carriage return by its own thread; the
// work's threads only count, without ever waiting for it.
#include "export/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace zeltran {
namespace {

constexpr int kBarCells = 30;
// Half of this is also the least spacing RecentPace::Sample accepts, so changing it changes the
// time span the ring of samples covers.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Callers clamp `done` to 0..total first, since a larger share would fill past the closing
// bracket. The cell count is truncated: 45 of 100 gives 13.5, so 13 cells. A total of zero draws a
// full bar.
std::string Bar(long done, long total) {
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const int filled = static_cast<int>(share * kBarCells);
  std::string bar(kBarCells + 2, '.');
  bar.front() = '[';
  bar.back() = ']';
  std::fill_n(bar.begin() + 1, filled, '#');
  return bar;
}

std::string Duration(double seconds) {
  char text[32];
  // From 59.95 on, one decimal would round to "60.0 s"; 59.96 instead becomes "1 min 00 s".
  if (seconds < 59.95) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    const long whole = std::lround(seconds);
    std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string FormatProgress(long done, long total, std::string_view unit, double rate) {
  // The count can run past the total; the clamp itself needs a total that is not negative.
  done = std::clamp(done, 0L, total);
  const std::string unit_text(unit);
  char line[200];
  if (rate > 0) {
    // The decimal is dropped where rounding would reach 10.0: 9.94 prints as 9.9, 9.96 as 10.
    std::snprintf(line, sizeof line, "zeltran: %s %ld/%ld %s, %.*f %s/s, %s left",
                  Bar(done, total).c_str(), done, total, unit_text.c_str(), rate < 9.95 ? 1 : 0,
                  rate, unit_text.c_str(),
                  Duration(static_cast<double>(total - done) / rate).c_str());
  } else {
    std::snprintf(line, sizeof line, "zeltran: %s %ld/%ld %s, %s", Bar(done, total).c_str(), done,
                  total, unit_text.c_str(), done == 0 ? "starting" : "time left not known yet");
  }
  return line;
}

std::string FormatProgressDone(long done, long total, std::string_view unit, double elapsed_s) {
  done = std::clamp(done, 0L, total);
  const std::string unit_text(unit);
  char line[200];
  std::snprintf(line, sizeof line, "zeltran: %s %ld/%ld %s in %s", Bar(done, total).c_str(), done,
                total, unit_text.c_str(), Duration(elapsed_s).c_str());
  return line;
}

ProgressBar::ProgressBar(long total, std::string unit)
    : ProgressBar(total, std::move(unit), stderr, isatty(STDERR_FILENO) == 1,
                  std::chrono::seconds(1)) {}

ProgressBar::ProgressBar(long total, std::string unit, std::FILE* stream, bool enabled,
                         std::chrono::milliseconds delay)
    : total_(total), unit_(std::move(unit)), stream_(stream), enabled_(enabled), delay_(delay) {
  // Started last, when every member the thread reads is initialised. Without it nothing is ever
  // drawn, and the destructor prints nothing.
  if (enabled_) ticker_ = std::jthread([this](std::stop_token stop) { Tick(stop); });
}

ProgressBar::~ProgressBar() {
  if (ticker_.joinable()) {
    ticker_.request_stop();
    ticker_.join();
  }
  // The thread has been joined, so `shown_` can be read without the mutex.
  if (!shown_) return;
  // The finished bar stays on the screen.
  const double elapsed_s = std::chrono::duration<double>(Clock::now() - start_).count();
  std::fprintf(stream_, "\r%-100s\n",
               FormatProgressDone(done_.load(), total_, unit_, elapsed_s).c_str());
  std::fflush(stream_);
}

void ProgressBar::Advance(long units) { done_.fetch_add(units, std::memory_order_relaxed); }

void ProgressBar::Reach(long done) {
  long seen = done_.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`: going from 10 to 12 while another thread stores 15, the loop
  // sees 15 and leaves it.
  while (seen < done && !done_.compare_exchange_weak(seen, done, std::memory_order_relaxed)) {
  }
}

bool ProgressBar::Shown() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

void ProgressBar::Tick(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto wait = std::chrono::duration_cast<Clock::duration>(delay_);
  for (;;) {
    // The predicate is never true, so only the timeout or a stop request ends the wait. The stop
    // wakes it at once, and the mutex is free meanwhile, held again for drawing.
    wake_.wait_for(lock, stop, wait, [] { return false; });
    if (stop.stop_requested()) return;
    Draw(Clock::now());
    wait = kRedrawInterval;
  }
}

void RecentPace::Sample(Clock::time_point now, long done) {
  if (count_ == 0 && done <= 0) return;
  if (count_ > 0) {
    const Point& newest = points_[(next_ + points_.size() - 1) % points_.size()];
    // Samples too close together are dropped, or a burst would push out old ones and shorten the
    // span measured.
    if (now - newest.time < kRedrawInterval / 2) return;
  }
  points_[next_] = {now, done};
  next_ = (next_ + 1) % points_.size();
  count_ = std::min(count_ + 1, points_.size());
}

double RecentPace::Rate(Clock::time_point now, long done) const {
  if (count_ == 0) return 0;
  // The oldest sample kept: the ring's next slot once it is full.
  const Point& oldest = points_[count_ < points_.size() ? 0 : next_];
  const double seconds = std::chrono::duration<double>(now - oldest.time).count();
  // Work that has stood still since the oldest sample has no pace, which also keeps the time left
  // from dividing by zero.
  if (seconds <= 0 || done <= oldest.done) return 0;
  return static_cast<double>(done - oldest.done) / seconds;
}

void ProgressBar::Draw(Clock::time_point now) {
  const long done = done_.load(std::memory_order_relaxed);
  // Measured before sampling, because a full ring's next sample overwrites the oldest point.
  const double rate = pace_.Rate(now, done);
  pace_.Sample(now, done);
  shown_ = true;
  // Padded, so that a shorter line covers a longer one.
  std::fprintf(stream_, "\r%-100s", FormatProgress(done, total_, unit_, rate).c_str());
  // The line has no newline, so a buffered stream could hold it back.
  std::fflush(stream_);
}

}  // namespace zeltran
