// Square root, logarithm and exponential of the software extended type.
//
// The logarithm and the exponential are correctly rounded by Ziv's method:
// each is first computed in fixed point with 128 fraction bits together with a
// bound on its error; when every value within that bound rounds to the same
// extended number, that number is the answer, otherwise the computation runs
// again with 320 and then 576 fraction bits. Neither function has an exact
// result apart from exp(0) = 1 and log(1) = 0, which are handled first, so the
// ambiguity always resolves at some precision; in practice the first one
// decides all but about one call in 2^50.
#include "platform/soft_extended.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>

namespace zeltran {

namespace {

using u128 = Uint128;

// A signed fixed-point number of N 64-bit words, two's complement, least
// significant word first; the top word is the integer part.
template <int N>
struct Fixed {
  static constexpr int kFractionBits = 64 * (N - 1);
  std::array<std::uint64_t, N> w{};

  bool Negative() const { return (w[N - 1] >> 63) != 0; }
  bool IsZero() const {
    for (std::uint64_t x : w) {
      if (x != 0) return false;
    }
    return true;
  }
};

template <int N>
Fixed<N> operator+(const Fixed<N>& a, const Fixed<N>& b) {
  Fixed<N> r;
  std::uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    const u128 s = u128{a.w[i]} + b.w[i] + carry;
    r.w[i] = static_cast<std::uint64_t>(s);
    carry = static_cast<std::uint64_t>(s >> 64);
  }
  return r;
}

template <int N>
Fixed<N> operator-(const Fixed<N>& a) {
  Fixed<N> r;
  std::uint64_t carry = 1;
  for (int i = 0; i < N; ++i) {
    const u128 s = u128{~a.w[i]} + carry;
    r.w[i] = static_cast<std::uint64_t>(s);
    carry = static_cast<std::uint64_t>(s >> 64);
  }
  return r;
}

template <int N>
Fixed<N> operator-(const Fixed<N>& a, const Fixed<N>& b) {
  return a + -b;
}

template <int N>
Fixed<N> Abs(const Fixed<N>& a) {
  return a.Negative() ? -a : a;
}

template <int N>
Fixed<N> Integer(std::int64_t v) {
  Fixed<N> r;
  r.w[N - 1] = static_cast<std::uint64_t>(v);
  return r;
}

// Product, truncated toward zero. The partial products below the word under
// the last kept one are left out: each could add at most one unit of the last
// word, so the error stays below N x N units (kMultiplyError).
template <int N>
constexpr int kMultiplyError = N* N;

template <int N>
Fixed<N> operator*(const Fixed<N>& a, const Fixed<N>& b) {
  const bool negative = a.Negative() != b.Negative();
  const Fixed<N> x = Abs(a);
  const Fixed<N> y = Abs(b);
  std::array<std::uint64_t, 2 * N> product{};
  for (int i = 0; i < N; ++i) {
    if (x.w[i] == 0) continue;
    std::uint64_t carry = 0;
    for (int j = i >= N - 2 ? 0 : N - 2 - i; j < N; ++j) {
      const u128 t =
          (y.w[j] == 0 ? u128{0} : MultiplyWide(x.w[i], y.w[j])) + product[i + j] + carry;
      product[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    product[i + N] = carry;
  }
  Fixed<N> r;
  for (int i = 0; i < N; ++i) r.w[i] = product[i + N - 1];
  return negative ? -r : r;
}

// Product with a whole number (exact while it fits).
template <int N>
Fixed<N> MultiplyWhole(const Fixed<N>& a, std::int64_t n) {
  const bool negative = a.Negative() != (n < 0);
  const Fixed<N> x = Abs(a);
  const std::uint64_t m =
      n < 0 ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
  Fixed<N> r;
  std::uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    const u128 t = MultiplyWide(x.w[i], m) + carry;
    r.w[i] = static_cast<std::uint64_t>(t);
    carry = static_cast<std::uint64_t>(t >> 64);
  }
  return negative ? -r : r;
}

// Quotient by a small whole number, truncated toward zero: long division
// in 32-bit digits, each step a 64-bit division (the remainder stays below
// d < 2^32), not the far slower one of 128 bits.
template <int N>
Fixed<N> DivideWhole(const Fixed<N>& a, std::uint32_t d) {
  const bool negative = a.Negative();
  const Fixed<N> x = Abs(a);
  Fixed<N> r;
  std::uint64_t rest = 0;
  for (int i = N - 1; i >= 0; --i) {
    const std::uint64_t high = (rest << 32) | (x.w[i] >> 32);
    rest = high % d;
    const std::uint64_t low = (rest << 32) | (x.w[i] & 0xFFFFFFFF);
    rest = low % d;
    r.w[i] = ((high / d) << 32) | (low / d);
  }
  return negative ? -r : r;
}

// 64 bits of the magnitude's raw integer starting at bit `position` (bits
// outside the number read as 0).
template <int N>
std::uint64_t Bits64(const Fixed<N>& x, int position) {
  const auto word = [&](int i) -> std::uint64_t { return i >= 0 && i < N ? x.w[i] : 0; };
  const int index = position >= 0 ? position / 64 : -((-position + 63) / 64);
  const int offset = position - 64 * index;
  if (offset == 0) return word(index);
  return (word(index) >> offset) | (word(index + 1) << (64 - offset));
}

template <int N>
int BitLength(const Fixed<N>& x) {
  for (int i = N - 1; i >= 0; --i) {
    if (x.w[i] != 0) return 64 * i + 64 - __builtin_clzll(x.w[i]);
  }
  return 0;
}

// Adds `value` x 2^position (in raw units) to a number whose bits there are 0.
template <int N>
void PlaceBits(Fixed<N>& x, std::uint64_t value, int position) {
  if (position < 0) {
    if (position <= -64) return;
    value >>= -position;
    position = 0;
  }
  const int index = position / 64;
  const int offset = position % 64;
  if (index < N) x.w[index] |= value << offset;
  if (offset != 0 && index + 1 < N) x.w[index + 1] |= value >> (64 - offset);
}

// A finite extended value, truncated toward zero to the fixed point.
template <int N>
Fixed<N> FromExtended(std::uint64_t significand, int unit_exponent, bool negative) {
  Fixed<N> r;
  PlaceBits(r, significand, unit_exponent + Fixed<N>::kFractionBits);
  return negative ? -r : r;
}

// An approximation with an error bound, ready for rounding: the value lies
// within mag +- error, in units of 2^exp2.
struct Approximation {
  bool negative = false;
  int exp2 = 0;
  u128 mag = 0;
  u128 error = 0;
};

// A non-negative number in units of 2^(scale), with its error in the same
// units, as an approximation whose mag has its top bit at bit 125.
template <int N>
Approximation Normalize(const Fixed<N>& magnitude, int scale, u128 error, bool negative) {
  const int shift = BitLength(magnitude) - 126;
  Approximation a;
  a.negative = negative;
  a.exp2 = scale + shift;
  a.mag = (u128{Bits64(magnitude, shift + 64)} << 64) | Bits64(magnitude, shift);
  if (shift >= 0) {
    a.error = (shift >= 128 ? 0 : error >> shift) + 2;
  } else {
    a.error = (error << -shift) + 2;
  }
  return a;
}

// The correctly rounded value, if the error bound decides it.
bool Decide(const Approximation& a, SoftExtended& result) {
  const u128 low = a.mag - a.error - 1;
  const u128 high = a.mag + a.error + 1;
  const SoftExtended from_below = SoftExtended::Round(a.negative, a.exp2, low, true);
  const SoftExtended from_above = SoftExtended::Round(a.negative, a.exp2, high, true);
  if (from_below.sign_exponent() != from_above.sign_exponent() ||
      from_below.significand() != from_above.significand()) {
    return false;
  }
  result = from_below;
  return true;
}

// e^x for |x| <= 1 without tables: the series for x / 256, squared eight
// times. For building the tables, with a word more than they keep.
template <int N>
Fixed<N> ExpWithoutTables(const Fixed<N>& x) {
  const Fixed<N> scaled = DivideWhole(x, 256);
  const Fixed<N> one = Integer<N>(1);
  Fixed<N> p = one;
  for (int k = Fixed<N>::kFractionBits / 8 + 8; k >= 1; --k) {
    p = one + DivideWhole(scaled * p, static_cast<std::uint32_t>(k));
  }
  for (int i = 0; i < 8; ++i) p = p * p;
  return p;
}

// ln x for x in [1, 2] without tables: Newton's method on e^y = x. Each
// step squares the error and halves it (y + x e^-y - 1 = ln x + err^2/2 +
// ...), so from a double's 2^-52 two steps reach 2^-211, three 2^-423 and
// four 2^-847: one more than the fraction bits need.
template <int N>
Fixed<N> LogWithoutTables(const Fixed<N>& x, double estimate) {
  const SoftExtended start(estimate);
  Fixed<N> y = FromExtended<N>(start.significand(), start.UnitExponent(), false);
  constexpr int kSteps = Fixed<N>::kFractionBits <= 192   ? 3
                         : Fixed<N>::kFractionBits <= 384 ? 4
                                                          : 5;
  for (int i = 0; i < kSteps; ++i) y = y + x * ExpWithoutTables(-y) - Integer<N>(1);
  return y;
}

template <int N>
Fixed<N> Narrow(const Fixed<N + 1>& x) {
  Fixed<N> r;
  for (int i = 0; i < N; ++i) r.w[i] = x.w[i + 1];
  return r;
}

// ln 2 = 2 atanh(1/3) = sum of 2 / ((2k + 1) 3^(2k + 1)).
template <int N>
Fixed<N> Ln2() {
  Fixed<N> sum;
  Fixed<N> power = DivideWhole(Integer<N>(2), 3);
  for (std::uint32_t k = 1; !power.IsZero(); k += 2) {
    sum = sum + DivideWhole(power, k);
    power = DivideWhole(power, 9);
  }
  return sum;
}

// The log table's factors for a table of 2^bits entries: r_i near
// 1 / (1 + (i + 1/2) / 2^bits), with 20 fraction bits, so that m r_i - 1 is
// exact and small for m in [1 + i/2^bits, 1 + (i+1)/2^bits). r_0 is 1.
constexpr int kLogFactorBits = 20;
constexpr std::uint32_t LogFactor(int i, int bits) {
  if (i == 0) return 1u << kLogFactorBits;
  const double center = 1 + (i + 0.5) / (1 << bits);
  return static_cast<std::uint32_t>((1u << kLogFactorBits) / center + 0.5);
}

// What one precision needs: ln 2 and ln 2 / 2^b, 2^(j/2^b), -ln r_i, and the
// series' coefficients. The first precision, which decides nearly every
// call, has large tables and so short series.
template <int N>
struct Tables {
  static constexpr int kFractionBits = Fixed<N>::kFractionBits;
  static constexpr int kExpTableBits = N <= 3 ? 10 : 6;
  static constexpr int kExpTableSize = 1 << kExpTableBits;
  static constexpr int kLogTableBits = N <= 3 ? 11 : 8;
  static constexpr int kLogTableSize = 1 << kLogTableBits;
  // Terms of the exponential's series for |r| < 2^-(b + 1.4) (the table's
  // step over 2 ln 2, and a margin), of the logarithm's for |t| < 2^-b.
  static constexpr int kExpTerms = kFractionBits / (kExpTableBits + 2) + 1;
  static constexpr int kLogTerms = kFractionBits / kLogTableBits + 1;

  Fixed<N> ln2;
  Fixed<N> ln2_step;
  std::array<Fixed<N>, kExpTableSize> powers_of_two{};
  std::array<Fixed<N>, kLogTableSize> minus_log_factor{};
  std::array<std::uint32_t, kLogTableSize> log_factor{};
  std::array<Fixed<N>, kExpTerms + 1> inverse_factorial{};
  std::array<Fixed<N>, kLogTerms + 1> log_coefficient{};

  Tables() {
    const Fixed<N + 1> wide_ln2 = Ln2<N + 1>();
    ln2 = Narrow<N>(wide_ln2);
    ln2_step = Narrow<N>(DivideWhole(wide_ln2, kExpTableSize));
    for (int j = 0; j < kExpTableSize; ++j) {
      powers_of_two[j] =
          Narrow<N>(ExpWithoutTables(DivideWhole(MultiplyWhole(wide_ln2, j), kExpTableSize)));
    }
    for (int i = 0; i < kLogTableSize; ++i) {
      const std::uint32_t factor = LogFactor(i, kLogTableBits);
      log_factor[i] = factor;
      const Fixed<N + 1> reciprocal =
          DivideWhole(Integer<N + 1>(std::int64_t{1} << kLogFactorBits), factor);
      minus_log_factor[i] = i == 0
                                ? Fixed<N>{}
                                : Narrow<N>(LogWithoutTables(
                                      reciprocal, std::log(double(1u << kLogFactorBits) / factor)));
    }
    Fixed<N> f = Integer<N>(1);
    for (int k = 0; k <= kExpTerms; ++k) {
      if (k > 0) f = DivideWhole(f, static_cast<std::uint32_t>(k));
      inverse_factorial[k] = f;
    }
    for (int k = 1; k <= kLogTerms; ++k) {
      const Fixed<N> c = DivideWhole(Integer<N>(1), static_cast<std::uint32_t>(k));
      log_coefficient[k] = k % 2 == 1 ? c : -c;
    }
  }

  static const Tables& Get() {
    static const Tables tables;
    return tables;
  }
};

// ln(1 + t) / t = 1 - t/2 + t^2/3 - ...
template <int N>
Fixed<N> LogSeriesOverT(const Tables<N>& tables, const Fixed<N>& t) {
  Fixed<N> p = tables.log_coefficient[Tables<N>::kLogTerms];
  for (int k = Tables<N>::kLogTerms - 1; k >= 1; --k) p = p * t + tables.log_coefficient[k];
  return p;
}

// e^y for a finite y with 2^-66 <= |y| and -11400 <= y <= 11357.
template <int N>
constexpr double kTableStepsPerUnit = Tables<N>::kExpTableSize / 0.6931471805599453;

template <int N>
Approximation ExpApproximation(const SoftExtended& y, std::uint64_t significand, int unit) {
  const Tables<N>& tables = Tables<N>::Get();
  const Fixed<N> x = FromExtended<N>(significand, unit, y.Negative());
  const auto n =
      static_cast<std::int64_t>(std::nearbyint(static_cast<double>(y) * kTableStepsPerUnit<N>));
  const Fixed<N> r = x - MultiplyWhole(tables.ln2_step, n);
  const std::int64_t j = n & (Tables<N>::kExpTableSize - 1);
  const std::int64_t k = (n - j) / Tables<N>::kExpTableSize;
  Fixed<N> p = tables.inverse_factorial[Tables<N>::kExpTerms];
  for (int i = Tables<N>::kExpTerms - 1; i >= 0; --i) p = p * r + tables.inverse_factorial[i];
  const Fixed<N> m = tables.powers_of_two[j] * p;
  const u128 error =
      4 * (static_cast<u128>(std::llabs(n)) + (kMultiplyError<N> + 1) * (Tables<N>::kExpTerms + 8));
  return Normalize(m, static_cast<int>(k) - Fixed<N>::kFractionBits, error, false);
}

// ln x for a finite x > 0, x != 1, given as significand (top bit set) x
// 2^(exponent - 63).
template <int N>
Approximation LogApproximation(std::uint64_t significand, int exponent) {
  const Tables<N>& tables = Tables<N>::Get();
  constexpr int kF = Fixed<N>::kFractionBits;
  constexpr int kTableBits = Tables<N>::kLogTableBits;
  const int i = static_cast<int>((significand >> (63 - kTableBits)) & ((1 << kTableBits) - 1));
  const u128 series_error = (kMultiplyError<N> + 1) * (Tables<N>::kLogTerms + 4);
  // Near 1, ln x = t (ln(1+t)/t) with t exact, as a product of t's
  // significand, so that the result keeps its relative precision.
  const bool just_above_one = exponent == 0 && i == 0;
  const bool just_below_one = exponent == -1 && i == (1 << kTableBits) - 1;
  if (just_above_one || just_below_one) {
    const std::uint64_t t_significand =
        just_above_one ? significand - SoftExtended::kIntegerBit : 0 - significand;
    const int t_unit = just_above_one ? -63 : -64;
    const Fixed<N> t = FromExtended<N>(t_significand, t_unit, just_below_one);
    const Fixed<N> p = LogSeriesOverT(tables, t);  // close to 1, positive
    Fixed<N + 1> product;
    std::uint64_t carry = 0;
    for (int w = 0; w < N; ++w) {
      const u128 s = MultiplyWide(p.w[w], t_significand) + carry;
      product.w[w] = static_cast<std::uint64_t>(s);
      carry = static_cast<std::uint64_t>(s >> 64);
    }
    product.w[N] = carry;
    // p's error of series_error units is relatively below series_error x
    // 2^-(kF - 1); in units of a 126-bit mag that is below series_error x
    // 2^(126 - kF + 1).
    Approximation a = Normalize(product, t_unit - kF, 0, just_below_one);
    a.error = (kF - 127 >= 128 ? 0 : series_error >> (kF - 127)) + 4;
    return a;
  }
  const std::uint32_t factor = tables.log_factor[i];
  // m r_i - 1, with m = significand / 2^63 and r_i = factor / 2^20: exact.
  const u128 scaled = MultiplyWide(significand, factor);
  constexpr int kScale = 63 + kLogFactorBits;
  Fixed<N> mr;
  PlaceBits(mr, static_cast<std::uint64_t>(scaled), kF - kScale);
  PlaceBits(mr, static_cast<std::uint64_t>(scaled >> 64), kF - kScale + 64);
  const Fixed<N> t = mr - Integer<N>(1);
  const Fixed<N> sum = MultiplyWhole(tables.ln2, exponent) + tables.minus_log_factor[i] +
                       t * LogSeriesOverT(tables, t);
  const u128 error = static_cast<u128>(std::abs(exponent)) + series_error + 4;
  return Normalize(Abs(sum), -kF, error, sum.Negative());
}

// The first step: e^y and ln x to about 2^-85 of the result, for the
// arguments that the program's field gives (every y that keeps e^y normal,
// every x away from 1). The argument is reduced exactly, or to within
// 2^-103, in 128-bit fixed point with the first precision's tables; the
// leading terms of the series are added in that fixed point, the small rest
// of them in doubles. The error bound of each is proven below, term by term,
// and the rounding test takes the step's answer only where every value
// within the bound rounds alike: the result is then the correctly rounded
// one, as from the later precisions, which take over where the test leaves
// the rounding open (about one call in 2^20 of the field's, far fewer for
// most arguments).
//
// Notation: fixed point with 128 fraction bits is written "in U" (U =
// 2^-128). Each double operation is correctly rounded, a relative error of
// at most 2^-53 (written d below; any contraction into a fused operation only
// leaves out roundings). The tables are Tables<3>'s, the 128 fraction bits of
// a 4-word computation truncated: each entry under the exact value by less
// than 1.0001 U (the 4-word computation's own error is below 2^-170); the
// tests hold every entry against MPFR.

[[gnu::always_inline]] inline std::uint64_t High(u128 x) {
  return static_cast<std::uint64_t>(x >> 64);
}
[[gnu::always_inline]] inline std::uint64_t Low(u128 x) { return static_cast<std::uint64_t>(x); }

// The fraction of a table entry of Tables<3> (its whole part is 0 or 1).
[[gnu::always_inline]] inline u128 FractionOf(const Fixed<3>& x) {
  return (u128{x.w[1]} << 64) | x.w[0];
}

// x << shift for 0 <= shift < 128, in 64-bit operations: WebAssembly has no
// 128-bit shifts.
[[gnu::always_inline]] inline u128 ShiftLeft(u128 x, int shift) {
  const std::uint64_t high = High(x);
  const std::uint64_t low = Low(x);
  if (shift == 0) return x;
  if (shift >= 64) return u128{low << (shift - 64)} << 64;
  return (u128{(high << shift) | (low >> (64 - shift))} << 64) | (low << shift);
}

[[gnu::always_inline]] inline int LeadingZeros(u128 x) {
  const std::uint64_t high = High(x);
  return high != 0 ? __builtin_clzll(high) : 64 + __builtin_clzll(Low(x));
}

// The square of a = (a_high, a_low) in U, for a < 2^117, in U: the partial
// product a_low^2 is left out and the middle one truncated, so the result is
// under a^2 by less than 2 U.
[[gnu::always_inline]] inline u128 SquareInU(std::uint64_t a_high, std::uint64_t a_low) {
  return MultiplyWide(a_high, a_high) + (MultiplyWide(a_high, a_low) >> 63);
}

// A non-negative double below 2^64 / 2^shift, times 2^shift, truncated to a
// whole number (less than 1 under), in U shifted by `to_u`.
[[gnu::always_inline]] inline u128 TailInU(double tail, double scale, int to_u) {
  return u128{static_cast<std::uint64_t>(tail * scale)} << to_u;
}

// A normalized first step, its error given in units of the unnormalized mag.
[[gnu::always_inline]] inline FirstStep Normalized(bool negative, u128 mag, int exp2,
                                                   std::uint64_t error) {
  const int shift = LeadingZeros(mag);
  FirstStep step;
  step.negative = negative;
  step.mag = ShiftLeft(mag, shift);
  step.exp2 = exp2 - shift;
  step.error = ShiftLeft(error, shift);
  return step;
}

// The correctly rounded result, where the first step decides it: all of
// [mag - error, mag + error] lies on one side of the midpoint between two
// neighbours of the 64-bit grid. An error below 2^62 keeps that true also
// where the interval crosses a power of two (the grid there is finer below,
// but its midpoints stay more than 2^62 away). Only normal results.
[[gnu::always_inline]] inline bool DecideFirstStep(const FirstStep& step, SoftExtended& result) {
  std::uint64_t kept = High(step.mag);
  const std::uint64_t rest = Low(step.mag);
  const std::uint64_t error = Low(step.error);
  constexpr std::uint64_t kHalf = SoftExtended::kIntegerBit;
  if (High(step.error) != 0 || error >= kHalf / 2) return false;
  if (rest >= kHalf ? rest - kHalf <= error : kHalf - rest <= error) return false;
  int biased = step.exp2 + 64 + 63 + SoftExtended::kBias;
  if (rest > kHalf && ++kept == 0) {
    kept = SoftExtended::kIntegerBit;
    ++biased;
  }
  if (biased < 1 || biased >= SoftExtended::kMaxExponent) return false;
  result = SoftExtended::FromBits(static_cast<std::uint16_t>((step.negative ? 0x8000 : 0) | biased),
                                  kept);
  return true;
}

std::atomic<std::uint64_t> log_fallbacks{0};
std::atomic<std::uint64_t> exp_fallbacks{0};

// e^y = 2^k 2^(j/1024) e^r, with n = 1024 k + j the nearest whole number to
// y 1024 / ln 2 (from a double estimate) and r = y - n C, C the table's
// ln 2 / 1024. Then e^r = 1 + (cosh a - 1) +- sinh a with a = |r|: a^2 / 2
// and a in U, the rest in doubles.
//
// The error bound, in units of 2^-126 of the mantissa M = e^y / 2^k (in
// [0.9996, 2.0008)):
// - the reduction: C lies under ln 2 / 1024 by less than 1.0001 U, so r
//   carries |n| < 2^24 U of error (and 1/2 U where y has bits below U):
//   a relative error of the result below 2^-103.9, 2^23.2 units;
// - |r| <= (1/2 + 2^-27) ln 2 / 1024 < 2^-11.52 (the estimate of n is off
//   by less than 2^-27); checked, a < 2^-11.5;
// - a^2 / 2 under by less than 1.5 U; a's double a_d within 1.001 d of a
//   where a >= 2^-53 (its high word, at least 2^11, converts exactly, the
//   low one's rounding is below 2^-11 d of a, the sum rounds once); below
//   2^-53, within 2.001 d, but the tails are then under 2^-150 and their
//   errors far inside the bounds that follow;
// - a^4/24 + a^6/720 (< 2^-50.58) within 12 d (a_d to the fourth 4.004 d,
//   the square's rounding twice, two products, 1/24 and its sum: 10.004 d):
//   2^-99.99; then truncated in 2^-100; the series' rest below a^8/40320 <
//   2^-107.3: in all < 2^29.1 U;
// - a^3/6 + a^5/120 + a^7/5040 (< 2^-37.08) within 8.1 d (a_d cubed 3.003 d,
//   its square's rounding, two products, 1/6 and its sum): 2^-87.07; then
//   truncated in 2^-90; the rest below a^9/9! < 2^-122: in all < 2^41.1 U;
// - e^r - 1 to within 2^41.1 U, times T (< 2) and its fraction product's
//   3 U, a quarter in units of 2^-126: < 2^40.1; the table's error, the two
//   truncating shifts and the reduction's 2^23.2: < 2^40.2 units in all.
// The rounding test takes 2^41, a relative 2^-85.
[[gnu::always_inline]] inline bool FirstStepOfExp(SoftExtended y, FirstStep& step) {
  if (!y.IsNormal()) return false;
  const std::uint64_t m = y.significand();
  const int unit = y.UnitExponent();
  // 2^-66 <= |y| < 11355 (e^-11355 is still normal).
  if (unit + 63 < -66 || unit + 63 > 13) return false;
  if (unit + 63 == 13 && m >= 0xB16C000000000000) return false;
  const Tables<3>& tables = Tables<3>::Get();
  const bool negative = y.Negative();
  // y's bits below 1 in U, two's complement: y's whole part drops out, since
  // r is found modulo 1 and is far below 1/2.
  const int shift = unit + 128;  // -1 to 78
  u128 y_in_u = 0;
  if (shift < 0) {
    y_in_u = m >> 1;
  } else if (shift < 64) {
    y_in_u = (u128{shift == 0 ? 0 : m >> (64 - shift)} << 64) | (m << shift);
  } else {
    y_in_u = u128{m << (shift - 64)} << 64;
  }
  if (negative) y_in_u = -y_in_u;
  // (m / 2^11) 2^(unit + 11) is y truncated to 53 bits, exactly a double;
  // 1.5 x 2^52 added and taken away rounds to a whole number.
  const double estimate =
      static_cast<double>(static_cast<std::int64_t>(m >> 11)) *
      __builtin_bit_cast(double, static_cast<std::uint64_t>(unit + 11 + 1023) << 52) *
      (negative ? -kTableStepsPerUnit<3> : kTableStepsPerUnit<3>);
  const auto n = static_cast<std::int64_t>((estimate + 0x1.8p52) - 0x1.8p52);
  const std::uint64_t n_abs = static_cast<std::uint64_t>(n < 0 ? -n : n);
  const u128 c = FractionOf(tables.ln2_step);
  u128 nc = MultiplyWide(Low(c), n_abs) + (u128{High(c) * n_abs} << 64);
  if (n < 0) nc = -nc;
  const u128 r = y_in_u - nc;
  const bool r_negative = (r >> 127) != 0;
  const u128 a = r_negative ? -r : r;
  if (High(a) >= 0x16A09E667F3BCC) return false;  // a < 2^-11.5
  const double a_d =
      static_cast<double>(High(a)) * 0x1p-64 + static_cast<double>(Low(a)) * 0x1p-128;
  const double s = a_d * a_d;
  const double even_tail = s * s * (1.0 / 24 + s * (1.0 / 720));
  const double odd_tail = a_d * s * (1.0 / 6 + s * (1.0 / 120 + s * (1.0 / 5040)));
  const u128 even = (SquareInU(High(a), Low(a)) >> 1) + TailInU(even_tail, 0x1p100, 28);
  const u128 odd = a + TailInU(odd_tail, 0x1p90, 38);
  // f = e^r - 1, two's complement; then M = T + T f = 1 + T_f + f + T_f f.
  const u128 f = r_negative ? even - odd : even + odd;
  const bool f_negative = (f >> 127) != 0;
  const u128 f_abs = f_negative ? -f : f;
  const std::int64_t j = n & (Tables<3>::kExpTableSize - 1);
  const std::int64_t k = (n - j) / Tables<3>::kExpTableSize;
  const u128 t_f = FractionOf(tables.powers_of_two[static_cast<std::size_t>(j)]);
  const u128 tf = MultiplyWide(High(t_f), High(f_abs)) +
                  (MultiplyWide(High(t_f), Low(f_abs)) >> 64) +
                  (MultiplyWide(Low(t_f), High(f_abs)) >> 64);
  const u128 g = f + (f_negative ? -tf : tf);
  const u128 g_quarter = (g >> 2) | (u128{(g >> 127) != 0 ? 3u : 0u} << 126);
  const u128 mantissa = (u128{1} << 126) + (t_f >> 2) + g_quarter;
  step = Normalized(false, mantissa, static_cast<int>(k) - 126, std::uint64_t{1} << 41);
  return true;
}

// ln x = e ln 2 + ln(1/r_i) + ln(1 + t), x = m 2^e with m in [1, 2), r_i =
// F_i / 2^20 the log table's factor for m's first 11 fraction bits and t =
// m r_i - 1, exact and below 2^-11 in magnitude (checked). With a = |t|:
// ln(1 + t) = +-(a + a^3/3 + a^5/5 + a^7/7) - (a^2/2 + a^4/4 + a^6/6 + a^8/8)
// + R, |R| < a^9/9 / (1 - a) < 2^-102.1; a and a^2 / 2 in U, the rest in
// doubles.
//
// The error bound, in U:
// - R: < 2^25.9 U; a^2 / 2 under by less than 1.5 U; a's double within 2 d
//   of a (two roundings);
// - a^4/4 + a^6/6 + a^8/8 (< 2^-45.99) within 13 d (a_d to the fourth 8 d,
//   the square's rounding twice, two products and the sum): 2^-95.29,
//   truncated in 2^-100: < 2^32.8 U;
// - a^3/3 + a^5/5 + a^7/7 (< 2^-34.58) within 11 d (a_d cubed 6 d, its
//   square's rounding, two products, 1/3 and its sum): 2^-84.12, truncated
//   in 2^-96: < 2^43.9 U;
// - ln 2 and ln(1/r_i) under by less than 1.0001 U each, ln 2 times
//   |e| <= 16446: < 2^14.01 U; three truncations to 2^-113, each < 2^15 U.
// In all less than 2^43.9 U = 2^28.9 units of 2^-113; the rounding test
// takes 2^30. The result is at least 2^-11 in magnitude.
[[gnu::always_inline]] inline bool FirstStepOfLog(SoftExtended x, FirstStep& step) {
  if (x.Negative() || x.IsNaN() || x.IsInfinite() || x.significand() == 0) return false;
  std::uint64_t m = x.significand();
  int unit = x.UnitExponent();
  const int zeros = __builtin_clzll(m);
  m <<= zeros;
  unit -= zeros;
  const int e = unit + 63;
  constexpr int kTableBits = Tables<3>::kLogTableBits;
  const int i = static_cast<int>((m >> (63 - kTableBits)) & ((1 << kTableBits) - 1));
  if ((e == 0 && i == 0) || (e == -1 && i == (1 << kTableBits) - 1)) return false;
  const Tables<3>& tables = Tables<3>::Get();
  // m r_i in units of 2^-83, and a = |t| in U: exact.
  const u128 product = MultiplyWide(m, tables.log_factor[static_cast<std::size_t>(i)]);
  constexpr u128 kOne = u128{1} << 83;
  const bool t_negative = product < kOne;
  const u128 t_scaled = t_negative ? kOne - product : product - kOne;
  if (High(t_scaled) >= 256) return false;  // |t| < 2^-11
  const u128 a = t_scaled << 45;
  const double a_d =
      static_cast<double>(High(t_scaled)) * 0x1p-19 + static_cast<double>(Low(t_scaled)) * 0x1p-83;
  const double u = a_d * a_d;
  const double even_tail = u * u * (0.25 + u * (1.0 / 6 + u * 0.125));
  const double odd_tail = a_d * u * (1.0 / 3 + u * (0.2 + u * (1.0 / 7)));
  const u128 even = (SquareInU(High(a), Low(a)) >> 1) + TailInU(even_tail, 0x1p100, 28);
  const u128 odd = a + TailInU(odd_tail, 0x1p96, 32);
  const u128 log1p = (t_negative ? -odd : odd) - even;  // two's complement
  // The sum in units of 2^-113, two's complement: |ln x| < 11400 < 2^13.5.
  const std::uint64_t e_abs = static_cast<std::uint64_t>(e < 0 ? -e : e);
  const u128 ln2 = FractionOf(tables.ln2);
  const u128 low_product = MultiplyWide(Low(ln2), e_abs);
  const u128 high_product = MultiplyWide(High(ln2), e_abs) + (low_product >> 64);
  const u128 e_term = (high_product << 49) | (Low(low_product) >> 15);
  const u128 log1p_scaled = (log1p >> 15) | (u128{(log1p >> 127) != 0 ? 0x7FFFu : 0u} << 113);
  const u128 sum = (e < 0 ? -e_term : e_term) +
                   (FractionOf(tables.minus_log_factor[static_cast<std::size_t>(i)]) >> 15) +
                   log1p_scaled;
  const bool negative = (sum >> 127) != 0;
  step = Normalized(negative, negative ? -sum : sum, -113, std::uint64_t{1} << 30);
  return true;
}

}  // namespace

bool ExpFirstStep(SoftExtended y, FirstStep& step) { return FirstStepOfExp(y, step); }

bool LogFirstStep(SoftExtended x, FirstStep& step) { return FirstStepOfLog(x, step); }

Uint128 FirstStepTableEntry(FirstStepTable table, int i) {
  const Tables<3>& tables = Tables<3>::Get();
  const auto index = static_cast<std::size_t>(i);
  switch (table) {
    case FirstStepTable::kPowersOfTwo:
      return FractionOf(tables.powers_of_two.at(index));
    case FirstStepTable::kMinusLogFactors:
      return FractionOf(tables.minus_log_factor.at(index));
    case FirstStepTable::kLogFactors:
      return tables.log_factor.at(index);
    case FirstStepTable::kLn2:
      return FractionOf(tables.ln2);
    case FirstStepTable::kLn2Step:
      return FractionOf(tables.ln2_step);
  }
  return 0;
}

FirstStepFallbacks CountFirstStepFallbacks() {
  return {log_fallbacks.load(std::memory_order_relaxed),
          exp_fallbacks.load(std::memory_order_relaxed)};
}

SoftExtended Sqrt(SoftExtended x) {
  if (x.IsNaN()) return SoftExtended::QuietNaN(x);
  if (x.significand_ == 0) return x;  // +-0
  if (x.Negative()) return SoftExtended::DefaultNaN();
  if (x.IsInfinite()) return x;
  std::uint64_t m = x.significand_;
  int e = x.UnitExponent();
  while ((m & SoftExtended::kIntegerBit) == 0) {
    m <<= 1;
    --e;
  }
  // An even exponent and a radicand of 127 or 128 bits: a 64-bit root.
  const int shift = (e % 2 == 0) ? 64 : 63;
  const u128 radicand = u128{m} << shift;
  const int root_exponent = (e - shift) / 2;
  // Newton's method from above converges to the floor of the root.
  u128 q = static_cast<u128>(std::sqrt(static_cast<double>(radicand))) + (u128{1} << 12);
  if (q > ~std::uint64_t{0}) q = ~std::uint64_t{0};
  for (;;) {
    const u128 next = (q + radicand / q) / 2;
    if (next >= q) break;
    q = next;
  }
  while (q * q > radicand) --q;
  while (q < ~std::uint64_t{0} && (q + 1) * (q + 1) <= radicand) ++q;
  const u128 rest = radicand - q * q;
  // The root lies above q + 1/2 exactly when rest > q; it is never q + 1/2.
  const bool half = rest > q;
  return SoftExtended::Round(false, root_exponent - 1, (q << 1) | (half ? 1 : 0), rest != 0);
}

// With `words` 0, the precisions of 3, 6 and 10 words in turn, each taken
// where its error bound decides the rounding (Exp and Log come here when the
// first step leaves it open, or does not apply); otherwise that one
// precision, its value rounded without a look at its error bound.
SoftExtended ExpAtPrecision(SoftExtended y, int words) {
  if (y.IsNaN()) return SoftExtended::QuietNaN(y);
  if (y.IsInfinite()) return y.Negative() ? SoftExtended::Zero(false) : y;
  if (y.significand_ == 0) return SoftExtended(1);
  std::uint64_t m = y.significand_;
  int unit = y.UnitExponent();
  while ((m & SoftExtended::kIntegerBit) == 0) {
    m <<= 1;
    --unit;
  }
  // Below 2^-66 in magnitude, e^y lies within a quarter unit of 1.
  if (unit + 63 < -66) return SoftExtended(1);
  if (y > SoftExtended(11357)) return SoftExtended::Infinity(false);
  if (y < SoftExtended(-11400)) return SoftExtended::Zero(false);
  SoftExtended result;
  const auto at = [&](const Approximation& a) {
    return SoftExtended::Round(false, a.exp2, a.mag, true);
  };
  if (words == 3) return at(ExpApproximation<3>(y, m, unit));
  if (words == 6) return at(ExpApproximation<6>(y, m, unit));
  if (words == 10) return at(ExpApproximation<10>(y, m, unit));
  if (Decide(ExpApproximation<3>(y, m, unit), result)) return result;
  if (Decide(ExpApproximation<6>(y, m, unit), result)) return result;
  return at(ExpApproximation<10>(y, m, unit));
}

SoftExtended Exp(SoftExtended y) {
  FirstStep step;
  SoftExtended result;
  if (FirstStepOfExp(y, step)) {
    if (DecideFirstStep(step, result)) return result;
    exp_fallbacks.fetch_add(1, std::memory_order_relaxed);
  }
  return ExpAtPrecision(y, 0);
}

SoftExtended LogAtPrecision(SoftExtended x, int words) {
  if (x.IsNaN()) return SoftExtended::QuietNaN(x);
  if (x.significand_ == 0) return SoftExtended::Infinity(true);
  if (x.Negative()) return SoftExtended::DefaultNaN();
  if (x.IsInfinite()) return x;
  if (x == SoftExtended(1)) return SoftExtended(0);
  std::uint64_t m = x.significand_;
  int unit = x.UnitExponent();
  while ((m & SoftExtended::kIntegerBit) == 0) {
    m <<= 1;
    --unit;
  }
  const int exponent = unit + 63;
  SoftExtended result;
  const auto at = [](const Approximation& a) {
    return SoftExtended::Round(a.negative, a.exp2, a.mag, true);
  };
  if (words == 3) return at(LogApproximation<3>(m, exponent));
  if (words == 6) return at(LogApproximation<6>(m, exponent));
  if (words == 10) return at(LogApproximation<10>(m, exponent));
  if (Decide(LogApproximation<3>(m, exponent), result)) return result;
  if (Decide(LogApproximation<6>(m, exponent), result)) return result;
  return at(LogApproximation<10>(m, exponent));
}

SoftExtended Log(SoftExtended x) {
  FirstStep step;
  SoftExtended result;
  if (FirstStepOfLog(x, step)) {
    if (DecideFirstStep(step, result)) return result;
    log_fallbacks.fetch_add(1, std::memory_order_relaxed);
  }
  return LogAtPrecision(x, 0);
}

}  // namespace zeltran
