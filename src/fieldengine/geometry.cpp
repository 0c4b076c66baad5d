// The fill geometry: how output pixels map onto the 320 x 240 plane, and which
// output rows belong to which source row. Integer arithmetic on the sample
// numerators of SampleGrid, so every boundary decision is exact; the sample
// positions themselves are the doubles nearest to the exact values.
#include <algorithm>

#include "fieldengine/field_engine.h"
#include "fieldengine/sample_grid.h"

namespace zeltran::field_engine {
namespace {

// The smallest integer n with n * divisor >= dividend, for divisor > 0.
std::int64_t CeilDivide(std::int64_t dividend, std::int64_t divisor) {
  const std::int64_t quotient = dividend / divisor;
  return quotient + ((dividend % divisor) > 0 ? 1 : 0);
}

std::int64_t FloorDivide(std::int64_t dividend, std::int64_t divisor) {
  const std::int64_t quotient = dividend / divisor;
  return quotient - ((dividend % divisor) < 0 ? 1 : 0);
}

}  // namespace

SampleGrid::SampleGrid(int width_pixels, int height_pixels)
    : width(width_pixels), height(height_pixels) {
  // k = max(width / 320, height / 240); the width decides when 240 w >= 320 h.
  if (3 * std::int64_t{width} >= 4 * std::int64_t{height}) {
    a = width;
    b = 320;
  } else {
    a = height;
    b = 240;
  }
}

int SampleGrid::FirstColumnFrom(std::int64_t x_numerator) const {
  // XNumerator(x) = 319 a + (2x + 1 - width) b >= x_numerator
  const std::int64_t x = CeilDivide(x_numerator - 319 * a - (1 - std::int64_t{width}) * b, 2 * b);
  return static_cast<int>(std::clamp<std::int64_t>(x, 0, width));
}

int SampleGrid::FirstRowFrom(std::int64_t y_numerator) const {
  // YNumerator(y) = 1194 a + 5 (2y + 1 - height) b >= y_numerator
  const std::int64_t y =
      CeilDivide(y_numerator - 1194 * a - 5 * (1 - std::int64_t{height}) * b, 10 * b);
  return static_cast<int>(std::clamp<std::int64_t>(y, 0, height));
}

double PixelsPerSourceColumn(int width, int height) {
  const SampleGrid grid(width, height);
  return static_cast<double>(grid.a) / static_cast<double>(grid.b);
}

double SampleX(int x, int width, int height) {
  const SampleGrid grid(width, height);
  return static_cast<double>(grid.XNumerator(x)) / static_cast<double>(grid.XDenominator());
}

double SampleY(int y, int width, int height) {
  const SampleGrid grid(width, height);
  return static_cast<double>(grid.YNumerator(y)) / static_cast<double>(grid.YDenominator());
}

int SourceRowOfOutputRow(int y, int width, int height) {
  // The row r with r - 0.5 <= Y < r + 0.5, that is floor(Y + 0.5).
  const SampleGrid grid(width, height);
  const std::int64_t row = FloorDivide(grid.YNumerator(y) + 6 * grid.a, grid.YDenominator());
  return static_cast<int>(std::clamp<std::int64_t>(row, 0, 199));
}

RowRange OutputRowsOfSourceRow(int row, int width, int height) {
  if (row < 0 || row > 199) return {};
  const SampleGrid grid(width, height);
  // Row r's cell starts at Y = r - 0.5, whose numerator is (12 r - 6) a.
  const auto cell_start = [&](int r) {
    return grid.FirstRowFrom((12 * std::int64_t{r} - 6) * grid.a);
  };
  RowRange range{cell_start(row), cell_start(row + 1)};
  // The crop never reaches beyond the picture, but rows 0 and 199 own any
  // sample outside it, as SourceRowOfOutputRow clamps.
  if (row == 0) range.first = 0;
  if (row == 199) range.end = height;
  if (range.end < range.first) range.end = range.first;
  return range;
}

}  // namespace zeltran::field_engine
