/*
 * Turns a terminal size into positions by arithmetic alone: the text screen's origin, or the
 * picture's area, from which SampleOffsets derives the framebuffer offsets. Nothing is kept
 * between calls, so a new size needs a new area, then new samples.
 */
#include "frontends/terminal/terminal_layout.h"

#include <algorithm>

namespace zeltran {
namespace {

// The picture pixel under the centre of shown pixel `i` of `shown`.
std::int32_t SourceOf(int i, int shown, int source) {
  // Doubling both sides keeps the half pixel in integers: with 64 shown of 320, i = 0 gives 320 /
  // 128 = 2.
  return static_cast<std::int32_t>((2LL * i + 1) * source / (2LL * shown));
}

}  // namespace

bool FitsTextScreen(TerminalSize size) {
  return size.columns >= kSmallestTerminal.columns && size.rows >= kSmallestTerminal.rows;
}

CellOrigin TextScreenOrigin(TerminalSize size) {
  return {std::max(0, (size.columns - kTextColumns) / 2), std::max(0, (size.rows - kTextRows) / 2)};
}

PictureArea PictureAreaFor(TerminalSize size) {
  // 80 x 25 gives min(20, 16) = 16: 64 columns by 48 half-cell pixels, so 24 rows at column 8, row
  // 0.
  const int k = std::max(0, std::min(size.columns / 4, 2 * size.rows / 3));
  PictureArea area;
  area.columns = 4 * k;
  area.pixel_rows = 3 * k;
  area.column = (size.columns - area.columns) / 2;
  area.row = (size.rows - area.rows()) / 2;
  return area;
}

CellSamples SampleOffsets(const PictureArea& area) {
  CellSamples samples;
  const auto cells = static_cast<std::size_t>(area.columns) * static_cast<std::size_t>(area.rows());
  samples.upper.reserve(cells);
  samples.lower.reserve(cells);
  for (int row = 0; row < area.rows(); ++row) {
    for (int column = 0; column < area.columns; ++column) {
      const std::int32_t x = SourceOf(column, area.columns, kScreenWidth);
      const int upper_y = 2 * row;
      const int lower_y = 2 * row + 1;
      samples.upper.push_back(SourceOf(upper_y, area.pixel_rows, kScreenHeight) * kScreenWidth + x);
      samples.lower.push_back(
          lower_y < area.pixel_rows
              ? SourceOf(lower_y, area.pixel_rows, kScreenHeight) * kScreenWidth + x
              : -1);
    }
  }
  return samples;
}

}  // namespace zeltran
