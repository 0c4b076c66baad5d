// Numbers as the program computes them. Reals are stored as doubles; within
// an expression they carry the x87's extended precision (long double, a 64-bit
// significand, round to nearest even), and are rounded to double only where a
// value is stored or passed.
#pragma once

#include <cstdint>
#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit extended format");

using Extended = long double;

// e raised to (ln a) x b in extended precision, rounded once to double; 0 when
// a lies below the extended value nearest to 0.0001 (so for 0 and negatives).
// Inline: the drawing calls it for every pixel.
inline double Power(double a, double b) {
  if (static_cast<Extended>(a) < 0.0001L) return 0.0;
  return static_cast<double>(
      __builtin_expl(__builtin_logl(static_cast<Extended>(a)) * static_cast<Extended>(b)));
}

// Truncation toward zero to a 32-bit signed integer.
inline std::int32_t TruncateToInt32(Extended x) { return static_cast<std::int32_t>(x); }

// Nearest 32-bit signed integer, an exact half to the even neighbour (the
// default rounding mode).
inline std::int32_t RoundToInt32(Extended x) {
  return static_cast<std::int32_t>(__builtin_llrintl(x));
}

// x minus x truncated toward zero: carries the sign of x.
inline Extended FractionalPart(Extended x) { return x - __builtin_truncl(x); }
