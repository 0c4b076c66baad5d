/*
 * Turns the size of the last frame into a whole number of adapter frames to wait.
 */
#include "frontends/terminal/frame_pacing.h"

#include <algorithm>

#include "platform/timing.h"

namespace zeltran {

int FramesBetween(std::size_t frame_bytes) {
  // frames = bytes / (budget per adapter frame), rounded up.
  const auto frame_ns = static_cast<unsigned long long>(timing::kFramePeriod.count());
  const unsigned long long budget_per_frame_x1e9 = kTrueColorBytesPerSecond * frame_ns;
  const unsigned long long needed =
      (frame_bytes * 1'000'000'000ULL + budget_per_frame_x1e9 - 1) / budget_per_frame_x1e9;
  // The cap at 1000 keeps the cast in range. A need of 5 passes the minimum, then climbs past 10
  // to 11, one step on.
  int frames = std::max(kFewestFramesBetween, static_cast<int>(std::min(needed, 1'000ULL)));
  while (frames % 10 == 0 || frames % 10 > 4) ++frames;
  return frames;
}

}  // namespace zeltran
