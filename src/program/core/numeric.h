// Numbers as the program computes them. Reals are stored as doubles; within
// an expression they carry extended precision (core/extended.h: a 64-bit
// significand, round to nearest even), and are rounded to double only where a
// value is stored or passed.
#pragma once

#include <cstdint>

#include "platform/extended.h"

// The extended value nearest to 0.0001, below which Power gives 0.
inline constexpr Extended kPowerThreshold = 0.0001L;

// e raised to (ln a) x b in extended precision, rounded once to double; 0 when
// a lies below the extended value nearest to 0.0001 (so for 0 and negatives).
// Inline: the drawing calls it for every pixel.
inline double Power(double a, double b) {
  if (static_cast<Extended>(a) < kPowerThreshold) return 0.0;
  return static_cast<double>(
      ExpExtended(LogExtended(static_cast<Extended>(a)) * static_cast<Extended>(b)));
}

// Truncation toward zero to a 32-bit signed integer.
inline std::int32_t TruncateToInt32(Extended x) { return TruncExtendedToInt32(x); }

// Nearest 32-bit signed integer, an exact half to the even neighbour.
inline std::int32_t RoundToInt32(Extended x) {
  return static_cast<std::int32_t>(RoundExtendedToInt64(x));
}

// x minus x truncated toward zero: carries the sign of x.
inline Extended FractionalPart(Extended x) { return x - TruncExtended(x); }
