// What every row of a band shares: the scene turned into the integer units of
// SampleGrid, worked out once per band by the engine and read by the vector
// kernels of every instruction set.
#pragma once

#include <cstdint>

#include "fieldengine/field_engine.h"
#include "fieldengine/sample_grid.h"

namespace zeltran::field_engine {

// The field in the units of the grid: every squared distance is multiplied
// by XDenominator()^2, so that the differences of sample and point numerators
// are exact integers and lose nothing to cancellation near a point. With m
// factors the product P' is P * XDenominator()^(2m), and
//   q = field / ring width = exp(log(P') / (2m) - log(XDenominator() * ring width)).
struct BandConstants {
  int width = 0;
  int point_count = 0;
  bool framed = false;
  double point_u[kMaxPoints] = {};  // point X times XDenominator()
  double point_v[kMaxPoints] = {};  // point Y times YDenominator()
  double inverse_2m = 0.0;          // 1 / (2m)
  double log_offset = 0.0;          // -log(XDenominator() * ring width)
  double column_u0 = 0.0;           // XNumerator(0)
  double column_u_step = 0.0;       // XNumerator(x + 1) - XNumerator(x)
  double frame_u = 0.0;             // 319 * XDenominator(): the right edge
  double frame_v = 0.0;             // 199 * YDenominator(): the bottom edge
  // The columns and rows outside the frame's cells; all of them when unframed.
  int first_column = 0;
  int end_column = 0;
  int first_row = 0;
  int end_row = 0;
};

BandConstants MakeBandConstants(const SceneDescription& scene, const SampleGrid& grid);

// Everything one row needs beyond the band's constants: the squared row
// distance to each point and the framed scene's top-and-bottom factor.
struct RowInputs {
  double point_dv2[kMaxPoints] = {};
  double row_factor = 1.0;
};

inline RowInputs RowInputsOf(const BandConstants& constants, const SampleGrid& grid, int y) {
  RowInputs row;
  const double v = static_cast<double>(grid.YNumerator(y));
  for (int k = 0; k < constants.point_count; ++k) {
    // A row distance in column units: XDenominator() / YDenominator() = 1/6.
    const double dv = (v - constants.point_v[k]) / 6.0;
    row.point_dv2[k] = dv * dv;
  }
  if (constants.framed) {
    const double down = v * (constants.frame_v - v) / 36.0;
    row.row_factor = down * down;
  }
  return row;
}

// Rows [first_row, first_row + row_count), for a scene with at least one
// factor: every sample evaluated.
void EvaluateRows(const BandConstants& constants, const SampleGrid& grid, int first_row,
                  int row_count, std::uint8_t* indices);

// The same rows by the block fill (block_fill.cpp): the same indices.
void FillRows(const BandConstants& constants, const SampleGrid& grid, int first_row, int row_count,
              std::uint8_t* indices);

}  // namespace zeltran::field_engine
