// Where the adapter's picture goes in a window. A VGA monitor shows both the
// 320 x 200 graphics mode and the 720 x 400 text mode across a 4:3 screen, so
// their pixels are taller than wide (1.2 times in mode 13h); the window does
// the same unless square pixels are asked for. Scaling is nearest-neighbour.
#pragma once

#include <cstddef>

#include "platform/hardware.h"
#include "presentation/text_renderer.h"

namespace zeltran {

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// How many pixels a block of `size` spans in a framebuffer whose rows are
// `pitch` pixels apart, from its first pixel to its last (the last row ends
// at the block's width, not at the pitch); 0 for an empty block.
constexpr std::size_t PitchedSpan(PixelSize size, int pitch) {
  if (size.width <= 0 || size.height <= 0) return 0;
  return static_cast<std::size_t>(pitch) * static_cast<std::size_t>(size.height - 1) +
         static_cast<std::size_t>(size.width);
}

inline constexpr PixelSize kGraphicsPictureSize{kScreenWidth, kScreenHeight};
inline constexpr PixelSize kTextPictureSize{kTextPictureWidth, kTextPictureHeight};
inline constexpr int kDefaultWindowScale = 3;

// The size of the picture the adapter produces in `mode`.
PixelSize PictureSize(VideoMode mode);

// The rectangle of `output` (a drawable's size in pixels) that shows a picture
// of `picture` pixels, centred with black bars where the shapes differ.
//
// The picture is shown at 4:3, or at its own shape with `square_pixels`.
// Two candidates are compared:
//  - the largest whole-number scaling that reaches that shape exactly and
//    fits: for 320 x 200 at 4:3 multiples of 5x across and 6x down (1600 x
//    1200, 3200 x 2400); with square pixels the multiples of the picture;
//  - the largest rectangle of exactly that shape that fits (4k x 3k at 4:3).
// The whole-number scaling, whose pixels are all the same size, wins when it
// is at least 7/8 as tall as the largest rectangle; otherwise the largest
// rectangle does, filling the output better at the cost of uneven pixels.
// An output too small for any rectangle of that shape is filled entirely.
PixelRect PictureRect(PixelSize picture, bool square_pixels, PixelSize output);

// A window for mode 13h at `scale` times its width: scale x 320 by scale x 240
// (4:3), or scale x 320 by scale x 200 with square pixels. Scales below 1
// count as 1.
PixelSize DefaultWindowSize(int scale = kDefaultWindowScale, bool square_pixels = false);

// The window's scale on a display whose usable area (the screen less its
// panels) is `usable`. `asked` is --scale (0: none given). An asked scale is
// kept while its window fits the usable area and reduced to the largest that
// does otherwise; without one, the largest whose window takes at most three
// quarters of the area each way, and at least kDefaultWindowScale where that
// fits (960 x 720 on a 1920 x 1080 screen, 1920 x 1440 on a 3840 x 2160 one).
// An unknown area (0 x 0) changes nothing. Never below 1.
int FittedWindowScale(int asked, bool square_pixels, PixelSize usable);

// The largest 4:3 rectangle of `output`, centred: where the picture drawn
// anew at the output's resolution (--hires) goes.
PixelRect HiresPictureRect(PixelSize output);

// `rect` itself when it fits in `limit`; otherwise the largest rectangle of
// its shape (to the nearest pixel) that does, centred in it. Where a drawable
// is larger than any picture we keep in memory, the picture stays at that
// size and the rest is black.
PixelRect FitWithin(PixelRect rect, PixelSize limit);

// The largest picture a live front end keeps in memory (256 MiB at 32 bits a
// pixel): an 8K monitor (7680 x 4320) fits, and so does its 4:3 area. A
// larger drawable gets the picture FitWithin gives, black around it.
inline constexpr PixelSize kLargestLivePicture{8192, 8192};

}  // namespace zeltran
