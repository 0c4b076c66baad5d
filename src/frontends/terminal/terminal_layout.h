// Where the adapter's screens go in a terminal of a given size. The text
// screen's 80 x 25 cells are shown one to one, centred. The picture is shown
// in upper half blocks, two pixels to a cell, one above the other: a
// terminal cell is about twice as tall as wide, so each half is about square
// and the largest 4:3 rectangle of half-cell pixels that fits shows the
// picture in the shape a VGA monitor gives it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/hardware.h"

namespace zeltran {

struct TerminalSize {
  int columns = 0;
  int rows = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

inline constexpr TerminalSize kSmallestTerminal{kTextColumns, kTextRows};

bool FitsTextScreen(TerminalSize size);

// The text screen's top left cell in the terminal.
struct CellOrigin {
  int column = 0;
  int row = 0;
  friend bool operator==(const CellOrigin&, const CellOrigin&) = default;
};
CellOrigin TextScreenOrigin(TerminalSize size);

// The picture's place, in cells, and its height in half-cell pixels (an odd
// height leaves the last row's lower half empty).
struct PictureArea {
  int column = 0;
  int row = 0;
  int columns = 0;     // = pixel width
  int pixel_rows = 0;  // half-cell pixels down
  int rows() const { return (pixel_rows + 1) / 2; }
  friend bool operator==(const PictureArea&, const PictureArea&) = default;
};
PictureArea PictureAreaFor(TerminalSize size);

// For every cell of the area, row by row, the framebuffer offsets of its
// upper and lower pixel: each the picture pixel under the half-cell's centre.
// A lower half below the picture has the offset -1.
struct CellSamples {
  std::vector<std::int32_t> upper;
  std::vector<std::int32_t> lower;
};
CellSamples SampleOffsets(const PictureArea& area);

}  // namespace zeltran
