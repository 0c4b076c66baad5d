// The whole screen as the window shows it with --hires, painted into a frame
// of its own at one output size (ScreenPainter): the picture drawn anew over
// the whole frame, cropped as --render --size crops it, the text screen at
// 4:3 with black bars. Every band is computed before the frame that asks
// for it is composed, so the same frames give the same pixels: what a
// person at the window of a fast machine sees. For the video export.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "presentation/drawn_rows.h"
#include "presentation/geometry.h"
#include "presentation/screen_painter.h"

namespace zeltran {

class BitmapFont;

class ScreenComposer {
 public:
  // `text_font` lives as long as this does.
  ScreenComposer(PixelSize output, const BitmapFont& text_font);
  ScreenComposer(const ScreenComposer&) = delete;
  ScreenComposer& operator=(const ScreenComposer&) = delete;

  // Follows the rows as they stand for `snapshot`, computing the bands they
  // ask for (graphics mode only). Returns whether the picture changed.
  bool Follow(const AdapterSnapshot& snapshot, const DrawnRows& rows) {
    return painter_.Follow(snapshot, rows, output_);
  }
  // The output as the window shows `snapshot` at retrace `blink_frame` (the
  // cursor and blinking text), after Follow.
  void Compose(const AdapterSnapshot& snapshot, std::uint64_t blink_frame);

  PixelSize size() const { return output_; }
  std::span<const std::uint32_t> pixels() const { return pixels_; }

 private:
  PixelSize output_;
  ScreenPainter painter_;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace zeltran
