// The block fill: the same indices as evaluating every sample, from far
// fewer evaluations. The bands are closed and smooth, so most samples of a
// large picture lie deep inside a band together with their neighbours. For
// a block of samples, interval arithmetic over each point's nearest and
// farthest squared distance (and the frame's factors) bounds the product,
// and so 9q, over the whole block; when that bound, widened by more than
// the per-sample evaluation's own error, stays between two whole numbers,
// every sample of the block takes the index of that band and the block is
// filled with it. A block that is not proven is split, down to blocks of a
// few samples, which are evaluated sample by sample with the per-pixel
// kernel (field_kernel-inl.h), as are blocks that no split would prove (thin
// bands, a point inside). Why this is exact: docs/architecture.md.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fieldengine/block_fill.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "fieldengine/block_fill.h"
#include "fieldengine/field_kernel-inl.h"
#include "fieldengine/field_kernel.h"

HWY_BEFORE_NAMESPACE();
namespace zeltran::field_engine {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Rows of a strip, the columns of its first blocks, and the smallest block
// tried; a block is split in half both ways down to that size.
constexpr int kStripRows = 16;
constexpr int kTopColumns = 64;
constexpr int kLeafColumns = 8;
constexpr int kLeafRows = 4;
// Levels from the first blocks to the smallest.
constexpr int kLevels = [] {
  int levels = 1;
  for (int c = kTopColumns, r = kStripRows; c > kLeafColumns || r > kLeafRows;
       c = (c + 1) / 2, r = (r + 1) / 2) {
    ++levels;
  }
  return levels;
}();
// A block whose bound spans more than this many bands once shrunk to the
// smallest block is not split: its children would hardly ever be proven.
constexpr double kHopelessSpread = 0.5;
// Levels of blocks that share the slopes of the level above.
constexpr int kSlopeLevels = 1;

// The least and the largest of a / g over a in [a0, a1] and g in
// [g_low, g_high] (g_low > 0), from the reciprocals of g's ends.
template <class V>
HWY_INLINE void QuotientBounds(V a0, V a1, V inverse_low, V inverse_high, V& low, V& high) {
  const DoubleTag d;
  const auto zero = hn::Zero(d);
  low = hn::Mul(a0, hn::IfThenElse(hn::Ge(a0, zero), inverse_high, inverse_low));
  high = hn::Mul(a1, hn::IfThenElse(hn::Ge(a1, zero), inverse_low, inverse_high));
}

// Adds a derivative's bounds [low, high] to a sum of them, and the larger
// of their magnitudes to a sum of those (what the sum's roundings scale with).
template <class V>
HWY_INLINE void AddSlope(V low, V high, V& sum_low, V& sum_high, V& sum_magnitude) {
  sum_low = hn::Add(sum_low, low);
  sum_high = hn::Add(sum_high, high);
  sum_magnitude = hn::Add(sum_magnitude, hn::Max(hn::Abs(low), hn::Abs(high)));
}

// The bounds of 9q over `count` blocks: 0 in `index` where nothing is
// proven, else the index of every sample of the block; `spread` is the
// width of the bound in bands (infinite where a point lies in the block).
//
// log P, the log of the product of the factors, is bounded by its mean
// value form: its value at the block's centre plus, along each axis, half
// the block's extent times a bound of |d/du log P| (|d/dv log P|) over the
// block. The first blocks of a strip (kFirst) work those bounds out: the sum
// of every factor's derivative, d/du log G = 72 du / G (d/dv log G =
// 2 dv / G), each bounded by interval arithmetic over the block's column and
// row differences and the factor's nearest and farthest value; summing the
// derivatives before taking their magnitude lets the pulls of points on
// opposite sides cancel, as they do in the field. They hold for every block
// inside, so the smaller blocks only evaluate their centre.
//
// The blocks go through three passes over `scratch` (two doubles a block,
// rounded up to whole vectors): their products and reaches, the logs, then
// the exps and the decision, so that the processor overlaps the vectors of
// many blocks, as in the per-sample kernel.
template <bool kFirst>
void BoundBlocks(const BandConstants& constants, const BoundConstants& bound, const Block* blocks,
                 int count, Slopes* slopes, double* scratch, std::uint8_t* index, double* spread) {
  const DoubleTag d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  constexpr int kMaxLanes = static_cast<int>(hn::MaxLanes(DoubleTag()));
  const int padded = (count + lanes - 1) / lanes * lanes;
  double* const centres = scratch;           // log q at the centre, once past the logs
  double* const reaches = scratch + padded;  // reach in log q; negative: not valid
  HWY_ALIGN double u_first[kMaxLanes];
  HWY_ALIGN double u_last[kMaxLanes];
  HWY_ALIGN double v_first[kMaxLanes];
  HWY_ALIGN double v_last[kMaxLanes];
  HWY_ALIGN double slope_u_in[kMaxLanes];
  HWY_ALIGN double slope_v_in[kMaxLanes];
  HWY_ALIGN double w_low[kMaxLanes];
  HWY_ALIGN double w_high[kMaxLanes];
  const auto zero = hn::Zero(d);
  const auto one = hn::Set(d, 1.0);
  const auto half = hn::Set(d, 0.5);
  const auto thirty_six = hn::Set(d, 36.0);
  for (int first = 0; first < count; first += lanes) {
    for (int i = 0; i < lanes; ++i) {
      // Lanes past the last block repeat it.
      const Block& block = blocks[std::min(first + i, count - 1)];
      // Whole numbers, exact in doubles: XNumerator and YNumerator.
      u_first[i] = constants.column_u0 + block.x0 * constants.column_u_step;
      u_last[i] = constants.column_u0 + (block.x1 - 1) * constants.column_u_step;
      v_first[i] = bound.row_v0 + block.y0 * bound.row_v_step;
      v_last[i] = bound.row_v0 + (block.y1 - 1) * bound.row_v_step;
      if constexpr (!kFirst) {
        slope_u_in[i] = slopes[block.slopes].u;
        slope_v_in[i] = slopes[block.slopes].v;
      }
    }
    const auto u0 = hn::Load(d, u_first);
    const auto u1 = hn::Load(d, u_last);
    const auto v0 = hn::Load(d, v_first);
    const auto v1 = hn::Load(d, v_last);
    // The centre (exact: the ends are whole numbers) and the half extents.
    const auto uc = hn::Mul(hn::Add(u0, u1), half);
    const auto vc = hn::Mul(hn::Add(v0, v1), half);
    const auto hu = hn::Mul(hn::Sub(u1, u0), half);
    const auto hv = hn::Mul(hn::Sub(v1, v0), half);
    auto centre = one;  // the product at the centre
    auto least = one;   // the product of the factors' least values
    auto slope_u_low = zero, slope_u_high = zero, slope_u_size = zero;
    auto slope_v_low = zero, slope_v_high = zero, slope_v_size = zero;
    for (int k = 0; k < constants.point_count; ++k) {
      const auto uk = hn::Set(d, constants.point_u[k]);
      const auto vk = hn::Set(d, constants.point_v[k]);
      const auto duc = hn::Sub(uc, uk);
      const auto dvc = hn::Sub(vc, vk);
      centre = hn::Mul(centre, hn::MulAdd(hn::Mul(duc, duc), thirty_six, hn::Mul(dvc, dvc)));
      if constexpr (kFirst) {
        // The column and row differences over the block, whole numbers, and
        // the nearest (0 where the point's column or row crosses the block)
        // and farthest of each.
        const auto du0 = hn::Sub(u0, uk);
        const auto du1 = hn::Sub(u1, uk);
        const auto dv0 = hn::Sub(v0, vk);
        const auto dv1 = hn::Sub(v1, vk);
        const auto near_u = hn::Max(zero, hn::Max(du0, hn::Neg(du1)));
        const auto far_u = hn::Max(hn::Abs(du0), hn::Abs(du1));
        const auto near_v = hn::Max(zero, hn::Max(dv0, hn::Neg(dv1)));
        const auto far_v = hn::Max(hn::Abs(dv0), hn::Abs(dv1));
        const auto g_low = hn::MulAdd(hn::Mul(near_u, near_u), thirty_six, hn::Mul(near_v, near_v));
        const auto g_high = hn::MulAdd(hn::Mul(far_u, far_u), thirty_six, hn::Mul(far_v, far_v));
        least = hn::Mul(least, g_low);
        // Where g_low is 0 the block is not proven; keep the division finite.
        // Both reciprocals from one division.
        const auto g_least = hn::Max(g_low, one);
        const auto inverse_both = hn::Div(one, hn::Mul(g_least, g_high));
        const auto inverse_low = hn::Mul(g_high, inverse_both);
        const auto inverse_high = hn::Mul(g_least, inverse_both);
        auto low = zero, high = zero;
        QuotientBounds(hn::Mul(du0, hn::Set(d, 72.0)), hn::Mul(du1, hn::Set(d, 72.0)), inverse_low,
                       inverse_high, low, high);
        AddSlope(low, high, slope_u_low, slope_u_high, slope_u_size);
        QuotientBounds(hn::Add(dv0, dv0), hn::Add(dv1, dv1), inverse_low, inverse_high, low, high);
        AddSlope(low, high, slope_v_low, slope_v_high, slope_v_size);
      }
    }
    if (constants.framed) {
      // log (u (frame_u - u))^2, d/du = 2 (frame_u - 2u) / (u (frame_u - u)),
      // and the same down the rows; u (frame_u - u) is least at an end of
      // the block and largest nearest the middle.
      const auto fu = hn::Set(d, constants.frame_u);
      const auto fv = hn::Set(d, constants.frame_v);
      const auto across_c = hn::Mul(uc, hn::Sub(fu, uc));
      const auto down_c = hn::Mul(vc, hn::Sub(fv, vc));
      centre = hn::Mul(centre, hn::Mul(hn::Mul(across_c, across_c), hn::Mul(down_c, down_c)));
      if constexpr (kFirst) {
        const auto across_low = hn::Min(hn::Mul(u0, hn::Sub(fu, u0)), hn::Mul(u1, hn::Sub(fu, u1)));
        const auto u_mid = hn::Min(hn::Max(hn::Set(d, bound.frame_u_half), u0), u1);
        const auto across_high = hn::Mul(u_mid, hn::Sub(fu, u_mid));
        const auto down_low = hn::Min(hn::Mul(v0, hn::Sub(fv, v0)), hn::Mul(v1, hn::Sub(fv, v1)));
        const auto v_mid = hn::Min(hn::Max(hn::Set(d, bound.frame_v_half), v0), v1);
        const auto down_high = hn::Mul(v_mid, hn::Sub(fv, v_mid));
        least = hn::Mul(least, hn::Mul(across_low, down_low));
        const auto two = hn::Set(d, 2.0);
        auto low = zero, high = zero;
        // frame_u - 2u over the block: from frame_u - 2 u1 to frame_u - 2 u0.
        const auto inverse_across = hn::Div(one, hn::Mul(across_low, across_high));
        const auto inverse_down = hn::Div(one, hn::Mul(down_low, down_high));
        QuotientBounds(
            hn::Mul(two, hn::Sub(fu, hn::Add(u1, u1))), hn::Mul(two, hn::Sub(fu, hn::Add(u0, u0))),
            hn::Mul(across_high, inverse_across), hn::Mul(across_low, inverse_across), low, high);
        AddSlope(low, high, slope_u_low, slope_u_high, slope_u_size);
        QuotientBounds(hn::Mul(two, hn::Sub(fv, hn::Add(v1, v1))),
                       hn::Mul(two, hn::Sub(fv, hn::Add(v0, v0))), hn::Mul(down_high, inverse_down),
                       hn::Mul(down_low, inverse_down), low, high);
        AddSlope(low, high, slope_v_low, slope_v_high, slope_v_size);
      }
    }
    auto slope_u = hn::Zero(d);
    auto slope_v = hn::Zero(d);
    auto valid = hn::Ge(one, zero);
    if constexpr (kFirst) {
      // Every factor is a whole number: a least product below 1 has a
      // factor of 0, a point in the block. The slopes are widened for the
      // roundings of the derivatives and of their sums.
      valid = hn::Ge(least, one);
      const auto margin = hn::Set(d, kSlopeMargin);
      const auto widen = hn::Set(d, 1.0 + kSlopeMargin);
      slope_u = hn::MulAdd(slope_u_size, margin,
                           hn::Mul(hn::Max(hn::Abs(slope_u_low), hn::Abs(slope_u_high)), widen));
      slope_v = hn::MulAdd(slope_v_size, margin,
                           hn::Mul(hn::Max(hn::Abs(slope_v_low), hn::Abs(slope_v_high)), widen));
      slope_u = hn::IfThenElse(valid, slope_u, hn::Set(d, HUGE_VAL));
      slope_v = hn::IfThenElse(valid, slope_v, hn::Set(d, HUGE_VAL));
      hn::Store(slope_u, d, slope_u_in);
      hn::Store(slope_v, d, slope_v_in);
    } else {
      slope_u = hn::Load(d, slope_u_in);
      slope_v = hn::Load(d, slope_v_in);
      valid = hn::Lt(slope_u, hn::Set(d, HUGE_VAL));
    }
    // How far log P may move from the centre, and so log q.
    const auto reach = hn::MulAdd(hu, slope_u, hn::Mul(hv, slope_v));
    const auto log_q_reach =
        hn::MulAdd(reach, hn::Set(d, constants.inverse_2m), hn::Set(d, kLogQMargin));
    hn::StoreU(hn::Max(centre, one), d, centres + first);
    hn::StoreU(hn::IfThenElse(valid, log_q_reach, hn::Set(d, -1.0)), d, reaches + first);
    if constexpr (kFirst) {
      const int in_batch = std::min(lanes, count - first);
      for (int i = 0; i < in_batch; ++i) slopes[first + i] = {slope_u_in[i], slope_v_in[i]};
    }
  }
  const auto inverse_2m = hn::Set(d, constants.inverse_2m);
  const auto offset = hn::Set(d, bound.bound_offset);
  for (int first = 0; first < count; first += lanes) {
    hn::StoreU(hn::MulAdd(hn::Log(d, hn::LoadU(d, centres + first)), inverse_2m, offset), d,
               centres + first);
  }
  const auto nine = hn::Set(d, 9.0);
  const auto below = hn::Set(d, 1.0 - kScaleMargin);
  const auto above = hn::Set(d, 1.0 + kScaleMargin);
  for (int first = 0; first < count; first += lanes) {
    const auto log_q_centre = hn::LoadU(d, centres + first);
    const auto log_q_reach = hn::LoadU(d, reaches + first);
    const auto w0 = hn::Mul(hn::Mul(hn::Exp(d, hn::Sub(log_q_centre, log_q_reach)), nine), below);
    const auto w1 = hn::Mul(
        hn::Mul(hn::Exp(d, hn::Min(hn::Add(log_q_centre, log_q_reach), hn::Set(d, 700.0))), nine),
        above);
    hn::Store(hn::IfThenElse(hn::Ge(log_q_reach, zero), w0, hn::Set(d, -1.0)), d, w_low);
    hn::Store(w1, d, w_high);
    const int in_batch = std::min(lanes, count - first);
    for (int i = 0; i < in_batch; ++i) {
      const double w_lo = w_low[i];
      const double w_hi = w_high[i];
      std::uint8_t proven = 0;
      if (w_lo >= 0.0 && w_hi < 1e15) {
        const double whole = std::floor(w_lo);
        if (w_lo - whole >= kIntegerMargin && (whole + 1.0) - w_hi >= kIntegerMargin) {
          proven = static_cast<std::uint8_t>(static_cast<long long>(whole) % 9 + 1);
        }
        spread[first + i] = w_hi - w_lo;
      } else {
        spread[first + i] = HUGE_VAL;
      }
      index[first + i] = proven;
    }
  }
}

// `rows` rows of `columns` bytes from `out` on, `stride` apart, set to
// `index`; most blocks are a few multiples of 8 bytes wide.
void FillBlock(std::uint8_t* out, std::size_t stride, int columns, int rows, std::uint8_t index) {
  if (columns % 8 != 0) {
    for (int r = 0; r < rows; ++r)
      std::memset(out + r * stride, index, static_cast<std::size_t>(columns));
    return;
  }
  const std::uint64_t pattern = 0x0101010101010101u * index;
  for (int r = 0; r < rows; ++r) {
    std::uint8_t* row = out + r * stride;
    for (int x = 0; x < columns; x += 8) std::memcpy(row + x, &pattern, 8);
  }
}

// One vector of samples for the per-sample kernel: Lanes() columns of one
// row from x on, whose indices go to out[0 .. Lanes()).
struct SampleVector {
  const RowInputs* row;
  int x;
  std::uint8_t* out;
};

constexpr int kChunkVectors = 16;
// Vectors gathered before they are evaluated: many chunks, a few kilobytes.
constexpr std::size_t kVectorsInFlight = 256;

// Each point's squared column distance (u - u_k)^2 and the frame's factor
// (u (frame_u - u))^2 for every column inside the frame, as EvaluateRowGroup
// works them out: table k from `columns + k * ColumnStride(constants)`, the
// frame's last.
std::size_t ColumnStride(const BandConstants& constants) {
  // The last vector of a table may run past the frame's end, into padding.
  return static_cast<std::size_t>(constants.width) + hn::MaxLanes(DoubleTag());
}

void ColumnTables(const BandConstants& constants, double* columns) {
  const DoubleTag d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const std::size_t width = ColumnStride(constants);
  const auto iota = hn::Mul(hn::Iota(d, 0.0), hn::Set(d, constants.column_u_step));
  for (int x = constants.first_column; x < constants.end_column; x += lanes) {
    const auto u = hn::Add(iota, hn::Set(d, constants.column_u0 + x * constants.column_u_step));
    for (int k = 0; k < constants.point_count; ++k) {
      const auto du = hn::Sub(u, hn::Set(d, constants.point_u[k]));
      hn::StoreU(hn::Mul(du, du), d, columns + static_cast<std::size_t>(k) * width + x);
    }
    if (constants.framed) {
      const auto across = hn::Mul(u, hn::Sub(hn::Set(d, constants.frame_u), u));
      hn::StoreU(hn::Mul(across, across), d,
                 columns + static_cast<std::size_t>(constants.point_count) * width + x);
    }
  }
}

// The samples of `count` vectors, each of one row, with the operations of
// EvaluateRowGroup in the same order (and so the same bits); a chunk of
// vectors from anywhere goes through the same short loops.
template <int kPoints, bool kFramed>
void EvaluateVectors(const BandConstants& constants, const double* columns,
                     const SampleVector* vectors, int count) {
  const DoubleTag d;
  const hn::Rebind<std::int32_t, DoubleTag> d32;
  const hn::Rebind<std::uint8_t, DoubleTag> d8;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const std::size_t width = ColumnStride(constants);
  constexpr int kMaxLanes = static_cast<int>(hn::MaxLanes(DoubleTag()));
  HWY_ALIGN double values[kChunkVectors * kMaxLanes];
  HWY_ALIGN std::int32_t indices[kChunkVectors * kMaxLanes];
  for (int first = 0; first < count; first += kChunkVectors) {
    const int in_chunk = std::min(kChunkVectors, count - first);
    for (int j = 0; j < in_chunk; ++j) {
      const SampleVector& vector = vectors[first + j];
      const RowInputs& row = *vector.row;
      const double* column = columns + vector.x;
      auto product = hn::Set(d, row.row_factor);
      int k = 0;
      if constexpr (kFramed) {
        product = hn::Mul(product, hn::LoadU(d, column + kPoints * width));
      } else if constexpr (kPoints > 0) {
        product = hn::Add(hn::LoadU(d, column), hn::Set(d, row.point_dv2[0]));
        k = 1;
      }
      for (; k < kPoints; ++k) {
        product = hn::Mul(product,
                          hn::Add(hn::LoadU(d, column + k * width), hn::Set(d, row.point_dv2[k])));
      }
      hn::Store(product, d, values + j * lanes);
    }
    for (int j = 0; j < in_chunk; ++j) {
      hn::Store(LogQOf(d, hn::Load(d, values + j * lanes), constants), d, values + j * lanes);
    }
    for (int j = 0; j < in_chunk; ++j) {
      hn::Store(IndicesOf(d, hn::Load(d, values + j * lanes)), d32, indices + j * lanes);
    }
    for (int j = 0; j < in_chunk; ++j) {
      hn::StoreU(hn::DemoteTo(d8, hn::Load(d32, indices + j * lanes)), d8, vectors[first + j].out);
    }
  }
}

using VectorsFunction = void (*)(const BandConstants&, const double*, const SampleVector*, int);

template <bool kFramed, int... kCounts>
constexpr VectorsFunction PickVectors(int point_count, std::integer_sequence<int, kCounts...>) {
  constexpr VectorsFunction kTable[] = {&EvaluateVectors<kCounts, kFramed>...};
  return kTable[point_count];
}

struct ColumnTable {
  BandConstants made_for;
  std::vector<double> values;  // ColumnTables
};

// The blocks of one strip that are not yet decided and the vectors left for
// the per-sample kernel, and the band's column tables.
struct Work {
  std::vector<Block> blocks;
  std::vector<Block> children;
  std::vector<std::uint8_t> index;
  std::vector<double> spread;
  std::vector<Slopes> slopes;
  std::vector<double> scratch;
  std::vector<SampleVector> vectors;
  // The column tables of the picture of the last band that needed them.
  std::shared_ptr<const ColumnTable> columns;
};

bool SameColumns(const BandConstants& a, const BandConstants& b) {
  if (a.width != b.width || a.point_count != b.point_count || a.framed != b.framed ||
      a.column_u0 != b.column_u0 || a.column_u_step != b.column_u_step ||
      a.first_column != b.first_column || a.end_column != b.end_column || a.frame_u != b.frame_u) {
    return false;
  }
  return std::equal(a.point_u, a.point_u + a.point_count, b.point_u);
}

// The column tables for `constants`: the newest picture's, shared by every
// thread that works on it (a table per thread would hold half a megabyte
// each at 8K), or made anew. A band of thin bands never asks.
std::shared_ptr<const ColumnTable> ColumnTablesFor(const BandConstants& constants) {
  // Made under the lock (a few microseconds), so that the threads that
  // start on a picture together do not each make their own.
  static std::mutex mutex;
  static std::shared_ptr<const ColumnTable> newest;
  const std::lock_guard lock(mutex);
  if (newest && SameColumns(newest->made_for, constants)) return newest;
  auto made = std::make_shared<ColumnTable>();
  made->made_for = constants;
  made->values.resize(static_cast<std::size_t>(constants.point_count + (constants.framed ? 1 : 0)) *
                      ColumnStride(constants));
  ColumnTables(constants, made->values.data());
  newest = std::move(made);
  return newest;
}

struct FillContext {
  const BandConstants& constants;
  const BoundConstants& bound;
  const SampleGrid& grid;
  RowGroupFunction row_group;
  VectorsFunction evaluate_vectors;
  std::uint8_t* band_out;
  int band_first;
};

void FillStrip(const FillContext& context, int strip_first, int strip_end, Work& work) {
  const BandConstants& constants = context.constants;
  const auto width = static_cast<std::size_t>(constants.width);
  const int lanes = static_cast<int>(hn::Lanes(DoubleTag()));
  RowInputs rows[kStripRows];
  for (int y = strip_first; y < strip_end; ++y) {
    rows[y - strip_first] = RowInputsOf(constants, context.grid, y);
  }
  const auto out_row = [&](int y) {
    return context.band_out + static_cast<std::size_t>(y - context.band_first) * width;
  };
  // A run of columns of the whole strip, sample by sample with the row
  // kernel, which shares the column distances among the strip's rows.
  const auto evaluate_run = [&](int x0, int x1) {
    context.row_group(constants, rows, strip_end - strip_first, x0, x1, out_row(strip_first),
                      width);
  };
  // A smaller block, as whole vectors of samples; the last one of a row
  // moves left to end at the block's end (or the frame's), recomputing a
  // few samples of the block, which gives them the same indices again.
  // The vectors gathered so far, through the per-sample kernel.
  const auto flush_vectors = [&] {
    if (work.vectors.empty()) return;
    if (!work.columns || !SameColumns(work.columns->made_for, constants)) {
      work.columns = ColumnTablesFor(constants);
    }
    context.evaluate_vectors(constants, work.columns->values.data(), work.vectors.data(),
                             static_cast<int>(work.vectors.size()));
    work.vectors.clear();
  };
  const bool vectors_fit = constants.end_column - constants.first_column >= lanes;
  const auto add_vectors = [&](const Block& block) {
    if (!vectors_fit) {
      context.row_group(constants, rows + (block.y0 - strip_first), block.y1 - block.y0, block.x0,
                        block.x1, out_row(block.y0), width);
      return;
    }
    for (int y = block.y0; y < block.y1; ++y) {
      for (int x = block.x0; x < block.x1; x += lanes) {
        const int start = std::max(constants.first_column, std::min(x, block.x1 - lanes));
        work.vectors.push_back({rows + (y - strip_first), start, out_row(y) + start});
      }
    }
    if (work.vectors.size() >= kVectorsInFlight) flush_vectors();
  };

  work.blocks.clear();
  work.vectors.clear();
  for (int x = constants.first_column; x < constants.end_column; x += kTopColumns) {
    work.blocks.push_back(
        {x, std::min(x + kTopColumns, constants.end_column), strip_first, strip_end, 0});
  }
  work.slopes.clear();
  int level = 0;
  bool top = true;
  int run_first = 0;  // a run of first blocks left to the row kernel
  int run_end = 0;
  while (!work.blocks.empty()) {
    const int count = static_cast<int>(work.blocks.size());
    work.index.resize(work.blocks.size());
    work.spread.resize(work.blocks.size());
    work.scratch.resize(2 * work.blocks.size() + 2 * hn::MaxLanes(DoubleTag()));
    // Every kSlopeLevels levels the blocks work their slopes out anew.
    const bool own_slopes = level % kSlopeLevels == 0;
    const std::size_t slopes_first = work.slopes.size();
    if (own_slopes) {
      work.slopes.resize(slopes_first + work.blocks.size());
      BoundBlocks<true>(constants, context.bound, work.blocks.data(), count,
                        work.slopes.data() + slopes_first, work.scratch.data(), work.index.data(),
                        work.spread.data());
    } else {
      BoundBlocks<false>(constants, context.bound, work.blocks.data(), count, work.slopes.data(),
                         work.scratch.data(), work.index.data(), work.spread.data());
    }
    work.children.clear();
    for (int i = 0; i < count; ++i) {
      const Block& block = work.blocks[static_cast<std::size_t>(i)];
      const std::uint8_t proven = work.index[static_cast<std::size_t>(i)];
      if (proven != 0) {
        FillBlock(out_row(block.y0) + block.x0, width, block.x1 - block.x0, block.y1 - block.y0,
                  proven);
        continue;
      }
      const int columns = block.x1 - block.x0;
      const int block_rows = block.y1 - block.y0;
      const bool split_x = columns > kLeafColumns;
      const bool split_y = block_rows > kLeafRows;
      // The spread the block's smallest descendants would have; the blocks
      // of a level have the same size but at the strip's ends.
      const int halvings = std::max(0, kLevels - 1 - level);
      if ((!split_x && !split_y) || work.spread[static_cast<std::size_t>(i)] >
                                        kHopelessSpread * static_cast<double>(1 << halvings)) {
        if (top) {
          if (run_end != block.x0) {
            if (run_end > run_first) evaluate_run(run_first, run_end);
            run_first = block.x0;
          }
          run_end = block.x1;
        } else {
          add_vectors(block);
        }
        continue;
      }
      const int x_mid = split_x ? block.x0 + (columns + 1) / 2 : block.x1;
      const int y_mid = split_y ? block.y0 + (block_rows + 1) / 2 : block.y1;
      const int slopes = own_slopes ? static_cast<int>(slopes_first) + i : block.slopes;
      work.children.push_back({block.x0, x_mid, block.y0, y_mid, slopes});
      if (split_x) work.children.push_back({x_mid, block.x1, block.y0, y_mid, slopes});
      if (split_y) {
        work.children.push_back({block.x0, x_mid, y_mid, block.y1, slopes});
        if (split_x) work.children.push_back({x_mid, block.x1, y_mid, block.y1, slopes});
      }
    }
    if (top && run_end > run_first) evaluate_run(run_first, run_end);
    top = false;
    ++level;
    std::swap(work.blocks, work.children);
  }
  flush_vectors();
}

void FillRowsForTarget(const BandConstants& constants, const SampleGrid& grid, int first_row,
                       int row_count, std::uint8_t* indices) {
  const BoundConstants bound = MakeBoundConstants(constants, grid);
  const auto counts = std::make_integer_sequence<int, kMaxPoints + 1>();
  const auto width = static_cast<std::size_t>(constants.width);
  const FillContext context{constants,
                            bound,
                            grid,
                            RowGroupFor(constants),
                            constants.framed ? PickVectors<true>(constants.point_count, counts)
                                             : PickVectors<false>(constants.point_count, counts),
                            indices,
                            first_row};
  const int end_row = first_row + row_count;
  const int inside_first = std::max(first_row, constants.first_row);
  const int inside_end = std::min(end_row, constants.end_row);
  for (int y = first_row; y < end_row; ++y) {
    std::uint8_t* out = indices + static_cast<std::size_t>(y - first_row) * width;
    if (y < inside_first || y >= inside_end) {
      std::memset(out, 1, width);  // a row of the frame
    } else if (constants.framed) {
      std::memset(out, 1, static_cast<std::size_t>(constants.first_column));
      std::memset(out + constants.end_column, 1,
                  width - static_cast<std::size_t>(constants.end_column));
    }
  }
  // Kept by the thread from band to band: a band allocates nothing once its
  // thread has filled one as large.
  thread_local Work work;
  for (int strip = inside_first; strip < inside_end; strip += kStripRows) {
    FillStrip(context, strip, std::min(strip + kStripRows, inside_end), work);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace zeltran::field_engine
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "platform/extended.h"

namespace zeltran::field_engine {

HWY_EXPORT(FillRowsForTarget);

BoundConstants MakeBoundConstants(const BandConstants& constants, const SampleGrid& grid) {
  BoundConstants bound;
  bound.row_v0 = static_cast<double>(grid.YNumerator(0));
  bound.row_v_step = static_cast<double>(grid.YNumerator(1) - grid.YNumerator(0));
  const int units = constants.point_count + (constants.framed ? 2 : 0);
  bound.bound_offset = static_cast<double>(Extended(constants.log_offset) -
                                           Extended(constants.inverse_2m) * Extended(units) *
                                               LogExtended(Extended(36)));
  bound.frame_u_half = constants.frame_u / 2;
  bound.frame_v_half = constants.frame_v / 2;
  return bound;
}

void FillRows(const BandConstants& constants, const SampleGrid& grid, int first_row, int row_count,
              std::uint8_t* indices) {
  HWY_DYNAMIC_DISPATCH(FillRowsForTarget)(constants, grid, first_row, row_count, indices);
}

}  // namespace zeltran::field_engine
#endif  // HWY_ONCE
