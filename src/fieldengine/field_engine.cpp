// The field of a band of output rows, with Highway's vectors and its vector
// log and exp, compiled for every instruction set Highway knows and picked at
// run time for the processor at hand. One log and one exp per sample: the
// factors are multiplied first (in the exact integer units of SampleGrid),
// and the 2m-th root and the division by the ring width are one exp of a
// scaled log.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fieldengine/field_engine.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <cstring>

#include "fieldengine/field_kernel-inl.h"
#include "fieldengine/field_kernel.h"

HWY_BEFORE_NAMESPACE();
namespace zeltran::field_engine {
namespace HWY_NAMESPACE {

void EvaluateRowsForTarget(const BandConstants& constants, const SampleGrid& grid, int first_row,
                           int row_count, std::uint8_t* indices) {
  const RowGroupFunction row_group = RowGroupFor(constants);
  const auto width = static_cast<std::size_t>(constants.width);
  const int end_row = first_row + row_count;
  RowInputs rows[kGroupRows];
  int grouped = 0;  // rows in `rows`
  int group_first = first_row;
  for (int y = first_row; y <= end_row; ++y) {
    const bool inside = y < end_row && y >= constants.first_row && y < constants.end_row;
    if (grouped > 0 && (!inside || grouped == kGroupRows)) {
      row_group(constants, rows, grouped, constants.first_column, constants.end_column,
                indices + static_cast<std::size_t>(group_first - first_row) * width, width);
      grouped = 0;
    }
    if (y == end_row) break;
    std::uint8_t* out = indices + static_cast<std::size_t>(y - first_row) * width;
    if (!inside) {
      std::memset(out, 1, width);  // a row of the frame
      continue;
    }
    if (grouped == 0) group_first = y;
    rows[grouped++] = RowInputsOf(constants, grid, y);
    if (constants.framed) {
      std::memset(out, 1, static_cast<std::size_t>(constants.first_column));
      std::memset(out + constants.end_column, 1,
                  width - static_cast<std::size_t>(constants.end_column));
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace zeltran::field_engine
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "platform/extended.h"
#include "platform/extended_precision.h"

namespace zeltran::field_engine {

HWY_EXPORT(EvaluateRowsForTarget);

BandConstants MakeBandConstants(const SceneDescription& scene, const SampleGrid& grid) {
  // Any thread may call the engine (a worker of oneTBB's, which on Windows
  // may start at a double's precision).
  UseExtendedPrecision();
  BandConstants c;
  c.width = grid.width;
  c.point_count = scene.point_count;
  c.framed = scene.framed;
  const auto x_denominator = static_cast<double>(grid.XDenominator());
  const auto y_denominator = static_cast<double>(grid.YDenominator());
  for (int k = 0; k < scene.point_count; ++k) {
    c.point_u[k] = scene.point_x[k] * x_denominator;
    c.point_v[k] = scene.point_y[k] * y_denominator;
  }
  const int factors = scene.point_count + (scene.framed ? 4 : 0);
  c.inverse_2m = factors > 0 ? 1.0 / (2.0 * factors) : 0.0;
  // In the program's extended precision, as everywhere the engine runs (in a
  // browser too, where long double is not the x87's and its log a stub).
  c.log_offset =
      static_cast<double>(-LogExtended(Extended(grid.XDenominator()) * Extended(scene.ring_width)));
  c.column_u0 = static_cast<double>(grid.XNumerator(0));
  c.column_u_step = static_cast<double>(grid.XNumerator(1) - grid.XNumerator(0));
  c.frame_u = 319 * x_denominator;
  c.frame_v = 199 * y_denominator;
  c.end_column = grid.width;
  c.end_row = grid.height;
  if (scene.framed) {
    // The frame's cells: X < 0.5, X >= 318.5, Y < 0.5, Y >= 198.5.
    c.first_column = grid.FirstColumnFrom(grid.a);
    c.end_column = grid.FirstColumnFrom(637 * grid.a);
    c.first_row = grid.FirstRowFrom(6 * grid.a);
    c.end_row = grid.FirstRowFrom(2382 * grid.a);
  }
  return c;
}

void EvaluateRows(const BandConstants& constants, const SampleGrid& grid, int first_row,
                  int row_count, std::uint8_t* indices) {
  HWY_DYNAMIC_DISPATCH(EvaluateRowsForTarget)(constants, grid, first_row, row_count, indices);
}

namespace {

using RowsFunction = void (*)(const BandConstants&, const SampleGrid&, int, int, std::uint8_t*);

void EvaluateBandWith(RowsFunction evaluate_rows, const SceneDescription& scene, int width,
                      int height, int first_row, int row_count, std::uint8_t* indices) {
  if (row_count <= 0) return;
  const int factors = scene.point_count + (scene.framed ? 4 : 0);
  if (factors == 0) {
    // No point and no frame: nothing to measure a distance to, a field of 0.
    std::memset(indices, 1, static_cast<std::size_t>(width) * static_cast<std::size_t>(row_count));
    return;
  }
  const SampleGrid grid(width, height);
  evaluate_rows(MakeBandConstants(scene, grid), grid, first_row, row_count, indices);
}

}  // namespace

void EvaluateBand(const SceneDescription& scene, int width, int height, int first_row,
                  int row_count, std::uint8_t* indices) {
  EvaluateBandWith(&FillRows, scene, width, height, first_row, row_count, indices);
}

void EvaluateBandPerPixel(const SceneDescription& scene, int width, int height, int first_row,
                          int row_count, std::uint8_t* indices) {
  EvaluateBandWith(&EvaluateRows, scene, width, height, first_row, row_count, indices);
}

}  // namespace zeltran::field_engine
#endif  // HWY_ONCE
