// The per-sample kernel of the field, for every instruction set Highway
// compiles the engine for: included once per target by the per-pixel engine
// (field_engine.cpp) and by the block fill (block_fill.cpp), so that both
// compute every sample they evaluate with the same operations in the same
// order, and so to the same bits.
#if defined(ZELTRAN_FIELDENGINE_FIELD_KERNEL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZELTRAN_FIELDENGINE_FIELD_KERNEL_INL_H_
#undef ZELTRAN_FIELDENGINE_FIELD_KERNEL_INL_H_
#else
#define ZELTRAN_FIELDENGINE_FIELD_KERNEL_INL_H_
#endif

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <cstring>
#include <utility>

#include "fieldengine/field_kernel.h"

HWY_BEFORE_NAMESPACE();
namespace zeltran::field_engine {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DoubleTag = hn::ScalableTag<double>;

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

// Columns [x_begin, x_end) of `row_count` rows; row r's indices go to
// out + r * stride + x.
template <int kPoints, bool kFramed>
void EvaluateRowGroup(const BandConstants& constants, const RowInputs* rows, int row_count,
                      int x_begin, int x_end, std::uint8_t* out, std::size_t stride) {
  const DoubleTag d;
  const hn::Rebind<std::int32_t, DoubleTag> d32;
  const hn::ScalableTag<std::uint32_t> du32;
  const hn::Rebind<std::uint8_t, decltype(du32)> du8;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const int lanes32 = static_cast<int>(hn::Lanes(du32));
  int x = x_begin;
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
  for (; x < x_end; x += kChunkSamples) {
    const int samples = x_end - x < kChunkSamples ? x_end - x : kChunkSamples;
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

using RowGroupFunction = void (*)(const BandConstants&, const RowInputs*, int, int, int,
                                  std::uint8_t*, std::size_t);

template <bool kFramed, int... kCounts>
constexpr RowGroupFunction PickRowGroup(int point_count, std::integer_sequence<int, kCounts...>) {
  constexpr RowGroupFunction kTable[] = {&EvaluateRowGroup<kCounts, kFramed>...};
  return kTable[point_count];
}

// The row-group kernel for the scene's kind and number of points.
inline RowGroupFunction RowGroupFor(const BandConstants& constants) {
  const auto counts = std::make_integer_sequence<int, kMaxPoints + 1>();
  return constants.framed ? PickRowGroup<true>(constants.point_count, counts)
                          : PickRowGroup<false>(constants.point_count, counts);
}

}  // namespace HWY_NAMESPACE
}  // namespace zeltran::field_engine
HWY_AFTER_NAMESPACE();

#endif  // ZELTRAN_FIELDENGINE_FIELD_KERNEL_INL_H_
