// What a live front end has on show, so that it paints again only when the
// frame looks different: the text screen's blink state counts, the frame
// number otherwise does not. Used on the front end's own thread.
#pragma once

#include <cstdint>

#include "live/blink.h"
#include "platform/hardware.h"

namespace zeltran {

class ShownFrame {
 public:
  // Whether `snapshot`, its text blinking as at `blink_frame`, looks as what
  // is on show.
  bool Matches(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) const {
    if (!valid_ || snapshot.mode != shown_.mode) return false;
    if (snapshot.mode == VideoMode::kGraphics320x200) {
      return snapshot.framebuffer == shown_.framebuffer && snapshot.dac == shown_.dac;
    }
    return snapshot.text == shown_.text && snapshot.cursor_column == shown_.cursor_column &&
           snapshot.cursor_row == shown_.cursor_row && SameBlink(blink_frame, blink_frame_);
  }
  void Remember(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) {
    shown_.mode = snapshot.mode;
    if (snapshot.mode == VideoMode::kGraphics320x200) {
      shown_.framebuffer = snapshot.framebuffer;
      shown_.dac = snapshot.dac;
    } else {
      shown_.text = snapshot.text;
      shown_.cursor_column = snapshot.cursor_column;
      shown_.cursor_row = snapshot.cursor_row;
    }
    blink_frame_ = blink_frame;
    valid_ = true;
  }
  // Something else changed what is on show (the picture drawn anew, the
  // drawable): the next frame is painted whatever it looks like.
  void Forget() { valid_ = false; }

 private:
  AdapterSnapshot shown_;
  std::uint64_t blink_frame_ = 0;
  bool valid_ = false;
};

}  // namespace zeltran
