// The software extended type against the x87 itself: the four operations,
// the square root and the conversions give the same bits for random and edge
// values; the logarithm and the exponential against MPFR's correctly rounded
// results at the x87's precision and exponent range, and their first step
// against its own error bound.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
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

// The operands the field's arithmetic takes: whole numbers, doubles, their
// products, and full significands, all of moderate size, so that nearly
// every operation takes the first road of normal operands and results, its
// carries, cancellations and ties included.
TEST(SoftExtended, TheFieldsOperationsGiveTheX87sBits) {
  Values values(7);
  std::uniform_int_distribution<int> whole(-1000, 1000);
  std::uniform_int_distribution<int> square(0, 1 << 18);
  const auto draw = [&](int kind) -> long double {
    switch (kind) {
      case 0:
        return whole(values.random());
      case 1:  // a double
        return std::ldexp(static_cast<double>(values.random()() >> 11) * 0x1p-53 + 0.5,
                          values.Uniform(-60, 60)) *
               (values.Uniform(0, 1) ? 1 : -1);
      case 2:  // a double times a whole number
        return static_cast<long double>(std::ldexp(static_cast<double>(values.random()() >> 11),
                                                   values.Uniform(-40, 20))) *
               square(values.random());
      default:
        return values.Near(1.0L, 80);
    }
  };
  for (int i = 0; i < kRandomCases; ++i) {
    const long double a = draw(i % 4);
    const long double b = draw((i / 4) % 4);
    volatile long double x = a;
    volatile long double y = b;
    ASSERT_TRUE(SameAs(Soft(a) + Soft(b), x + y)) << "add " << i;
    ASSERT_TRUE(SameAs(Soft(a) - Soft(b), x - y)) << "sub " << i;
    ASSERT_TRUE(SameAs(Soft(a) * Soft(b), x * y)) << "mul " << i;
    ASSERT_TRUE(SameAs(Soft(a) / Soft(b), x / y)) << "div " << i;
    const double d = static_cast<double>(x * y);
    const double soft = static_cast<double>(Soft(a) * Soft(b));
    ASSERT_EQ(std::memcmp(&d, &soft, sizeof d), 0) << "to double " << i;
  }
}

// WebAssembly's 128-bit product and quotient, built from 64-bit operations,
// against the compiler's own.
TEST(SoftExtended, WideProductsAndQuotientsFromHalvesAreExact) {
  using zeltran::Uint128;
  std::mt19937_64 random(8);
  const std::vector<std::uint64_t> edges = {
      0,          1,           0xFFFFFFFF,          0x100000000, ~0ull,
      1ull << 63, ~0ull << 32, 0xFFFFFFFFull << 16, ~0ull >> 1,  3ull << 62};
  std::vector<std::uint64_t> operands = edges;
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t r = random();
    // Whole halves of zeros, as whole numbers give them.
    operands.push_back(i % 3 == 0 ? r & (~0ull << 32) : i % 3 == 1 ? r >> (r % 64) : r);
  }
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const std::uint64_t a = operands[i];
    const std::uint64_t b = operands[(i * 7919 + 13) % operands.size()];
    ASSERT_TRUE(zeltran::MultiplyWideByHalves(a, b) == Uint128{a} * b) << a << " x " << b;
    const std::uint64_t divisor = b | (1ull << 63);
    const std::uint64_t high = a % divisor;
    const std::uint64_t low = operands[(i * 104729 + 7) % operands.size()];
    std::uint64_t remainder = 0;
    const std::uint64_t quotient = zeltran::DivideWideByHalves(high, low, divisor, remainder);
    const Uint128 dividend = (Uint128{high} << 64) | low;
    ASSERT_TRUE(quotient == dividend / divisor && remainder == dividend % divisor)
        << high << ":" << low << " / " << divisor;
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
  const std::uint64_t fallbacks_before = zeltran::CountFirstStepFallbacks().log;
  for (const long double a : arguments) {
    ASSERT_TRUE(SameAs(Log(Soft(a)), mpfr.Log(a))) << "log " << static_cast<double>(a);
  }
  // The first step leaves few calls to the later precisions (the ones near
  // 1 it does not take at all).
  const std::uint64_t fallbacks = zeltran::CountFirstStepFallbacks().log - fallbacks_before;
  RecordProperty("first_step_fallbacks", std::to_string(fallbacks));
  EXPECT_LE(fallbacks, arguments.size() / 10000);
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
  const std::uint64_t fallbacks_before = zeltran::CountFirstStepFallbacks().exp;
  for (const long double y : arguments) {
    ASSERT_TRUE(SameAs(Exp(Soft(y)), mpfr.Exp(y))) << "exp " << static_cast<double>(y);
  }
  const std::uint64_t fallbacks = zeltran::CountFirstStepFallbacks().exp - fallbacks_before;
  RecordProperty("first_step_fallbacks", std::to_string(fallbacks));
  EXPECT_LE(fallbacks, arguments.size() / 10000);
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

