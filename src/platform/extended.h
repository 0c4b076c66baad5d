// The program's extended precision: the x87's 80-bit format, 64-bit
// significand, rounding to nearest with ties to even. Natively that is the
// x87's own long double; where long double is something else (WebAssembly's
// is a 128-bit quad computed in software), it is SoftExtended, the same format
// and roundings in software. The helpers below are all the program needs
// beyond the four operations and comparisons.
#pragma once

#include <cfloat>
#include <cstdint>

#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(ZELTRAN_SOFT_EXTENDED)
#define ZELTRAN_X87_EXTENDED 1
#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit extended format");

using Extended = long double;

inline Extended LogExtended(Extended x) { return __builtin_logl(x); }
inline Extended ExpExtended(Extended x) { return __builtin_expl(x); }
inline Extended TruncExtended(Extended x) { return __builtin_truncl(x); }
// Nearest whole number, halves to even (the default rounding mode).
inline std::int64_t RoundExtendedToInt64(Extended x) { return __builtin_llrintl(x); }
inline std::int32_t TruncExtendedToInt32(Extended x) { return static_cast<std::int32_t>(x); }

#else
#include "platform/soft_extended.h"

using Extended = zeltran::SoftExtended;

inline Extended LogExtended(Extended x) { return zeltran::Log(x); }
inline Extended ExpExtended(Extended x) { return zeltran::Exp(x); }
inline Extended TruncExtended(Extended x) { return x.Truncated(); }
inline std::int64_t RoundExtendedToInt64(Extended x) { return x.RoundedToEven().ToInt64(); }
inline std::int32_t TruncExtendedToInt32(Extended x) {
  return static_cast<std::int32_t>(x.Truncated().ToInt64());
}
#endif
