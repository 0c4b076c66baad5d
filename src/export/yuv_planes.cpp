// The conversion in fixed point, 16 fraction bits: Y' = 16 + 219 (Kr R +
// Kg G + Kb B) / 255, Cb = 128 + 224 (B - Y') / (255 x 2 (1 - Kb)), and Cr
// likewise with R and Kr. Each set of coefficients sums exactly to its span
// (219/255 for Y, 0 for Cb and Cr), so that white is 235 and every grey has
// chroma 128. Compiled for every instruction set Highway knows and picked at
// run time; the vectors and the scalar edge give the same values.
#undef HWY_TARGET_INCLUDE
// Turns a frame of packed 32-bit pixels into separate Y, Cb and Cr planes. ConvertToYuv sets the
// row count and calls the ConvertRowsForTarget built for the best instruction set of the
// processor, which hands the rows to RowsFor444 or RowsFor420. Those take whole vectors through
// Split, Weigh and Store, then leave the rest of each row to Row444 or RowPair420.
// foreach_target.h includes this source again for each target through the macro below, so the
// coefficients and scalar helpers sit behind a guard of their own and the public function behind
// HWY_ONCE.
#define HWY_TARGET_INCLUDE "export/yuv_planes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include "export/yuv_planes.h"

#ifndef ZELTRAN_YUV_COEFFICIENTS
#define ZELTRAN_YUV_COEFFICIENTS
namespace zeltran::yuv {

constexpr double kKr = 0.2126;
constexpr double kKb = 0.0722;
constexpr double kKg = 1 - kKr - kKb;
constexpr int kFractionBits = 16;
constexpr int Fixed(double value) {
  const double scaled = value * (1 << kFractionBits);
  // The cast truncates towards zero, so the half must carry the sign of the value: -6595.8 becomes
  // -6596.3 and then -6596.
  return static_cast<int>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}
constexpr int kYr = Fixed(kKr * 219 / 255);
constexpr int kYb = Fixed(kKb * 219 / 255);
// Green takes what the rounded total leaves: 56284 - 11966 - 4064 = 40254. White then gives 56284
// x 255 + Offset(16, 0) = 15433764, and shifted down by 16 bits that is 235.
constexpr int kYg = Fixed(219.0 / 255) - kYr - kYb;
constexpr int kCbr = Fixed(-kKr / (2 * (1 - kKb)) * 224 / 255);
constexpr int kCbg = Fixed(-kKg / (2 * (1 - kKb)) * 224 / 255);
// Taken as the remainder, 6596 + 22189 = 28785, not rounded by itself (28784), so that equal r, g
// and b cancel to 0 and leave just the offset.
constexpr int kCbb = -kCbr - kCbg;
constexpr int kCrg = Fixed(-kKg / (2 * (1 - kKr)) * 224 / 255);
constexpr int kCrb = Fixed(-kKb / (2 * (1 - kKr)) * 224 / 255);
constexpr int kCrr = -kCrg - kCrb;

// The offset and rounding for components summed over 2^extra pixels.
constexpr int Offset(int level, int extra) {
  const int shift = kFractionBits + extra;
  // The second term is half of the final divisor, which turns the floor of the right shift into
  // rounding to nearest.
  return (level << shift) + (1 << (shift - 1));
}

inline int R(std::uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
inline int G(std::uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
inline int B(std::uint32_t p) { return static_cast<int>(p & 0xFF); }

template <int extra>
std::uint8_t Luma(int r, int g, int b) {
  return static_cast<std::uint8_t>((kYr * r + kYg * g + kYb * b + Offset(16, extra)) >>
                                   (kFractionBits + extra));
}
template <int extra>
std::uint8_t Blue(int r, int g, int b) {
  // No clamp is needed before the narrowing: pure blue gives 240 and pure yellow 16, and the
  // offset keeps the sum positive before the shift.
  return static_cast<std::uint8_t>((kCbr * r + kCbg * g + kCbb * b + Offset(128, extra)) >>
                                   (kFractionBits + extra));
}
template <int extra>
std::uint8_t Red(int r, int g, int b) {
  return static_cast<std::uint8_t>((kCrr * r + kCrg * g + kCrb * b + Offset(128, extra)) >>
                                   (kFractionBits + extra));
}

// Pixels [from, width) of one row, one value each.
inline void Row444(const std::uint32_t* in, int from, int width, std::uint8_t* y, std::uint8_t* cb,
                   std::uint8_t* cr) {
  for (int x = from; x < width; ++x) {
    const int r = R(in[x]);
    const int g = G(in[x]);
    const int b = B(in[x]);
    y[x] = Luma<0>(r, g, b);
    cb[x] = Blue<0>(r, g, b);
    cr[x] = Red<0>(r, g, b);
  }
}

// Pixels [from, width) of two rows; `from` even.
inline void RowPair420(const std::uint32_t* top, const std::uint32_t* bottom, int from, int width,
                       std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* cb, std::uint8_t* cr) {
  // Reads x + 1 and writes chroma at x / 2, so an odd width would run one pixel past the row.
  for (int x = from; x < width; x += 2) {
    const std::uint32_t a = top[x];
    const std::uint32_t b = top[x + 1];
    const std::uint32_t c = bottom[x];
    const std::uint32_t d = bottom[x + 1];
    y0[x] = Luma<0>(R(a), G(a), B(a));
    y0[x + 1] = Luma<0>(R(b), G(b), B(b));
    y1[x] = Luma<0>(R(c), G(c), B(c));
    y1[x + 1] = Luma<0>(R(d), G(d), B(d));
    // The sums stay undivided, and Blue<2> and Red<2> shift two bits more, so the mean is rounded
    // just once. Blues of 255, 255, 0 and 0 with no red or green sum to 510 and give Cb 184.
    const int r = R(a) + R(b) + R(c) + R(d);
    const int g = G(a) + G(b) + G(c) + G(d);
    const int bl = B(a) + B(b) + B(c) + B(d);
    cb[x / 2] = Blue<2>(r, g, bl);
    cr[x / 2] = Red<2>(r, g, bl);
  }
}

}  // namespace zeltran::yuv
#endif  // ZELTRAN_YUV_COEFFICIENTS

HWY_BEFORE_NAMESPACE();
namespace zeltran::yuv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D32 = hn::ScalableTag<std::int32_t>;
using V32 = hn::Vec<D32>;

struct Rgb {
  V32 r, g, b;
};

HWY_INLINE Rgb Split(D32 d, V32 pixels) {
  const V32 mask = hn::Set(d, 0xFF);
  // The lanes are signed, so the shift copies the top bit of the alpha byte downwards; the mask
  // removes those copies along with the other channels.
  return {hn::And(hn::ShiftRight<16>(pixels), mask), hn::And(hn::ShiftRight<8>(pixels), mask),
          hn::And(pixels, mask)};
}

template <int extra>
HWY_INLINE V32 Weigh(D32 d, const Rgb& c, int kr, int kg, int kb, int level) {
  // 32-bit lanes are wide enough even for four-pixel sums: 28785 x 1020 + Offset(128, 2) is about
  // 63 million.
  const V32 sum = hn::Add(hn::Add(hn::Mul(hn::Set(d, kr), c.r), hn::Mul(hn::Set(d, kg), c.g)),
                          hn::Add(hn::Mul(hn::Set(d, kb), c.b), hn::Set(d, Offset(level, extra))));
  return hn::ShiftRight<kFractionBits + extra>(sum);
}

HWY_INLINE void Store(V32 value, std::uint8_t* out) {
  const hn::Rebind<std::uint8_t, D32> d8;
  // d8 has as many lanes as D32, so exactly one byte per lane is written, at an address that need
  // not be aligned.
  hn::StoreU(hn::DemoteTo(d8, value), d8, out);
}

void RowsFor444(const std::uint32_t* argb, int pitch, int width, int first, int end,
                const YuvPlanes& out) {
  const D32 d;
  const int n = static_cast<int>(hn::Lanes(d));
  for (int row = first; row < end; ++row) {
    // The row is widened before the multiplication so that large offsets do not overflow int. This
    // pitch counts pixels, those of the planes bytes.
    const auto* in = argb + static_cast<std::ptrdiff_t>(row) * pitch;
    std::uint8_t* y = out.y + static_cast<std::ptrdiff_t>(row) * out.y_pitch;
    std::uint8_t* cb = out.cb + static_cast<std::ptrdiff_t>(row) * out.chroma_pitch;
    std::uint8_t* cr = out.cr + static_cast<std::ptrdiff_t>(row) * out.chroma_pitch;
    int x = 0;
    for (; x + n <= width; x += n) {
      const Rgb c = Split(d, hn::BitCast(d, hn::LoadU(hn::RebindToUnsigned<D32>(), in + x)));
      Store(Weigh<0>(d, c, kYr, kYg, kYb, 16), y + x);
      Store(Weigh<0>(d, c, kCbr, kCbg, kCbb, 128), cb + x);
      Store(Weigh<0>(d, c, kCrr, kCrg, kCrb, 128), cr + x);
    }
    // Finishes the fewer than n pixels left, or the whole row if it is narrower than one vector.
    Row444(in, x, width, y, cb, cr);
  }
}

// Chroma rows [first, end): pixel rows 2 first to 2 end.
void RowsFor420(const std::uint32_t* argb, int pitch, int width, int first, int end,
                const YuvPlanes& out) {
  const D32 d;
  const hn::RebindToUnsigned<D32> du;
  const int n = static_cast<int>(hn::Lanes(d));
  for (int row = first; row < end; ++row) {
    const auto* top = argb + static_cast<std::ptrdiff_t>(2 * row) * pitch;
    const auto* bottom = top + pitch;
    std::uint8_t* y0 = out.y + static_cast<std::ptrdiff_t>(2 * row) * out.y_pitch;
    std::uint8_t* y1 = y0 + out.y_pitch;
    std::uint8_t* cb = out.cb + static_cast<std::ptrdiff_t>(row) * out.chroma_pitch;
    std::uint8_t* cr = out.cr + static_cast<std::ptrdiff_t>(row) * out.chroma_pitch;
    int x = 0;
#if HWY_TARGET != HWY_SCALAR  // one lane has no pairs to add
    // Two vectors of pixels from each row make one vector of chroma. Steps of 2 n also keep x
    // even, as RowPair420 needs.
    for (; x + 2 * n <= width; x += 2 * n) {
      const Rgb a = Split(d, hn::BitCast(d, hn::LoadU(du, top + x)));
      const Rgb b = Split(d, hn::BitCast(d, hn::LoadU(du, top + x + n)));
      const Rgb c = Split(d, hn::BitCast(d, hn::LoadU(du, bottom + x)));
      const Rgb e = Split(d, hn::BitCast(d, hn::LoadU(du, bottom + x + n)));
      Store(Weigh<0>(d, a, kYr, kYg, kYb, 16), y0 + x);
      Store(Weigh<0>(d, b, kYr, kYg, kYb, 16), y0 + x + n);
      Store(Weigh<0>(d, c, kYr, kYg, kYb, 16), y1 + x);
      Store(Weigh<0>(d, e, kYr, kYg, kYb, 16), y1 + x + n);
      // Columns summed down, then each even column with the odd one after it.
      const V32 r0 = hn::Add(a.r, c.r);
      const V32 r1 = hn::Add(b.r, e.r);
      const V32 g0 = hn::Add(a.g, c.g);
      const V32 g1 = hn::Add(b.g, e.g);
      const V32 b0 = hn::Add(a.b, c.b);
      const V32 b1 = hn::Add(b.b, e.b);
      // ConcatEven and ConcatOdd take the upper half first, hence r1 before r0. With four lanes
      // they give columns 0, 2, 4, 6 and 1, 3, 5, 7, whose sum holds the pairs 0+1, 2+3, 4+5, 6+7
      // in the order of the chroma samples.
      const Rgb sum{hn::Add(hn::ConcatEven(d, r1, r0), hn::ConcatOdd(d, r1, r0)),
                    hn::Add(hn::ConcatEven(d, g1, g0), hn::ConcatOdd(d, g1, g0)),
                    hn::Add(hn::ConcatEven(d, b1, b0), hn::ConcatOdd(d, b1, b0))};
      Store(Weigh<2>(d, sum, kCbr, kCbg, kCbb, 128), cb + x / 2);
      Store(Weigh<2>(d, sum, kCrr, kCrg, kCrb, 128), cr + x / 2);
    }
#else
    (void)du;
    (void)n;
#endif
    // On the one-lane target x is still 0 here, so this converts the entire row pair.
    RowPair420(top, bottom, x, width, y0, y1, cb, cr);
  }
}

void ConvertRowsForTarget(const std::uint32_t* argb, int pitch, int width, int first, int end,
                          bool full, const YuvPlanes& out) {
  // The flag also sets the unit of first and end: pixel rows for 4:4:4, chroma rows for 4:2:0.
  if (full) {
    RowsFor444(argb, pitch, width, first, end, out);
  } else {
    RowsFor420(argb, pitch, width, first, end, out);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace zeltran::yuv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zeltran {
namespace yuv {
HWY_EXPORT(ConvertRowsForTarget);
}  // namespace yuv

void ConvertToYuv(std::span<const std::uint32_t> argb, int pitch, PixelSize size,
                  ChromaSampling sampling, const YuvPlanes& planes) {
  const bool full = sampling == ChromaSampling::k444;
  // Half the height is passed for 4:2:0 because each chroma row covers two pixel rows; the
  // division rounds down, so the height must be even for the last row to be written.
  HWY_DYNAMIC_DISPATCH(yuv::ConvertRowsForTarget)
  (argb.data(), pitch, size.width, 0, full ? size.height : size.height / 2, full, planes);
}

}  // namespace zeltran
#endif  // HWY_ONCE
