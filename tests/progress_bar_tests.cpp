// The progress bar of long exports: its lines, the recent pace it estimates
// the time left from, silence when it is off or the work is short, a bar
// that appears while the work's thread is busy elsewhere, and counting from
// several threads at once.
#include "export/progress_bar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace zeltran {
namespace {

using namespace std::chrono_literals;

// What a stream opened by tmpfile() holds.
std::string Contents(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  // The character stays an int until it is compared, so that a byte of 0xFF is not taken for EOF.
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream))
    text.push_back(static_cast<char>(c));
  return text;
}

TEST(ProgressBar, LineShowsWorkPaceAndTimeLeft) {
  struct Case {
    long done, total;
    const char* unit;
    double rate;
    const char* line;
  };
  const Case cases[] = {
      {0, 701, "frames", 0, "zeltran: [..............................] 0/701 frames, starting"},
      {12, 701, "frames", 0,
       "zeltran: [..............................] 12/701 frames, time left not known yet"},
      {50, 100, "rows", 25,
       "zeltran: [###############...............] 50/100 rows, 25 rows/s, 2.0 s left"},
      {100, 2803, "frames", 2.34,
       "zeltran: [#.............................] 100/2803 frames, 2.3 frames/s, 19 min 15 s left"},
      {4320, 4320, "rows", 2880,
       "zeltran: [##############################] 4320/4320 rows, 2880 rows/s, 0.0 s left"},
      {7000, 4320, "rows", 4320,
       "zeltran: [##############################] 4320/4320 rows, 4320 rows/s, 0.0 s left"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatProgress(c.done, c.total, c.unit, c.rate), c.line);
  EXPECT_EQ(FormatProgressDone(280, 280, "frames", 3.26),
            "zeltran: [##############################] 280/280 frames in 3.3 s");
  EXPECT_EQ(FormatProgressDone(140, 280, "frames", 75),
            "zeltran: [###############...............] 140/280 frames in 1 min 15 s");
}

TEST(ProgressBar, PaceIsTheLastSecondsFromTheFirstWorkDone) {
  using Clock = RecentPace::Clock;
  const Clock::time_point t0{};
  RecentPace pace;
  // Two seconds of an encoder filling its pipeline: nothing done, no pace.
  for (int tenth = 0; tenth <= 20; ++tenth) pace.Sample(t0 + tenth * 100ms, 0);
  EXPECT_EQ(pace.Rate(t0 + 2s, 0), 0);
  // Then 100 frames a second for five seconds: that pace, not one diluted
  // by the two seconds before.
  long done = 0;
  for (int tenth = 21; tenth <= 70; ++tenth) {
    done += 10;
    pace.Sample(t0 + tenth * 100ms, done);
  }
  EXPECT_NEAR(pace.Rate(t0 + 7s, done), 100, 1);
  // Then 10 a second: after four seconds of it the pace is the new one.
  for (int tenth = 71; tenth <= 110; ++tenth) {
    done += 1;
    pace.Sample(t0 + tenth * 100ms, done);
  }
  EXPECT_NEAR(pace.Rate(t0 + 11s, done), 10, 0.5);
  // Samples closer together than 50 ms are one.
  RecentPace close;
  close.Sample(t0, 1);
  close.Sample(t0 + 10ms, 1000);
  EXPECT_NEAR(close.Rate(t0 + 1s, 11), 10, 1e-9);
}

TEST(ProgressBar, SilentWhenOffOrQuick) {
  for (const bool enabled : {false, true}) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
      ProgressBar bar(100, "rows", stream, enabled, enabled ? std::chrono::milliseconds(1h) : 0ms);
      for (int i = 0; i < 100; ++i) bar.Advance(1);
      EXPECT_FALSE(bar.Shown());
    }
    EXPECT_EQ(Contents(stream), "");
    std::fclose(stream);
  }
}

TEST(ProgressBar, AppearsWhileTheWorkIsBusyElsewhere) {
  // Nothing is counted, as while an encoder fills its pipeline: the bar
  // still appears, and says so.
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    ProgressBar bar(280, "frames", stream, true, 0ms);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!bar.Shown() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(bar.Shown());
    bar.Reach(280);
    bar.Reach(100);  // never backwards
  }
  const std::string text = Contents(stream);
  EXPECT_NE(text.find("\rzeltran: [..............................] 0/280 frames, starting"),
            std::string::npos)
      << text;
  const std::string last = text.substr(text.rfind('\r'));
  EXPECT_NE(last.find(" 280/280 frames in "), std::string::npos) << last;
  EXPECT_EQ(text.back(), '\n');
  std::fclose(stream);
}

TEST(ProgressBar, CountsFromEveryThreadAndEndsItsLine) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    ProgressBar bar(4000, "rows", stream, true, 0ms);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&bar] {
        for (int i = 0; i < 1000; ++i) bar.Advance(1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!bar.Shown() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(bar.Shown());
  }
  const std::string text = Contents(stream);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '\r');
  EXPECT_EQ(text.back(), '\n');
  // The last line is the final count.
  const std::string last = text.substr(text.rfind('\r'));
  EXPECT_NE(last.find(" 4000/4000 rows in "), std::string::npos) << last;
  std::fclose(stream);
}

}  // namespace
}  // namespace zeltran
