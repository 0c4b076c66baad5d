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
#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <cstring>

#include "fieldengine/field_kernel.h"

HWY_BEFORE_NAMESPACE();
namespace zeltran::field_engine {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DoubleTag = hn::ScalableTag<double>;

// Everything one row needs beyond the band's constants: the squared row
// distance to each point and the framed scene's top-and-bottom factor.
struct RowInputs {
  double point_dv2[kMaxPoints] = {};
  double row_factor = 1.0;
};

// log q for products P'. A product of 0 (a sample on a point) is raised to
// 1e-300, whose q lies below 1e-10: index 1, without a comparison and a blend
// per vector. No other product comes near: every factor is at least 1/36 in
// the grid's units.
HWY_INLINE hn::Vec<DoubleTag> LogQOf(DoubleTag d, hn::Vec<DoubleTag> product,
                                     const BandConstants& constants) {
  return hn::MulAdd(hn::Log(d, hn::Max(product, hn::Set(d, 1e-300))),
                    hn::Set(d, constants.inverse_2m), hn::Set(d, constants.log_offset));
}

// Colour indices for log q, as 32-bit integers.
HWY_INLINE hn::Vec<hn::Rebind<std::int32_t, DoubleTag>> IndicesOf(DoubleTag d,
                                                                  hn::Vec<DoubleTag> log_q) {
  const auto q = hn::Exp(d, log_q);
  const auto fraction = hn::Sub(q, hn::Floor(q));
  // trunc(9 frac(q)) + 1: 9 frac(q) + 1 lies in [1, 10], so the conversion's
  // truncation is the floor; the Min keeps 9 where it rounds up to 10.
  const auto index =
      hn::Min(hn::MulAdd(fraction, hn::Set(d, 9.0), hn::Set(d, 1.0)), hn::Set(d, 9.0));
  return hn::DemoteTo(hn::Rebind<std::int32_t, DoubleTag>(), index);
}

// Samples per chunk of a row, and rows evaluated together. What depends on
// the column alone (each point's column distance, the frame's left-and-right
// factor) is worked out once per chunk for a group of rows; each row of the
// group then goes through four short loops: its products, their logs, the
// exps of those and the indices, then the narrowing to bytes. Every vector
// of a loop is independent of the others, so the processor overlaps as many
// as its window holds; in one long loop per vector, each exp would wait on
// its own log, and that on its own chain of multiplications. The last loop
// narrows whole vectors of 32-bit indices at a time, not half vectors.
constexpr int kChunkSamples = 128;
constexpr int kGroupRows = 16;

template <int kPoints, bool kFramed>
void EvaluateRowGroup(const BandConstants& constants, const RowInputs* rows, int row_count,
                      std::uint8_t* out, std::size_t stride) {
  const DoubleTag d;
  const hn::Rebind<std::int32_t, DoubleTag> d32;
  const hn::ScalableTag<std::uint32_t> du32;
  const hn::Rebind<std::uint8_t, decltype(du32)> du8;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const int lanes32 = static_cast<int>(hn::Lanes(du32));
  const int end = constants.end_column;
  int x = constants.first_column;
  auto u = hn::MulAdd(hn::Iota(d, 0.0), hn::Set(d, constants.column_u_step),
                      hn::Set(d, constants.column_u0 + x * constants.column_u_step));
  const auto u_step = hn::Set(d, constants.column_u_step * lanes);
  // The squared column distance (u - u_k)^2 to each point, and the frame's
  // factor (u (frame_u - u))^2: the same in every row. The points lie on
  // whole columns, so u - u_k is a whole number and its square exact; each
  // factor (u - u_k)^2 + dv_k^2 is then rounded once, as a fused
  // multiply-add of the two would round it.
  HWY_ALIGN double column_du2[kPoints > 0 ? kPoints : 1][kChunkSamples];
  HWY_ALIGN double column_factor[kFramed ? kChunkSamples : 1];
  // The products, then their log q in place.
  HWY_ALIGN double products[kChunkSamples];
  // Lanes past a short chunk's samples are narrowed too and thrown away.
  HWY_ALIGN std::uint32_t indices[kChunkSamples] = {};
  for (; x < end; x += kChunkSamples) {
    const int samples = end - x < kChunkSamples ? end - x : kChunkSamples;
    for (int i = 0; i < samples; i += lanes) {
      for (int k = 0; k < kPoints; ++k) {
        const auto du = hn::Sub(u, hn::Set(d, constants.point_u[k]));
        hn::Store(hn::Mul(du, du), d, column_du2[k] + i);
      }
      if constexpr (kFramed) {
        const auto across = hn::Mul(u, hn::Sub(hn::Set(d, constants.frame_u), u));
        hn::Store(hn::Mul(across, across), d, column_factor + i);
      }
      u = hn::Add(u, u_step);
    }
    for (int r = 0; r < row_count; ++r) {
      const RowInputs& row = rows[r];
      for (int i = 0; i < samples; i += lanes) {
        // Unframed, the product starts with the first factor (a row factor
        // of 1 would change nothing); there is always one.
        auto product = hn::Set(d, row.row_factor);
        int k = 0;
        if constexpr (kFramed) {
          product = hn::Mul(product, hn::Load(d, column_factor + i));
        } else if constexpr (kPoints > 0) {
          product = hn::Add(hn::Load(d, column_du2[0] + i), hn::Set(d, row.point_dv2[0]));
          k = 1;
        }
        for (; k < kPoints; ++k) {
          product = hn::Mul(product,
                            hn::Add(hn::Load(d, column_du2[k] + i), hn::Set(d, row.point_dv2[k])));
        }
        hn::Store(product, d, products + i);
      }
      for (int i = 0; i < samples; i += lanes) {
        hn::Store(LogQOf(d, hn::Load(d, products + i), constants), d, products + i);
      }
      for (int i = 0; i < samples; i += lanes) {
        hn::Store(IndicesOf(d, hn::Load(d, products + i)), d32,
                  reinterpret_cast<std::int32_t*>(indices + i));
      }
      std::uint8_t* row_out = out + static_cast<std::size_t>(r) * stride + x;
      int i = 0;
      for (; i + lanes32 <= samples; i += lanes32) {
        hn::StoreU(hn::TruncateTo(du8, hn::Load(du32, indices + i)), du8, row_out + i);
      }
      if (i < samples) {
        HWY_ALIGN std::uint8_t tail[hn::MaxLanes(du8)];
        hn::Store(hn::TruncateTo(du8, hn::Load(du32, indices + i)), du8, tail);
        std::memcpy(row_out + i, tail, static_cast<std::size_t>(samples - i));
      }
    }
  }
}

using RowGroupFunction = void (*)(const BandConstants&, const RowInputs*, int, std::uint8_t*,
                                  std::size_t);

template <bool kFramed, int... kCounts>
constexpr RowGroupFunction PickRowGroup(int point_count, std::integer_sequence<int, kCounts...>) {
  constexpr RowGroupFunction kTable[] = {&EvaluateRowGroup<kCounts, kFramed>...};
  return kTable[point_count];
}

void EvaluateRowsForTarget(const BandConstants& constants, const SampleGrid& grid, int first_row,
                           int row_count, std::uint8_t* indices) {
  const auto counts = std::make_integer_sequence<int, kMaxPoints + 1>();
  const RowGroupFunction row_group = constants.framed
                                         ? PickRowGroup<true>(constants.point_count, counts)
                                         : PickRowGroup<false>(constants.point_count, counts);
  const auto width = static_cast<std::size_t>(constants.width);
  const int end_row = first_row + row_count;
  RowInputs rows[kGroupRows];
  int grouped = 0;  // rows in `rows`
  int group_first = first_row;
  for (int y = first_row; y <= end_row; ++y) {
    const bool inside = y < end_row && y >= constants.first_row && y < constants.end_row;
    if (grouped > 0 && (!inside || grouped == kGroupRows)) {
      row_group(constants, rows, grouped,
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
    RowInputs& row = rows[grouped++];
    row = RowInputs{};
    const double v = static_cast<double>(grid.YNumerator(y));
    for (int k = 0; k < constants.point_count; ++k) {
      // A row distance in column units: XDenominator() / YDenominator() = 1/6.
      const double dv = (v - constants.point_v[k]) / 6.0;
      row.point_dv2[k] = dv * dv;
    }
    if (constants.framed) {
      const double down = v * (constants.frame_v - v) / 36.0;
      row.row_factor = down * down;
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

void EvaluateBand(const SceneDescription& scene, int width, int height, int first_row,
                  int row_count, std::uint8_t* indices) {
  if (row_count <= 0) return;
  const int factors = scene.point_count + (scene.framed ? 4 : 0);
  if (factors == 0) {
    // No point and no frame: nothing to measure a distance to, a field of 0.
    std::memset(indices, 1, static_cast<std::size_t>(width) * static_cast<std::size_t>(row_count));
    return;
  }
  const SampleGrid grid(width, height);
  EvaluateRows(MakeBandConstants(scene, grid), grid, first_row, row_count, indices);
}

}  // namespace zeltran::field_engine
#endif  // HWY_ONCE
