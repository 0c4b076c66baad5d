// The software extended type against the x87 itself: the four operations,
// the square root and the conversions give the same bits for random and edge
// values; the logarithm and the exponential against MPFR's correctly rounded
// results at the x87's precision and exponent range.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/soft_extended.h"
#include "program/core/numeric.h"

namespace {

using zeltran::SoftExtended;

struct X87Bits {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};

X87Bits BitsOf(long double x) {
  X87Bits bits{};
  std::memcpy(&bits.significand, &x, 8);
  std::memcpy(&bits.sign_exponent, reinterpret_cast<const char*>(&x) + 8, 2);
  return bits;
}

long double FromBits(std::uint16_t sign_exponent, std::uint64_t significand) {
  long double x = 0;
  std::memcpy(&x, &significand, 8);
  std::memcpy(reinterpret_cast<char*>(&x) + 8, &sign_exponent, 2);
  return x;
}

SoftExtended Soft(long double x) { return SoftExtended(x); }

// Same bits, or both NaN (the x87's NaN payloads are not the program's concern).
::testing::AssertionResult SameAs(const SoftExtended& soft, long double x87) {
  const X87Bits bits = BitsOf(x87);
  if (std::isnan(x87) && soft.IsNaN()) return ::testing::AssertionSuccess();
  if (bits.significand == soft.significand() && bits.sign_exponent == soft.sign_exponent()) {
    return ::testing::AssertionSuccess();
  }
  char expected[64];
  char got[64];
  std::snprintf(expected, sizeof expected, "%04x:%016llx", bits.sign_exponent,
                static_cast<unsigned long long>(bits.significand));
  std::snprintf(got, sizeof got, "%04x:%016llx", soft.sign_exponent(),
                static_cast<unsigned long long>(soft.significand()));
  return ::testing::AssertionFailure() << "x87 " << expected << ", soft " << got;
}

// Values the x87's arithmetic produces: normal numbers over the whole range,
// subnormals, zeros, infinities, and significands of long runs of ones or
// zeros, where rounding carries and ties live.
class Values {
 public:
  explicit Values(std::uint64_t seed) : random_(seed) {}

  long double Next(int exponent_low = 1, int exponent_high = 0x7FFE) {
    const int kind = Uniform(0, 99);
    const std::uint16_t sign = Uniform(0, 1) ? 0x8000 : 0;
    if (kind < 2) return FromBits(sign, 0);
    if (kind < 3) return FromBits(sign | 0x7FFF, std::uint64_t{1} << 63);
    if (kind < 7) return FromBits(sign, Significand() >> Uniform(1, 63));  // subnormal
    const auto exponent = static_cast<std::uint16_t>(Uniform(exponent_low, exponent_high));
    return FromBits(sign | exponent, Significand() | std::uint64_t{1} << 63);
  }
  // A value near `x`: its exponent moved by up to `spread`.
  long double Near(long double x, int spread) {
    const int exponent = BitsOf(x).sign_exponent & 0x7FFF;
    return Next(std::max(1, exponent - spread), std::min(0x7FFE, exponent + spread));
  }
  std::uint64_t Significand() {
    switch (Uniform(0, 3)) {
      case 0:  // a run of ones or zeros below a random head
        return Uniform(0, 1) ? random_() | ((std::uint64_t{1} << Uniform(0, 63)) - 1)
                             : random_() & ~((std::uint64_t{1} << Uniform(0, 63)) - 1);
      case 1:  // few bits: exact and tie cases
        return random_() & (~std::uint64_t{0} << Uniform(40, 63));
      default:
        return random_();
    }
  }
  long double Fraction() { return std::uniform_real_distribution<long double>(0, 1)(random_); }
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::mt19937_64& random() { return random_; }

