// The progress bar of long exports: its line, silence when it is off or the
// work is short, and counting from several threads at once.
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

TEST(ProgressBar, LineShowsRowsRateAndTimeLeft) {
  struct Case {
    long done, total;
    double elapsed_s;
    const char* line;
  };
  // The bar has 30 cells: 50 of 100 rows fill 15, and 50 rows in 2 s give 25 rows/s and 2.0 s for
  // the other 50. With no rows done there is no rate to divide by, hence the "?". A count above
  // the total is cut to it before the rate is worked out.
  const Case cases[] = {
      {0, 100, 0.5, "zeltran: [..............................] 0/100 rows, 0 rows/s, ? left"},
      {50, 100, 2.0,
       "zeltran: [###############...............] 50/100 rows, 25 rows/s, 2.0 s left"},
      {4320, 4320, 1.5,
       "zeltran: [##############################] 4320/4320 rows, 2880 rows/s, 0.0 s left"},
      {7000, 4320, 1.0,
       "zeltran: [##############################] 4320/4320 rows, 4320 rows/s, 0.0 s left"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatProgress(c.done, c.total, c.elapsed_s), c.line);
}

TEST(ProgressBar, SilentWhenOffOrQuick) {
  for (const bool enabled : {false, true}) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
      // The disabled bar has no delay and the enabled one a delay of an hour, so each case has a
      // single reason for silence.
      ProgressBar bar(100, stream, enabled, enabled ? std::chrono::milliseconds(1h) : 0ms);
      for (int i = 0; i < 100; ++i) bar.Advance(1);
      EXPECT_FALSE(bar.Shown());
    }
    // Read after the bar is gone, so its destructor must be silent too.
    EXPECT_EQ(Contents(stream), "");
    std::fclose(stream);
  }
}

TEST(ProgressBar, CountsRowsFromEveryThreadAndEndsItsLine) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    ProgressBar bar(4000, stream, true, 0ms);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&bar] {
        for (int i = 0; i < 1000; ++i) bar.Advance(1);
      });
    }
    // The threads hold a reference to the bar and must end before it does.
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(bar.Shown());
  }
  const std::string text = Contents(stream);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '\r');
  EXPECT_EQ(text.back(), '\n');
  // The last drawing is the final count.
  const std::string last = text.substr(text.rfind('\r'));
  // The leading space keeps a longer number ending in 4000 from matching.
  EXPECT_NE(last.find(" 4000/4000 rows"), std::string::npos) << last;
  std::fclose(stream);
}

}  // namespace
}  // namespace zeltran
