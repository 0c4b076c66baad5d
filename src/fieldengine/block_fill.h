// What the block fill (block_fill.cpp) shares between its instruction sets:
// the bound's constants and the blocks it works on.
#pragma once

#include "fieldengine/field_kernel.h"

namespace zeltran::field_engine {

// A block of output pixels: columns [x0, x1), rows [y0, y1) of the picture.
struct Block {
  int x0 = 0;
  int x1 = 0;
  int y0 = 0;
  int y1 = 0;
  int slopes = 0;  // the Slopes of the block that holds it
};

// Bounds of |d/du log P| and |d/dv log P| over a block, and so over every
// block inside it.
struct Slopes {
  double u = 0.0;
  double v = 0.0;
};

struct BoundConstants {
  // The bound multiplies the squared distances in units 36 times the grid's
  // (36 du^2 + dv'^2 with dv' = 6 dv, whole numbers, so nothing is divided)
  // and the frame's factors without their division by 36; log q is then
  // log(product) / 2m + bound_offset, with
  // bound_offset = log_offset - (points + 2 if framed) log(36) / 2m.
  double bound_offset = 0.0;
  double row_v0 = 0.0;        // YNumerator(0)
  double row_v_step = 0.0;    // YNumerator(y + 1) - YNumerator(y)
  double frame_u_half = 0.0;  // frame_u / 2, where u (frame_u - u) is largest
  double frame_v_half = 0.0;
};

BoundConstants MakeBoundConstants(const BandConstants& constants, const SampleGrid& grid);

// The margins of the proof (docs/architecture.md, "The block fill"): the
// reach of log P from the block's centre is widened by kSlopeMargin of
// itself and of the sum of its terms' magnitudes, log q by kLogQMargin on
// either side, a bound of 9q by kScaleMargin of itself, and a block is
// proven when 9q stays kIntegerMargin away from every whole number.
inline constexpr double kSlopeMargin = 0x1p-40;
inline constexpr double kLogQMargin = 0x1p-40;
inline constexpr double kScaleMargin = 0x1p-50;
inline constexpr double kIntegerMargin = 0x1p-45;

}  // namespace zeltran::field_engine