 private:
  std::mt19937_64 random_;
};

constexpr int kRandomCases = 400000;

TEST(SoftExtended, TheFourOperationsGiveTheX87sBits) {
  Values values(1);
  for (int i = 0; i < kRandomCases; ++i) {
    const long double a = values.Next();
    // Half the pairs close in exponent, for cancellation and carries.
    const long double b = i % 2 ? values.Next() : values.Near(a, 70);
    volatile long double x = a;  // computed at run time, by the x87
    volatile long double y = b;
    ASSERT_TRUE(SameAs(Soft(a) + Soft(b), x + y)) << "add " << i;
    ASSERT_TRUE(SameAs(Soft(a) - Soft(b), x - y)) << "sub " << i;
    ASSERT_TRUE(SameAs(Soft(a) * Soft(b), x * y)) << "mul " << i;
    ASSERT_TRUE(SameAs(Soft(a) / Soft(b), x / y)) << "div " << i;
    ASSERT_EQ(Soft(a) < Soft(b), a < b) << i;
    ASSERT_EQ(Soft(a) == Soft(b), a == b) << i;
  }
}

TEST(SoftExtended, TheSquareRootGivesTheX87sBits) {
  Values values(2);
  for (int i = 0; i < kRandomCases; ++i) {
    const long double a = values.Next();
    volatile long double x = a;
    ASSERT_TRUE(SameAs(Sqrt(Soft(a)), __builtin_sqrtl(x))) << i;
  }
  // Perfect squares and their neighbours.
  for (std::uint64_t n = 1; n < 100000; n += 7) {
    const long double square = static_cast<long double>(n) * n;
    for (const long double x :
         {square, std::nextafter(square, 0.0L), std::nextafter(square, INFINITY)}) {
      ASSERT_TRUE(SameAs(Sqrt(Soft(x)), __builtin_sqrtl(x))) << n;
    }
  }
}

TEST(SoftExtended, EdgeValuesGiveTheX87sBits) {
  const std::vector<long double> edges = {
      0.0L,
      -0.0L,
      1.0L,
      -1.0L,
      0.5L,
      2.0L,
      3.0L,
      0.1L,
      0.0001L,
      std::numeric_limits<long double>::min(),
      std::numeric_limits<long double>::denorm_min(),
      std::numeric_limits<long double>::max(),
      std::numeric_limits<long double>::infinity(),
      -std::numeric_limits<long double>::infinity(),
      std::nextafter(1.0L, 0.0L),
      std::nextafter(1.0L, 2.0L),
      std::nextafter(std::numeric_limits<long double>::min(), 0.0L),
      FromBits(0x0000, 0x7FFFFFFFFFFFFFFF),
      FromBits(0x7FFE, 0xFFFFFFFFFFFFFFFF)};
  for (const long double a : edges) {
    for (const long double b : edges) {
      volatile long double x = a;
      volatile long double y = b;
      EXPECT_TRUE(SameAs(Soft(a) + Soft(b), x + y))
          << static_cast<double>(a) << " + " << static_cast<double>(b);
      EXPECT_TRUE(SameAs(Soft(a) - Soft(b), x - y))
          << static_cast<double>(a) << " - " << static_cast<double>(b);
      EXPECT_TRUE(SameAs(Soft(a) * Soft(b), x * y))
          << static_cast<double>(a) << " * " << static_cast<double>(b);
      EXPECT_TRUE(SameAs(Soft(a) / Soft(b), x / y))
          << static_cast<double>(a) << " / " << static_cast<double>(b);
    }
    EXPECT_TRUE(SameAs(Sqrt(Soft(a)), __builtin_sqrtl(a))) << static_cast<double>(a);
  }
}

TEST(SoftExtended, ConversionsAndWholeNumbersMatchTheX87) {
  Values values(3);
  std::uniform_int_distribution<std::int64_t> integers(INT64_MIN, INT64_MAX);
  for (int i = 0; i < kRandomCases; ++i) {
    // To double, subnormal doubles and overflow included.
    const long double a = values.Next(16383 - 1100, 16383 + 1030);
    volatile long double x = a;
    const double d = static_cast<double>(x);
    const double soft = static_cast<double>(Soft(a));
    ASSERT_EQ(std::memcmp(&d, &soft, sizeof d), 0) << i;
    // From double and from integers: exact.
    ASSERT_TRUE(SameAs(SoftExtended(d), static_cast<long double>(d)));
    const std::int64_t n = integers(values.random()) >> values.Uniform(0, 63);
    ASSERT_TRUE(SameAs(SoftExtended(n), static_cast<long double>(n)));
    // Whole numbers near the range of int32: truncation, rounding to even.
    const long double w = values.Next(16383 - 3, 16383 + 33);
    ASSERT_TRUE(SameAs(TruncExtended(w), __builtin_truncl(w)));
    ASSERT_TRUE(SameAs(Soft(w).Truncated(), __builtin_truncl(w)));
    ASSERT_TRUE(SameAs(Soft(w).RoundedToEven(), __builtin_rintl(w)));
    ASSERT_EQ(Soft(w).RoundedToEven().ToInt64(), __builtin_llrintl(w));
  }
  for (const long double half : {0.5L, 1.5L, 2.5L, -2.5L, 31.5L, 30.5L, -0.5L}) {
    EXPECT_EQ(Soft(half).RoundedToEven().ToInt64(), __builtin_llrintl(half))
        << static_cast<double>(half);
  }
}

TEST(SoftExtended, ConstantTablesComeOutAtCompileTime) {
  constexpr double kTenth = static_cast<double>(SoftExtended(1) / 10);
  static_assert(kTenth == 0.1);
  constexpr double kSixth = static_cast<double>(SoftExtended(1) / 6);
  EXPECT_EQ(kSixth, static_cast<double>(1.0L / 6));
  EXPECT_TRUE(SameAs(SoftExtended(0.1L), 0.1L));
}

// MPFR at the x87's precision and exponent range, subnormals included.
class Mpfr {
 public:
  Mpfr() {
    mpfr_set_emin(-16444);
    mpfr_set_emax(16384);
    mpfr_inits2(64, x_, y_, static_cast<mpfr_ptr>(nullptr));
  }
  ~Mpfr() { mpfr_clears(x_, y_, static_cast<mpfr_ptr>(nullptr)); }
  Mpfr(const Mpfr&) = delete;
  Mpfr& operator=(const Mpfr&) = delete;

