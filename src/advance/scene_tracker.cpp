/*
 * Follows the program as a small state machine: colour loads count rows and steps, looks at the
 * keyboard move the stage on, and ending_ marks the drain between a phase's last look and the look
 * that finds no key.
 */
#include "advance/scene_tracker.h"

namespace zeltran {
namespace {
constexpr int kTextMode = 0x03;
}  // namespace

void SceneTracker::Observe(const PlatformEvent& event) {
  const int scene_before = scenes_.scene();
  scenes_.Observe(event.call);
  scene_began_ = scenes_.scene() != scene_before;
  phase_began_ = false;
  stepped_ = false;
  if (scene_began_) {
    stage_ = Stage::kDrawing;
    rows_ = 0;
    steps_ = 0;
    ending_ = false;
    return;
  }
  const bool waits_for_key = stage_ == Stage::kRotating || stage_ == Stage::kSweeping;
  switch (event.call) {
    case PlatformCall::kSetVideoMode:
      if (stage_ == Stage::kStarting && event.argument == kTextMode) stage_ = Stage::kNotice;
      break;
    case PlatformCall::kLoadDacBlock:
      if (ending_) break;
      if (stage_ == Stage::kDrawing) {
        ++rows_;
        stepped_ = true;
      } else if (waits_for_key) {
        ++steps_;
        stepped_ = true;
      }
      break;
    case PlatformCall::kKeyWaiting: {
      const bool key = event.result != 0;
      if (stage_ == Stage::kDrawing || stage_ == Stage::kRotating) {
        // After row 200 a look without a key falls to the branch below and only sets ending_; the
        // next look without one comes here and begins the rotation.
        if (ending_ && !key) {
          stage_ = stage_ == Stage::kDrawing ? Stage::kRotating : Stage::kSweeping;
          steps_ = 0;
          ending_ = false;
          phase_began_ = true;
        } else if (key || (stage_ == Stage::kDrawing && rows_ == kRowsPerDrawing)) {
          ending_ = true;
        }
      } else if (stage_ == Stage::kSweeping && key) {
        ending_ = true;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace zeltran