// MPFR far beyond the first step's precision: the exact values it
// approximates, for its error bound and its tables.
class Precise {
 public:
  Precise() { mpfr_inits2(400, x_, value_, step_, static_cast<mpfr_ptr>(nullptr)); }
  ~Precise() { mpfr_clears(x_, value_, step_, static_cast<mpfr_ptr>(nullptr)); }
  Precise(const Precise&) = delete;
  Precise& operator=(const Precise&) = delete;

  // The step's value lies within its error bound of e^x or ln x.
  ::testing::AssertionResult Holds(const zeltran::FirstStep& step, long double x, bool log) {
    mpfr_set_ld(x_, x, MPFR_RNDN);
    if (log) {
      mpfr_log(value_, x_, MPFR_RNDN);
    } else {
      mpfr_exp(value_, x_, MPFR_RNDN);
    }
    if (static_cast<std::uint64_t>(step.mag >> 127) != 1) {
      return ::testing::AssertionFailure() << "mag not normalized";
    }
    SetU128(step_, step.mag);
    if (step.negative) mpfr_neg(step_, step_, MPFR_RNDN);
    mpfr_mul_2si(value_, value_, -step.exp2, MPFR_RNDN);  // in the step's units
    mpfr_sub(step_, step_, value_, MPFR_RNDN);
    mpfr_abs(step_, step_, MPFR_RNDN);
    SetU128(value_, step.error);
    if (mpfr_cmp(step_, value_) <= 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "off by " << mpfr_get_d(step_, MPFR_RNDN)
                                         << " units, bound " << mpfr_get_d(value_, MPFR_RNDN);
  }

  // A table entry lies under `exact`'s fraction by less than 1.0001 units of
  // 2^-128 (what the first step's bound takes for it).
  ::testing::AssertionResult JustUnder(zeltran::Uint128 entry, mpfr_srcptr exact) {
    mpfr_frac(value_, exact, MPFR_RNDN);
    mpfr_mul_2si(value_, value_, 128, MPFR_RNDN);
    SetU128(step_, entry);
    mpfr_sub(value_, value_, step_, MPFR_RNDN);
    const double under = mpfr_get_d(value_, MPFR_RNDN);
    if (under >= 0 && under < 1.0001) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "under by " << under << " units";
  }

 private:
  static void SetU128(mpfr_ptr to, zeltran::Uint128 v) {
    mpfr_set_ui(to, static_cast<unsigned long>(v >> 64), MPFR_RNDN);
    mpfr_mul_2ui(to, to, 64, MPFR_RNDN);
    mpfr_add_ui(to, to, static_cast<unsigned long>(static_cast<std::uint64_t>(v)), MPFR_RNDN);
  }
  mpfr_t x_;
  mpfr_t value_;
  mpfr_t step_;
};

TEST(SoftExtended, TheFirstStepsTablesLieJustUnderTheirValues) {
  using zeltran::FirstStepTable;
  using zeltran::FirstStepTableEntry;
  Precise precise;
  mpfr_t exact;
  mpfr_init2(exact, 400);
  for (int j = 0; j < 1024; ++j) {
    mpfr_set_si(exact, j, MPFR_RNDN);
    mpfr_div_ui(exact, exact, 1024, MPFR_RNDN);
    mpfr_exp2(exact, exact, MPFR_RNDN);
    ASSERT_TRUE(precise.JustUnder(FirstStepTableEntry(FirstStepTable::kPowersOfTwo, j), exact))
        << "2^(" << j << "/1024)";
  }
  for (int i = 0; i < 2048; ++i) {
    const auto factor =
        static_cast<unsigned long>(FirstStepTableEntry(FirstStepTable::kLogFactors, i));
    mpfr_set_ui(exact, 1ul << 20, MPFR_RNDN);
    mpfr_div_ui(exact, exact, factor, MPFR_RNDN);
    mpfr_log(exact, exact, MPFR_RNDN);
    ASSERT_TRUE(precise.JustUnder(FirstStepTableEntry(FirstStepTable::kMinusLogFactors, i), exact))
        << "ln(2^20 / " << factor << ")";
  }
  mpfr_const_log2(exact, MPFR_RNDN);
  EXPECT_TRUE(precise.JustUnder(FirstStepTableEntry(FirstStepTable::kLn2, 0), exact));
  mpfr_div_ui(exact, exact, 1024, MPFR_RNDN);
  EXPECT_TRUE(precise.JustUnder(FirstStepTableEntry(FirstStepTable::kLn2Step, 0), exact));
  mpfr_clear(exact);
}

// The nearest extended value to (n + offset) ln 2 / 1024: where the first
// step's reduction leaves r at its largest (offset 1/2) or near 0.
long double TableStep(std::int64_t n, double offset) {
  mpfr_t v;
  mpfr_init2(v, 200);
  mpfr_const_log2(v, MPFR_RNDN);
  mpfr_mul_d(v, v, static_cast<double>(n) + offset, MPFR_RNDN);
  mpfr_div_ui(v, v, 1024, MPFR_RNDN);
  mpfr_t rounded;
  mpfr_init2(rounded, 64);
  mpfr_set(rounded, v, MPFR_RNDN);
  const long double result = mpfr_get_ld(rounded, MPFR_RNDN);
  mpfr_clears(v, rounded, static_cast<mpfr_ptr>(nullptr));
  return result;
}

// The first step's value against the exact one, over the arguments the field
// gives and over the edges of its reduction: the table's boundaries, r near
// its largest, the tiny arguments, the ends of its range. Where it must
// apply, it must; where it applies, its bound must hold.
TEST(SoftExtended, TheFirstStepKeepsWithinItsErrorBound) {
  Precise precise;
  Values values(9);
  std::uniform_real_distribution<double> unit(0, 1);
  const auto uniform = [&](double low, double high) {
    return low + (high - low) * unit(values.random());
  };
  struct Case {
    std::string what;
    bool log;
    bool must_apply;
    int count;
    std::function<long double(int)> argument;
  };
  const std::vector<Case> cases = {
      {"e^y for the field's y", false, true, 20000, [&](int) { return uniform(-40, 40); }},
      {"e^y over its range", false, true, 20000,
       [&](int) { return static_cast<long double>(uniform(-11354, 11354)) + values.Fraction(); }},
      {"e^y for tiny y", false, true, 10000,
       [&](int i) {
         return std::ldexp(0.5L + values.Fraction() / 2, -values.Uniform(1, 65)) * (i % 2 ? 1 : -1);
       }},
      {"e^y with r at its largest", false, true, 10000,
       [&](int i) { return TableStep(values.Uniform(-16770000, 16770000), i % 2 ? 0.5 : -0.5); }},
      {"e^y with r near 0", false, true, 5000,
       [&](int) { return TableStep(values.Uniform(-16770000, 16770000), 0); }},
      {"e^y at the ends of its range", false, true, 4000,
       [&](int i) {
         return (11355.0L - std::ldexp(0.5L + values.Fraction() / 2, -values.Uniform(1, 40))) *
                (i % 2 ? 1 : -1);
       }},
      {"ln x for the field's x", true, true, 20000,
       [&](int) { return std::ldexp(uniform(1, 2), values.Uniform(-14, 300)); }},
      {"ln x over its range", true, false, 20000, [&](int) { return std::fabs(values.Next()); }},
      {"ln x at the table's boundaries", true, true, 8192,
       [&](int i) {
         const long double boundary =
             std::ldexp(1.0L + (i / 2 % 2048) / 2048.0L, values.Uniform(-16000, 16000));
         return i % 2 ? boundary : std::nextafter(boundary, 0.0L);
       }},
      {"ln x next to the interval around 1 it leaves", true, true, 4000,
       [&](int i) {
         const long double offset = std::ldexp(values.Fraction(), -values.Uniform(12, 40));
         return i % 2 ? 1.0L + 0x1p-11L + offset : 1.0L - 0x1p-12L - offset;
       }},
  };
  for (const Case& c : cases) {
    int applied = 0;
    for (int i = 0; i < c.count; ++i) {
      const long double x = c.argument(i);
      zeltran::FirstStep step;
      const bool applies =
          c.log ? zeltran::LogFirstStep(Soft(x), step) : zeltran::ExpFirstStep(Soft(x), step);
      ASSERT_TRUE(applies || !c.must_apply) << c.what << " " << static_cast<double>(x);
      if (!applies) continue;
      ++applied;
      ASSERT_TRUE(precise.Holds(step, x, c.log)) << c.what << " " << static_cast<double>(x);
    }
    EXPECT_GT(applied, c.count / 2) << c.what;
  }
}

// Arguments whose result lies so near a midpoint of the 64-bit grid that
// the first step cannot decide it (found by search, and a few by
// construction: e^y for y an odd multiple of 2^-64 lies 2^-129 above a
// midpoint, beyond the 128-bit precision too). Each goes on to the later
// precisions, and comes back correctly rounded.
TEST(SoftExtended, HardCasesGoOnToTheLaterPrecisionsAndRoundCorrectly) {
  Mpfr mpfr;
  struct Hard {
    bool log;
    std::uint16_t sign_exponent;
    std::uint64_t significand;
  };
  const std::vector<Hard> cases = {
      // ln x of doubles, as the field gives them
      {true, 0x40C9, 0xE75B1C13F1A4B800},
      {true, 0x4003, 0xE8299026BA57E800},
      {true, 0x404A, 0x8AE94B3402848800},
      {true, 0x4005, 0xDC14396DC989B800},
      {true, 0x4008, 0xDA8F8D97D09C0800},
      // ln x of full significands
      {true, 0x405F, 0xFD398B073D5CBCF7},
      {true, 0x3FAD, 0xA916D57A2845D8D5},
      {true, 0x3FF0, 0xCC931CFB62226E9A},
      {true, 0x400B, 0xFB00B1303B8DF3E3},
      {true, 0x3FFE, 0xCED2F7A80ED56CEE},
      // e^y of doubles in the field's range
      {false, 0x4003, 0xD392D996D0AA0800},
      {false, 0xC004, 0x9673737F64A98800},
      {false, 0x4002, 0xF4B822D89D1D1000},
      {false, 0xC003, 0xBC06C5627F4C2000},
      {false, 0x4003, 0xFCBE01D663B18000},
      // e^y of full significands, small and large
      {false, 0x3FEC, 0xA0124F8CF4552CD1},
      {false, 0xBFEB, 0xFC7E3CFB768D32DC},
      {false, 0x4008, 0xDBBF7BFAFA0A1B9F},
      {false, 0x3FC8, 0x9ABFFFFEC79D40FC},
      // e^y for y = 2^-64, 3 x 2^-64 and -2^-65
      {false, 0x3FBF, 0x8000000000000000},
      {false, 0x3FC0, 0xC000000000000000},
      {false, 0xBFBE, 0x8000000000000000},
  };
  for (const Hard& c : cases) {
    const long double x = FromBits(c.sign_exponent, c.significand);
    const zeltran::FirstStepFallbacks before = zeltran::CountFirstStepFallbacks();
    if (c.log) {
      EXPECT_TRUE(SameAs(Log(Soft(x)), mpfr.Log(x))) << "log " << static_cast<double>(x);
      EXPECT_EQ(zeltran::CountFirstStepFallbacks().log, before.log + 1)
          << "log " << static_cast<double>(x);
    } else {
      EXPECT_TRUE(SameAs(Exp(Soft(x)), mpfr.Exp(x))) << "exp " << static_cast<double>(x);
      EXPECT_EQ(zeltran::CountFirstStepFallbacks().exp, before.exp + 1)
          << "exp " << static_cast<double>(x);
    }
  }
}

}  // namespace
