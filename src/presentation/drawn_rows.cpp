#include "presentation/drawn_rows.h"

namespace zeltran {

void DrawingTracker::Observe(const PlatformEvent& event) {
  if (event.call == PlatformCall::kRandomBelow) {
    after_draws_ = true;
    return;
  }
  if (after_draws_) {
    // The set-up is over and its globals are stored: the drawing begins.
    after_draws_ = false;
    ++serial_;
    scene_ = probe_.capture_scene();
    drawing_ = true;
  }
  switch (event.call) {
    case PlatformCall::kSetVideoMode:
      // A mode set clears the screen.
      rows_.scene_serial.fill(0);
      drawing_ = false;
      return;
    case PlatformCall::kKeyWaiting: {
      if (!drawing_) return;
      const int row = probe_.drawing_row();
      if (event.result != 0 || row < 0 || row >= kScreenHeight) {
        drawing_ = false;
        return;
      }
      // The row is complete before the next call presents anything.
      rows_.scene_serial[static_cast<std::size_t>(row)] = serial_;
      rows_.scene[static_cast<std::size_t>(row)] = scene_;
      return;
    }
    default:
      return;
  }
}

}  // namespace zeltran
