// Where the samples of a picture lie, in exact integers. Every sample
// coordinate of the fill geometry is a fraction with a small denominator:
// with k = a / b (a = width, b = 320 when the width decides k, else a = height,
// b = 240),
//   X = (319 a + (2x + 1 - width) b) / (2 a)
//   Y = (1194 a + 5 (2y + 1 - height) b) / (12 a).
// Working on the numerators keeps the frame's edges, the points and the
// distances to them exact, however the division by k would round.
#pragma once

#include <cstdint>

namespace zeltran::field_engine {

struct SampleGrid {
  std::int64_t a = 0;
  std::int64_t b = 0;
  int width = 0;
  int height = 0;

  SampleGrid(int width_pixels, int height_pixels);

  std::int64_t XDenominator() const { return 2 * a; }
  std::int64_t YDenominator() const { return 12 * a; }
  std::int64_t XNumerator(int x) const { return 319 * a + (2 * std::int64_t{x} + 1 - width) * b; }
  std::int64_t YNumerator(int y) const {
    return 1194 * a + 5 * (2 * std::int64_t{y} + 1 - height) * b;
  }

  // The first column whose X is at least x_numerator / XDenominator(), in 0..width.
  int FirstColumnFrom(std::int64_t x_numerator) const;
  // The first row whose Y is at least y_numerator / YDenominator(), in 0..height.
  int FirstRowFrom(std::int64_t y_numerator) const;
};

}  // namespace zeltran::field_engine
