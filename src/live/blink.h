// The text screen's blink in a live front end. The cursor and blinking text
// follow the retraces, which go on while the program waits for a key without
// showing any: the retrace a frame stands for is counted on from its arrival.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "live/snapshot_mailbox.h"
#include "platform/timing.h"
#include "presentation/text_renderer.h"

namespace zeltran {

// The retrace whose blink state the text screen of `frame` shows at `now`.
inline std::uint64_t BlinkFrame(const PostedFrame& frame,
                                std::chrono::steady_clock::time_point now) {
  const auto elapsed = std::max(now - frame.posted_at, std::chrono::steady_clock::duration::zero());
  return frame.snapshot.frame_number + static_cast<std::uint64_t>(elapsed / timing::kFramePeriod);
}

// Whether the text screen looks the same at the two retraces.
inline bool SameBlink(std::uint64_t a, std::uint64_t b) {
  return CursorVisible(a) == CursorVisible(b) && BlinkingTextVisible(a) == BlinkingTextVisible(b);
}

// When the cursor of `frame` next changes, counted on from `now`.
inline std::chrono::steady_clock::time_point NextBlinkChange(
    const PostedFrame& frame, std::chrono::steady_clock::time_point now) {
  const std::uint64_t now_frame = BlinkFrame(frame, now);
  const std::uint64_t next = (now_frame / kCursorBlinkFrames + 1) * kCursorBlinkFrames;
  const auto frames = static_cast<std::int64_t>(next - frame.snapshot.frame_number);
  return frame.posted_at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               timing::kFramePeriod * frames);
}

}  // namespace zeltran
