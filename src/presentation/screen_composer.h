// The whole screen as the window shows it with --hires, composed into 32-bit
// pixels of one output size: the text screen at its 4:3 shape, scaled
// nearest-neighbour as the window scales it, and the graphics picture drawn
// anew at the largest 4:3 rectangle (HiresPicture, following the rows of each
// frame, with the handover from one scene to the next), black bars beside
// either. Every band is computed before the frame that asks for it is
// composed, so the same frames give the same pixels: what a person at the
// window of a fast machine sees. For the video export.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "presentation/drawn_rows.h"
#include "presentation/geometry.h"
#include "presentation/hires_picture.h"
#include "presentation/indexed_conversion.h"
#include "presentation/picture_scaler.h"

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
  bool Follow(const AdapterSnapshot& snapshot, const DrawnRows& rows);
  // The output as the window shows `snapshot` at retrace `blink_frame` (the
  // cursor and blinking text), after Follow.
  void Compose(const AdapterSnapshot& snapshot, std::uint64_t blink_frame);

  PixelSize size() const { return output_; }
  std::span<const std::uint32_t> pixels() const { return pixels_; }
  // Where the graphics picture goes.
  PixelRect picture_rect() const { return picture_rect_; }

 private:
  void ClearOutside(PixelRect rect);

  PixelSize output_;
  const BitmapFont& text_font_;
  PixelRect picture_rect_;
  PixelRect text_rect_;
  HiresPicture picture_;
  IndexedConverter converter_;
  PictureScaler scaler_;
  std::vector<std::uint32_t> text_pixels_;
  std::vector<std::uint32_t> pixels_;
  PixelRect cleared_for_{};  // the rectangle whose bars are black
};

}  // namespace zeltran
