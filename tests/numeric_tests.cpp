// The numeric helpers: Power's threshold and roundings, truncation, rounding
// to even, and the fractional part.
#include <gtest/gtest.h>

#include <cmath>

#include "program/core/numeric.h"

namespace {

TEST(Power, IsZeroBelowTheThreshold) {
  EXPECT_EQ(Power(0, 0), 0);
  EXPECT_EQ(Power(0, 0.25), 0);
  EXPECT_EQ(Power(-4, 0.5), 0);
  EXPECT_EQ(Power(0.0000999, 1), 0);
  // The double nearest to 0.0001 lies above the extended value nearest to it.
  EXPECT_GT(Power(0.0001, 1), 0);
}

TEST(Power, RoundsOnceToDouble) {
  struct Case {
    double a, b, expected;
  };
  for (const Case& c : {Case{1, 49, 1}, Case{625, 0.25, 5}, Case{0.5, 0, 1}, Case{2, 10, 1024},
                        Case{251856000, 0.25, 125.97607568338977}}) {
    EXPECT_NEAR(Power(c.a, c.b), c.expected, std::abs(c.expected) * 1e-15) << c.a << "^" << c.b;
  }
}

TEST(Rounding, TruncatesTowardZeroAndRoundsHalvesToEven) {
  struct Case {
    long double x;
    int truncated, rounded;
  };
  for (const Case& c :
       {Case{31.5L, 31, 32}, Case{30.5L, 30, 30}, Case{-2.5L, -2, -2}, Case{-3.7L, -3, -4},
        Case{8.999999L, 8, 9}, Case{0.49L, 0, 0}, Case{-0.5L, 0, 0}}) {
    EXPECT_EQ(TruncateToInt32(c.x), c.truncated) << static_cast<double>(c.x);
    EXPECT_EQ(RoundToInt32(c.x), c.rounded) << static_cast<double>(c.x);
  }
}

TEST(Rounding, TheFractionalPartKeepsTheSign) {
  EXPECT_EQ(FractionalPart(2.5L), 0.5L);
  EXPECT_EQ(FractionalPart(-2.25L), -0.25L);
  EXPECT_EQ(FractionalPart(7.0L), 0.0L);
}

}  // namespace