  long double Log(long double a) { return Apply(mpfr_log, a); }
  long double Exp(long double a) { return Apply(mpfr_exp, a); }

 private:
  long double Apply(int (*function)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), long double a) {
    mpfr_set_ld(x_, a, MPFR_RNDN);
    const int inexact = function(y_, x_, MPFR_RNDN);
    mpfr_subnormalize(y_, mpfr_check_range(y_, inexact, MPFR_RNDN), MPFR_RNDN);
    return mpfr_get_ld(y_, MPFR_RNDN);
  }
  mpfr_t x_;
  mpfr_t y_;
};

TEST(SoftExtended, TheLogarithmIsCorrectlyRounded) {
  Mpfr mpfr;
  Values values(4);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<long double> arguments;
  for (int i = 0; i < 100000; ++i) arguments.push_back(std::fabs(values.Next()));
  // Power's arguments: doubles over the field's range.
  for (int i = 0; i < 100000; ++i) {
    arguments.push_back(std::ldexp(0.5 + unit(values.random()) / 2, values.Uniform(-14, 200)));
  }
  // Next to 1, where the result is small and the table's reduction cancels.
  for (int k = 1; k < 20000; ++k) {
    arguments.push_back(1.0L + k * std::ldexp(1.0L, -values.Uniform(9, 63)));
    arguments.push_back(1.0L - k * std::ldexp(1.0L, -values.Uniform(10, 64)));
  }
  for (int k = 0; k < 256; ++k) arguments.push_back(1.0L + k / 256.0L);  // table boundaries
  for (const long double a : arguments) {
    ASSERT_TRUE(SameAs(Log(Soft(a)), mpfr.Log(a))) << "log " << static_cast<double>(a);
  }
  EXPECT_TRUE(SameAs(Log(SoftExtended(1)), 0.0L));
  EXPECT_TRUE(SameAs(Log(SoftExtended(0)), -INFINITY));
  EXPECT_TRUE(Log(SoftExtended(-1)).IsNaN());
}

TEST(SoftExtended, TheExponentialIsCorrectlyRounded) {
  Mpfr mpfr;
  Values values(5);
  std::uniform_real_distribution<long double> range(-11410, 11360);
  std::uniform_real_distribution<long double> power_range(-40, 40);
  std::vector<long double> arguments;
  for (int i = 0; i < 100000; ++i) arguments.push_back(range(values.random()));
  // Power's exponents: the logarithm times 1/(2m), over the field's range.
  for (int i = 0; i < 100000; ++i) arguments.push_back(power_range(values.random()));
  // Tiny arguments, near the overflow, and into the subnormal results.
  for (int i = 0; i < 20000; ++i) {
    arguments.push_back(
        std::ldexp(static_cast<long double>(values.Fraction()), -values.Uniform(1, 80)) *
        (i % 2 ? 1 : -1));
    arguments.push_back(11356.0L + values.Fraction());
    arguments.push_back(-11345.0L - 55 * values.Fraction());
  }
  for (const long double y : arguments) {
    ASSERT_TRUE(SameAs(Exp(Soft(y)), mpfr.Exp(y))) << "exp " << static_cast<double>(y);
  }
  EXPECT_TRUE(SameAs(Exp(SoftExtended(0)), 1.0L));
  EXPECT_TRUE(SameAs(Exp(SoftExtended(-INFINITY)), 0.0L));
}

// The later precisions of Ziv's method, on their own: each must round to the
// correctly rounded result too, as they decide the calls the first one leaves.
TEST(SoftExtended, EveryPrecisionRoundsCorrectly) {
  Mpfr mpfr;
  Values values(6);
  std::uniform_real_distribution<long double> range(-11400, 11350);
  for (int i = 0; i < 3000; ++i) {
    const long double y = i % 2 ? range(values.random()) : values.Fraction() * 40 - 20;
    const long double x = std::fabs(values.Next());
    for (const int words : {3, 6, 10}) {
      ASSERT_TRUE(SameAs(ExpAtPrecision(Soft(y), words), mpfr.Exp(y)))
          << words << " words, exp " << static_cast<double>(y);
      if (x != 0 && !std::isinf(x)) {
        ASSERT_TRUE(SameAs(LogAtPrecision(Soft(x), words), mpfr.Log(x)))
            << words << " words, log " << static_cast<double>(x);
      }
    }
  }
}

}  // namespace
