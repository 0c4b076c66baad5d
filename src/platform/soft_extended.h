// The x87's 80-bit extended format computed in software, for targets whose
// long double is something else (WebAssembly's is a 128-bit quad). The value
// is held in the x87's own layout: a sign, a 15-bit exponent biased by 16383
// and a 64-bit significand with an explicit integer bit. Addition,
// subtraction, multiplication, division and square root round to nearest with
// ties to even at 64 bits, with gradual underflow, exactly as the x87 does at
// its full precision; the logarithm and the exponential are correctly rounded.
// The arithmetic is constexpr, so that the program's constant tables come out
// the same at compile time.
#pragma once

#include <cfloat>
#include <compare>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace zeltran {

__extension__ typedef unsigned __int128 Uint128;

// The full product of two 64-bit numbers from its four 32-bit partial
// products: WebAssembly multiplies only 64 by 64 to 64 bits, and its
// compiler's 128-bit multiplication handles 128-bit operands. Short
// significands (whole numbers, doubles times whole numbers) need fewer.
[[gnu::always_inline]] constexpr Uint128 MultiplyWideByHalves(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a0 = a & 0xFFFFFFFF;
  const std::uint64_t a1 = a >> 32;
  const std::uint64_t b0 = b & 0xFFFFFFFF;
  const std::uint64_t b1 = b >> 32;
  if (b0 == 0) {
    const std::uint64_t p01 = a0 * b1;
    return (Uint128{a1 * b1 + (p01 >> 32)} << 64) | (p01 << 32);
  }
  if (a0 == 0) {
    const std::uint64_t p10 = a1 * b0;
    return (Uint128{a1 * b1 + (p10 >> 32)} << 64) | (p10 << 32);
  }
  const std::uint64_t p00 = a0 * b0;
  const std::uint64_t p01 = a0 * b1;
  const std::uint64_t p10 = a1 * b0;
  const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
  const std::uint64_t high = a1 * b1 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
  return (Uint128{high} << 64) | ((middle << 32) | (p00 & 0xFFFFFFFF));
}

[[gnu::always_inline]] constexpr Uint128 MultiplyWide(std::uint64_t a, std::uint64_t b) {
#if defined(__wasm__)
  return MultiplyWideByHalves(a, b);
#else
  return Uint128{a} * b;
#endif
}

// (high x 2^64 + low) / divisor and its remainder, for high < divisor and a
// divisor with its top bit set, so that the quotient fits 64 bits: two steps
// of 32 quotient bits, each estimated by a 64-bit division and corrected
// (Knuth's algorithm D).
constexpr std::uint64_t DivideWideByHalves(std::uint64_t high, std::uint64_t low,
                                           std::uint64_t divisor, std::uint64_t& remainder) {
  constexpr std::uint64_t kBase = std::uint64_t{1} << 32;
  const std::uint64_t d1 = divisor >> 32;
  const std::uint64_t d0 = divisor & 0xFFFFFFFF;
  // One digit: (top x 2^32 + next) / divisor, for top < divisor; the
  // estimate from d1 alone is at most 2 too large.
  const auto digit = [&](std::uint64_t top, std::uint64_t next) {
    std::uint64_t q = top / d1;
    std::uint64_t r = top - q * d1;
    while (q >= kBase || q * d0 > ((r << 32) | next)) {
      --q;
      r += d1;
      if (r >= kBase) break;
    }
    return q;
  };
  const std::uint64_t q1 = digit(high, low >> 32);
  const std::uint64_t middle = ((high << 32) | (low >> 32)) - q1 * divisor;
  const std::uint64_t q0 = digit(middle, low & 0xFFFFFFFF);
  remainder = ((middle << 32) | (low & 0xFFFFFFFF)) - q0 * divisor;
  return (q1 << 32) | q0;
}

// The same with the x86's own division where there is one.
constexpr std::uint64_t DivideWide(std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
                                   std::uint64_t& remainder) {
#if defined(__x86_64__)
  if (!std::is_constant_evaluated()) {
    std::uint64_t quotient = 0;
    __asm__("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "rm"(divisor));
    return quotient;
  }
#endif
  return DivideWideByHalves(high, low, divisor, remainder);
}

// A result known to lie within `error` of `mag`, both in units of 2^exp2,
// mag's top bit at bit 127: the first step of the logarithm or the
// exponential (below), which the tests hold against its bound.
struct FirstStep {
  bool negative = false;
  int exp2 = 0;
  Uint128 mag = 0;
  Uint128 error = 0;
};

// How many calls of Log and of Exp the first step has left undecided to the
// later precisions, since the program started.
struct FirstStepFallbacks {
  std::uint64_t log = 0;
  std::uint64_t exp = 0;
};

class SoftExtended {
 public:
  using u128 = Uint128;

  constexpr SoftExtended() = default;
  template <std::integral T>
  constexpr SoftExtended(T value) {  // NOLINT(google-explicit-constructor): like long double
    const bool negative = value < 0;
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (negative) magnitude = ~magnitude + 1;
    if (magnitude == 0) return;  // +0
    const int zeros = __builtin_clzll(magnitude);
    *this = FromBits(static_cast<std::uint16_t>((negative ? 0x8000 : 0) | (kBias + 63 - zeros)),
                     magnitude << zeros);
  }
  constexpr SoftExtended(double value) { *this = FromDouble(value); }                // NOLINT
  constexpr SoftExtended(float value) : SoftExtended(static_cast<double>(value)) {}  // NOLINT
  // A long double of this target, rounded once to 64 bits.
  constexpr SoftExtended(long double value) { *this = FromLongDouble(value); }  // NOLINT

  static constexpr SoftExtended FromBits(std::uint16_t sign_exponent, std::uint64_t significand) {
    SoftExtended x;
    x.sign_exponent_ = sign_exponent;
    x.significand_ = significand;
    return x;
  }
  constexpr std::uint16_t sign_exponent() const { return sign_exponent_; }
  constexpr std::uint64_t significand() const { return significand_; }

  constexpr operator double() const { return ToDouble(); }  // NOLINT: like long double

  constexpr bool IsNaN() const {
    return BiasedExponent() == kMaxExponent && (significand_ << 1) != 0;
  }
  constexpr bool IsInfinite() const {
    return BiasedExponent() == kMaxExponent && (significand_ << 1) == 0;
  }
  constexpr bool IsZero() const { return BiasedExponent() == 0 && significand_ == 0; }
  // A normal number: the integer bit set, the exponent neither 0 nor the maximum.
  constexpr bool IsNormal() const {
    return static_cast<std::int64_t>(significand_) < 0 &&
           static_cast<unsigned>(BiasedExponent() - 1) < kMaxExponent - 1;
  }
  constexpr bool Negative() const { return (sign_exponent_ & 0x8000) != 0; }
  // A finite value is significand() x 2^UnitExponent().
  constexpr int UnitExponent() const {
    return (BiasedExponent() == 0 ? 1 : BiasedExponent()) - kBias - 63;
  }

  friend constexpr SoftExtended operator-(SoftExtended x) {
    x.sign_exponent_ ^= 0x8000;
    return x;
  }
  [[gnu::always_inline]] friend constexpr SoftExtended operator+(SoftExtended a, SoftExtended b) {
    return Add(a, b);
  }
  [[gnu::always_inline]] friend constexpr SoftExtended operator-(SoftExtended a, SoftExtended b) {
    return Add(a, -b);
  }
  [[gnu::always_inline]] friend constexpr SoftExtended operator*(SoftExtended a, SoftExtended b) {
    return Multiply(a, b);
  }
  [[gnu::always_inline]] friend constexpr SoftExtended operator/(SoftExtended a, SoftExtended b) {
    return Divide(a, b);
  }
  friend constexpr bool operator==(SoftExtended a, SoftExtended b) {
    return Compare(a, b) == std::partial_ordering::equivalent;
  }
  friend constexpr std::partial_ordering operator<=>(SoftExtended a, SoftExtended b) {
    return Compare(a, b);
  }

  // Mixed with a built-in number, the built-in number is widened first, as
  // it is against a long double.
#define ZELTRAN_SOFT_EXTENDED_MIXED(op)                                           \
  template <typename T>                                                           \
  requires std::is_arithmetic_v<T>                                                \
  [[gnu::always_inline]] friend constexpr auto operator op(SoftExtended a, T b) { \
    return a op SoftExtended(b);                                                  \
  }                                                                               \
  template <typename T>                                                           \
  requires std::is_arithmetic_v<T>                                                \
  [[gnu::always_inline]] friend constexpr auto operator op(T a, SoftExtended b) { \
    return SoftExtended(a) op b;                                                  \
  }
  ZELTRAN_SOFT_EXTENDED_MIXED(+)
  ZELTRAN_SOFT_EXTENDED_MIXED(-)
  ZELTRAN_SOFT_EXTENDED_MIXED(*)
  ZELTRAN_SOFT_EXTENDED_MIXED(/)
  ZELTRAN_SOFT_EXTENDED_MIXED(==)
  ZELTRAN_SOFT_EXTENDED_MIXED(<=>)
#undef ZELTRAN_SOFT_EXTENDED_MIXED

  SoftExtended& operator+=(SoftExtended b) { return *this = *this + b; }
  SoftExtended& operator-=(SoftExtended b) { return *this = *this - b; }
  SoftExtended& operator*=(SoftExtended b) { return *this = *this * b; }
  SoftExtended& operator/=(SoftExtended b) { return *this = *this / b; }

  // Toward zero, to a whole number (still extended).
  constexpr SoftExtended Truncated() const;
  // To the nearest whole number, halves to even (still extended).
  constexpr SoftExtended RoundedToEven() const;
  // A whole number in range, as an integer (x87's integer conversion).
  constexpr std::int64_t ToInt64() const;

  friend SoftExtended Sqrt(SoftExtended x);
  friend SoftExtended Log(SoftExtended x);
  friend SoftExtended Exp(SoftExtended x);
  // For the tests of the later precisions, which Ziv's method seldom reaches:
  // e^x or ln x computed with 3, 6 or 10 words of fixed point alone.
  friend SoftExtended ExpAtPrecision(SoftExtended x, int words);
  friend SoftExtended LogAtPrecision(SoftExtended x, int words);

  // Rounds the value mag x 2^exp2 (plus less than one unit of mag when
  // `sticky`) to the format, with gradual underflow and overflow to infinity.
  static constexpr SoftExtended Round(bool negative, int exp2, u128 mag, bool sticky);

  static constexpr int kBias = 16383;
  static constexpr int kMaxExponent = 0x7FFF;
  static constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
  // What the x87 produces for an invalid operation.
  static constexpr SoftExtended DefaultNaN() { return FromBits(0xFFFF, 0xC000000000000000); }
  static constexpr SoftExtended Infinity(bool negative) {
    return FromBits(static_cast<std::uint16_t>((negative ? 0x8000 : 0) | kMaxExponent),
                    kIntegerBit);
  }

 private:
  constexpr int BiasedExponent() const { return sign_exponent_ & 0x7FFF; }
  static constexpr SoftExtended Zero(bool negative) { return FromBits(negative ? 0x8000 : 0, 0); }
  static constexpr SoftExtended QuietNaN(SoftExtended x) {
    x.significand_ |= std::uint64_t{1} << 62;
    return x;
  }
  static constexpr SoftExtended PropagateNaN(SoftExtended a, SoftExtended b);
  static constexpr int BitLength(u128 x) {
    const auto high = static_cast<std::uint64_t>(x >> 64);
    const auto low = static_cast<std::uint64_t>(x);
    if (high != 0) return 128 - __builtin_clzll(high);
    return low != 0 ? 64 - __builtin_clzll(low) : 0;
  }

  // Each operation first takes the road of normal operands and a normal
  // result, in 64-bit words and without Round; the general one (the same
  // name with General) takes every other case.
  [[gnu::always_inline]] static constexpr SoftExtended Add(SoftExtended a, SoftExtended b);
  [[gnu::always_inline]] static constexpr SoftExtended Multiply(SoftExtended a, SoftExtended b);
  [[gnu::always_inline]] static constexpr SoftExtended Divide(SoftExtended a, SoftExtended b);
  // Cold, so that they stay out of line and the first roads small.
  [[gnu::cold]] static constexpr SoftExtended AddGeneral(SoftExtended a, SoftExtended b);
  [[gnu::cold]] static constexpr SoftExtended MultiplyGeneral(SoftExtended a, SoftExtended b);
  [[gnu::cold]] static constexpr SoftExtended DivideGeneral(SoftExtended a, SoftExtended b);
  // A general road's result, taken apart and put together again: where a
  // value is handed to or returned from a call through memory (WebAssembly
  // passes a 16-byte value so), this keeps the first road's operands and
  // result out of memory, as only the call's own copies need an address.
  [[gnu::always_inline]] static constexpr SoftExtended Call(SoftExtended (*general)(SoftExtended,
                                                                                    SoftExtended),
                                                            SoftExtended a, SoftExtended b) {
    const SoftExtended result = general(FromBits(a.sign_exponent_, a.significand_),
                                        FromBits(b.sign_exponent_, b.significand_));
    return FromBits(result.sign_exponent_, result.significand_);
  }
  // The 64 bits `kept` and the bits below them (`rest`, then `sticky` for any
  // further ones) rounded to nearest, ties to even, at the biased exponent
  // `biased` of kept's top bit, with the sign bit `sign`; where the result
  // is not normal, a value with the maximum exponent (which no rounding
  // here returns otherwise) for the caller to take the general road.
  [[gnu::always_inline]] static constexpr SoftExtended RoundNormal(std::uint16_t sign, int biased,
                                                                   std::uint64_t kept,
                                                                   std::uint64_t rest, bool sticky);
  [[gnu::always_inline]] static constexpr bool BothNormal(SoftExtended a, SoftExtended b);
  static constexpr std::partial_ordering Compare(SoftExtended a, SoftExtended b);
  [[gnu::always_inline]] static constexpr SoftExtended FromDouble(double value);
  static constexpr SoftExtended FromLongDouble(long double value);
  [[gnu::always_inline]] constexpr double ToDouble() const;
  [[gnu::cold]] static constexpr double ToDoubleGeneral(SoftExtended x);
  constexpr double ToDoubleOfAnyValue() const;

  std::uint64_t significand_ = 0;
  std::uint16_t sign_exponent_ = 0;
};

constexpr SoftExtended SoftExtended::Round(bool negative, int exp2, u128 mag, bool sticky) {
  if (mag == 0 && !sticky) return Zero(negative);
  // Keep 64 bits: the top bit of mag at bit 63, unless that would take the
  // exponent below the smallest one, where the value becomes subnormal.
  const int length = BitLength(mag);
  int shift = length - 64;  // right shift to 64 bits
  int biased = exp2 + length - 1 + kBias;
  if (biased < 1) {
    shift += 1 - biased;
    biased = 0;
  }
  // Only 64-bit shifts by a variable count: WebAssembly has no 128-bit ones.
  const auto high = static_cast<std::uint64_t>(mag >> 64);
  const auto low = static_cast<std::uint64_t>(mag);
  std::uint64_t kept = 0;
  if (shift <= 0) {
    kept = low << -shift;  // at most 64 bits, so all in `low`
  } else {
    u128 rest = 0;
    u128 half = 0;
    if (shift >= 129) {
      sticky = sticky || mag != 0;  // the whole value lies below half a unit
    } else if (shift == 128) {
      half = u128{1} << 127;
      rest = mag;
    } else if (shift >= 64) {
      const int s = shift - 64;
      kept = s == 0 ? high : high >> s;
      rest = s == 0 ? low : (u128{high & ((std::uint64_t{1} << s) - 1)} << 64) | low;
      half = s == 0 ? u128{std::uint64_t{1} << 63} : u128{std::uint64_t{1} << (s - 1)} << 64;
    } else {
      kept = (high << (64 - shift)) | (low >> shift);
      rest = low & ((std::uint64_t{1} << shift) - 1);
      half = std::uint64_t{1} << (shift - 1);
    }
    const bool round_up =
        half != 0 && (rest > half || (rest == half && (sticky || (kept & 1) != 0)));
    if (round_up) {
      if (kept == ~std::uint64_t{0}) {
        kept = kIntegerBit;
        ++biased;
      } else {
        ++kept;
      }
    }
  }
  if (biased == 0 && (kept & kIntegerBit) != 0) biased = 1;  // rounded up to the normal range
  if (biased >= kMaxExponent) return Infinity(negative);
  return FromBits(static_cast<std::uint16_t>((negative ? 0x8000 : 0) | biased), kept);
}

constexpr SoftExtended SoftExtended::PropagateNaN(SoftExtended a, SoftExtended b) {
  if (a.IsNaN() && b.IsNaN()) {
    return QuietNaN((a.significand_ << 1) >= (b.significand_ << 1) ? a : b);
  }
  return QuietNaN(a.IsNaN() ? a : b);
}

constexpr SoftExtended SoftExtended::RoundNormal(std::uint16_t sign, int biased, std::uint64_t kept,
                                                 std::uint64_t rest, bool sticky) {
  // Up above half a unit, and at half a unit when kept is odd or more follows.
  const std::uint64_t odd = (kept & 1) | (sticky ? 1 : 0);
  if (rest > kIntegerBit - odd && ++kept == 0) {
    kept = kIntegerBit;
    ++biased;
  }
  if (static_cast<unsigned>(biased - 1) >= kMaxExponent - 1) biased = kMaxExponent;
  return FromBits(static_cast<std::uint16_t>(sign | biased), kept);
}

constexpr bool SoftExtended::BothNormal(SoftExtended a, SoftExtended b) {
  return (a.significand_ & b.significand_ & kIntegerBit) != 0 &&
         static_cast<unsigned>(a.BiasedExponent() - 1) < kMaxExponent - 1 &&
         static_cast<unsigned>(b.BiasedExponent() - 1) < kMaxExponent - 1;
}

constexpr SoftExtended SoftExtended::Add(SoftExtended a, SoftExtended b) {
  if (BothNormal(a, b)) {
    const int ea = a.BiasedExponent();
    const int eb = b.BiasedExponent();
    const bool swap = eb > ea || (eb == ea && b.significand_ > a.significand_);
    const std::uint16_t big_sign_exponent = swap ? b.sign_exponent_ : a.sign_exponent_;
    const std::uint64_t big = swap ? b.significand_ : a.significand_;
    const std::uint64_t small = swap ? a.significand_ : b.significand_;
    const int difference = swap ? eb - ea : ea - eb;
    const bool subtract = ((a.sign_exponent_ ^ b.sign_exponent_) & 0x8000) != 0;
    if (difference < 64) {
      // The smaller one aligned: exact in two words under big's significand
      // (the double shift is 0 for a difference of 0).
      const std::uint64_t small_high = small >> difference;
      const std::uint64_t small_low = (small << (63 - difference)) << 1;
      int biased = swap ? eb : ea;
      std::uint64_t high = 0;
      std::uint64_t low = 0;
      bool sticky = false;
      if (!subtract) {
        high = big + small_high;
        low = small_low;
        if (high < small_high) {  // carried out of 64 bits
          sticky = (low & 1) != 0;
          low = (low >> 1) | (high << 63);
          high = (high >> 1) | kIntegerBit;
          ++biased;
        }
      } else {
        high = big - small_high - (small_low != 0 ? 1 : 0);
        low = 0 - small_low;
        if (high == 0) return Call(AddGeneral, a, b);  // all of it cancelled but the low word
        const int shift = __builtin_clzll(high);
        high = (high << shift) | ((low >> 1) >> (63 - shift));
        low <<= shift;
        biased -= shift;
      }
      const SoftExtended result =
          RoundNormal(big_sign_exponent & 0x8000, biased, high, low, sticky);
      if (result.BiasedExponent() != kMaxExponent) return result;
    } else if (difference >= 66 || (difference == 65 && !subtract)) {
      // Below half a unit of big, even where big is a power of two and the
      // difference falls into the binade below.
      return FromBits(big_sign_exponent, big);
    }
  } else if (a.IsNormal() && b.significand_ == 0 && b.BiasedExponent() != kMaxExponent) {
    return a;
  } else if (b.IsNormal() && a.significand_ == 0 && a.BiasedExponent() != kMaxExponent) {
    return b;
  }
  return Call(AddGeneral, a, b);
}

constexpr SoftExtended SoftExtended::AddGeneral(SoftExtended a, SoftExtended b) {
  if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
  if (a.IsInfinite() || b.IsInfinite()) {
    if (a.IsInfinite() && b.IsInfinite() && a.Negative() != b.Negative()) return DefaultNaN();
    return a.IsInfinite() ? a : b;
  }
  if (a.significand_ == 0 && b.significand_ == 0) {
    return Zero(a.Negative() && b.Negative());
  }
  if (a.significand_ == 0) return Round(b.Negative(), b.UnitExponent(), b.significand_, false);
  if (b.significand_ == 0) return Round(a.Negative(), a.UnitExponent(), a.significand_, false);
  // a gets the larger magnitude.
  if (b.UnitExponent() > a.UnitExponent() ||
      (b.UnitExponent() == a.UnitExponent() && b.significand_ > a.significand_)) {
    const SoftExtended t = a;
    a = b;
    b = t;
  }
  const int difference = a.UnitExponent() - b.UnitExponent();
  // 62 bits below the significands, then what falls off b as a sticky bit.
  const u128 big = u128{a.significand_} << 62;
  u128 small = u128{b.significand_} << 62;
  bool sticky = false;
  if (difference >= 127) {
    sticky = small != 0;
    small = 0;
  } else if (difference > 0) {
    // Shifted with 64-bit operations, as in Round.
    const auto high = static_cast<std::uint64_t>(small >> 64);
    const auto low = static_cast<std::uint64_t>(small);
    if (difference >= 64) {
      const int s = difference - 64;
      sticky = low != 0 || (s != 0 && (high & ((std::uint64_t{1} << s) - 1)) != 0);
      small = s == 0 ? high : high >> s;
    } else {
      sticky = (low & ((std::uint64_t{1} << difference) - 1)) != 0;
      small = (u128{high >> difference} << 64) | (low >> difference) | (high << (64 - difference));
    }
  }
  const int exp2 = a.UnitExponent() - 62;
  if (a.Negative() == b.Negative()) return Round(a.Negative(), exp2, big + small, sticky);
  // The sticky bit stands for a positive remainder of b below the kept bits:
  // borrowing one unit makes it a positive remainder of the difference.
  u128 d = big - small;
  if (sticky) --d;
  if (d == 0 && !sticky) return Zero(false);
  return Round(a.Negative(), exp2, d, sticky);
}

constexpr SoftExtended SoftExtended::Multiply(SoftExtended a, SoftExtended b) {
  if (BothNormal(a, b)) {
    const u128 product = MultiplyWide(a.significand_, b.significand_);
    auto high = static_cast<std::uint64_t>(product >> 64);
    auto low = static_cast<std::uint64_t>(product);
    int biased = a.BiasedExponent() + b.BiasedExponent() - kBias + 1;
    if ((high >> 63) == 0) {
      high = (high << 1) | (low >> 63);
      low <<= 1;
      --biased;
    }
    const SoftExtended result =
        RoundNormal((a.sign_exponent_ ^ b.sign_exponent_) & 0x8000, biased, high, low, false);
    if (result.BiasedExponent() != kMaxExponent) return result;
  }
  return Call(MultiplyGeneral, a, b);
}

constexpr SoftExtended SoftExtended::MultiplyGeneral(SoftExtended a, SoftExtended b) {
  const bool negative = a.Negative() != b.Negative();
  if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
  if (a.IsInfinite() || b.IsInfinite()) {
    if (a.significand_ == 0 || b.significand_ == 0) return DefaultNaN();
    return Infinity(negative);
  }
  if (a.significand_ == 0 || b.significand_ == 0) return Zero(negative);
  return Round(negative, a.UnitExponent() + b.UnitExponent(),
               MultiplyWide(a.significand_, b.significand_), false);
}

constexpr SoftExtended SoftExtended::Divide(SoftExtended a, SoftExtended b) {
  if (BothNormal(a, b)) {
    // The quotient of the significands lies in [1/2, 2): its first bit is
    // known, the next 64 come from one wide division, the remainder is sticky.
    const std::uint64_t x = a.significand_;
    const std::uint64_t y = b.significand_;
    int biased = a.BiasedExponent() - b.BiasedExponent() + kBias;
    std::uint64_t top = x - y;  // (x / y - 1) y, or (2x / y - 1) y below
    if (x < y) {
      top = (x << 1) - y;
      --biased;
    }
    std::uint64_t remainder = 0;
    const std::uint64_t q = DivideWide(top, 0, y, remainder);
    const SoftExtended result = RoundNormal((a.sign_exponent_ ^ b.sign_exponent_) & 0x8000, biased,
                                            kIntegerBit | (q >> 1), q << 63, remainder != 0);
    if (result.BiasedExponent() != kMaxExponent) return result;
  }
  return Call(DivideGeneral, a, b);
}

constexpr SoftExtended SoftExtended::DivideGeneral(SoftExtended a, SoftExtended b) {
  const bool negative = a.Negative() != b.Negative();
  if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
  if (a.IsInfinite()) return b.IsInfinite() ? DefaultNaN() : Infinity(negative);
  if (b.IsInfinite()) return Zero(negative);
  if (b.significand_ == 0) return a.significand_ == 0 ? DefaultNaN() : Infinity(negative);
  if (a.significand_ == 0) return Zero(negative);
  std::uint64_t x = a.significand_;
  std::uint64_t y = b.significand_;
  int ex = a.UnitExponent();
  int ey = b.UnitExponent();
  while ((x & kIntegerBit) == 0) {
    x <<= 1;
    --ex;
  }
  while ((y & kIntegerBit) == 0) {
    y <<= 1;
    --ey;
  }
  // 64 + 64 quotient bits in two steps; the second step's remainder is sticky.
  const u128 high = (u128{x} << 64) / y;  // 2^63 < high < 2^65
  const u128 rest = (u128{x} << 64) % y;
  const u128 low = (rest << 64) / y;
  const bool sticky = (rest << 64) % y != 0 || (low & 3) != 0;
  return Round(negative, ex - ey - 64 - 62, (high << 62) | (low >> 2), sticky);
}

constexpr std::partial_ordering SoftExtended::Compare(SoftExtended a, SoftExtended b) {
  if (a.IsNaN() || b.IsNaN()) return std::partial_ordering::unordered;
  if (a.significand_ == 0 && b.significand_ == 0) return std::partial_ordering::equivalent;
  // Sign and magnitude to one ordered key: a larger exponent field means a
  // larger magnitude for every value the arithmetic produces.
  const auto key = [](SoftExtended x) {
    const u128 middle = u128{1} << 127;
    if (x.significand_ == 0) return middle;
    const u128 magnitude =
        (u128{static_cast<std::uint64_t>(x.BiasedExponent())} << 64) | x.significand_;
    return x.Negative() ? middle - magnitude : middle + magnitude;
  };
  const u128 ka = key(a);
  const u128 kb = key(b);
  return ka < kb   ? std::partial_ordering::less
         : ka > kb ? std::partial_ordering::greater
                   : std::partial_ordering::equivalent;
}

constexpr SoftExtended SoftExtended::FromDouble(double value) {
  const auto bits = __builtin_bit_cast(std::uint64_t, value);
  const bool negative = (bits >> 63) != 0;
  const int field = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint16_t sign = negative ? 0x8000 : 0;
  if (field != 0 && field != 0x7FF) {
    return FromBits(static_cast<std::uint16_t>(sign | (field - 1023 + kBias)),
                    kIntegerBit | (fraction << 11));
  }
  if (field == 0x7FF) {
    if (fraction == 0) return Infinity(negative);
    return FromBits(static_cast<std::uint16_t>(sign | kMaxExponent),
                    kIntegerBit | (fraction << 11));
  }
  if (fraction == 0) return Zero(negative);
  if (field == 0) return Round(negative, -1074, fraction, false);
  return Round(negative, field - 1075, fraction | (std::uint64_t{1} << 52), false);
}

constexpr SoftExtended SoftExtended::FromLongDouble(long double value) {
  if constexpr (LDBL_MANT_DIG == 64) {
    struct X87 {
      std::uint64_t significand;
      std::uint16_t sign_exponent;
      std::uint16_t padding[3];
    };
    const X87 x = __builtin_bit_cast(X87, value);
    return FromBits(x.sign_exponent, x.significand);
  } else if constexpr (LDBL_MANT_DIG == 113) {
    const auto bits = __builtin_bit_cast(u128, value);
    const bool negative = (bits >> 127) != 0;
    const int field = static_cast<int>((bits >> 112) & 0x7FFF);
    const u128 fraction = bits & ((u128{1} << 112) - 1);
    if (field == 0x7FFF) {
      if (fraction == 0) return Infinity(negative);
      return FromBits(static_cast<std::uint16_t>((negative ? 0x8000 : 0) | kMaxExponent),
                      kIntegerBit | static_cast<std::uint64_t>(fraction >> 49));
    }
    if (field == 0) return Round(negative, -16494, fraction, false);
    return Round(negative, field - 16383 - 112, fraction | (u128{1} << 112), false);
  } else {
    return FromDouble(static_cast<double>(value));
  }
}

constexpr double SoftExtended::ToDouble() const {
  const bool negative = Negative();
  const std::uint64_t sign = negative ? std::uint64_t{1} << 63 : 0;
  const int exponent = BiasedExponent() - kBias;
  if (IsNormal() && exponent >= -1022 && exponent <= 1023) {
    std::uint64_t kept = significand_ >> 11;
    const std::uint64_t rest = significand_ & 0x7FF;
    if (rest > 0x400 || (rest == 0x400 && (kept & 1) != 0)) ++kept;
    // kept's bit 52 adds one to the exponent field, a carry to 2^53 two (to
    // infinity above the largest double).
    return __builtin_bit_cast(double,
                              sign + (static_cast<std::uint64_t>(exponent + 1022) << 52) + kept);
  }
  return ToDoubleGeneral(FromBits(sign_exponent_, significand_));  // a copy: see Call
}

constexpr double SoftExtended::ToDoubleGeneral(SoftExtended x) { return x.ToDoubleOfAnyValue(); }

constexpr double SoftExtended::ToDoubleOfAnyValue() const {
  const bool negative = Negative();
  const std::uint64_t sign = negative ? std::uint64_t{1} << 63 : 0;
  if (IsNaN()) {
    return __builtin_bit_cast(double, sign | (std::uint64_t{0x7FF} << 52) |
                                          ((significand_ >> 11) & ((std::uint64_t{1} << 52) - 1)) |
                                          (std::uint64_t{1} << 51));
  }
  if (IsInfinite()) return __builtin_bit_cast(double, sign | (std::uint64_t{0x7FF} << 52));
  if (significand_ == 0) return __builtin_bit_cast(double, sign);
  // To 53 bits, or fewer where the double is subnormal, ties to even.
  std::uint64_t m = significand_;
  int e = UnitExponent();
  while ((m & kIntegerBit) == 0) {
    m <<= 1;
    --e;
  }
  const int top = e + 63;  // exponent of the leading bit
  int drop = 11;
  if (top < -1022) drop += -1022 - top;
  std::uint64_t kept = 0;
  bool up = false;
  if (drop >= 65) {
    kept = 0;
  } else if (drop == 64) {
    up = m > kIntegerBit;
  } else {
    kept = m >> drop;
    const std::uint64_t rest = m & ((std::uint64_t{1} << drop) - 1);
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    up = rest > half || (rest == half && (kept & 1) != 0);
  }
  if (up) ++kept;
  // kept x 2^(e + drop); normal when kept has 53 bits.
  int unit = e + drop;
  if (kept >> 53) {
    kept >>= 1;
    ++unit;
  }
  if (kept == 0) return __builtin_bit_cast(double, sign);
  if ((kept >> 52) == 0) return __builtin_bit_cast(double, sign | kept);  // subnormal
  const int field = unit + 1075;
  if (field >= 0x7FF) return __builtin_bit_cast(double, sign | (std::uint64_t{0x7FF} << 52));
  return __builtin_bit_cast(double, sign | (static_cast<std::uint64_t>(field) << 52) |
                                        (kept & ((std::uint64_t{1} << 52) - 1)));
}

constexpr SoftExtended SoftExtended::Truncated() const {
  if (IsNaN() || IsInfinite() || significand_ == 0) return *this;
  const int unit = UnitExponent();
  if (unit >= 0) return *this;
  if (unit <= -64) return Zero(Negative());
  const std::uint64_t kept = significand_ & ~((std::uint64_t{1} << -unit) - 1);
  if (kept == 0) return Zero(Negative());
  return FromBits(sign_exponent_, kept);
}

constexpr SoftExtended SoftExtended::RoundedToEven() const {
  if (IsNaN() || IsInfinite() || significand_ == 0) return *this;
  const int unit = UnitExponent();
  if (unit >= 0) return *this;
  // The value in units of 1, rounded by the general rounding at exponent 0.
  u128 whole = 0;
  u128 half = 0;
  u128 rest = 0;
  if (unit <= -65) {
    return Zero(Negative());
  }
  whole = u128{significand_} >> -unit;
  rest = significand_ & ((u128{1} << -unit) - 1);
  half = u128{1} << (-unit - 1);
  if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
  if (whole == 0) return Zero(Negative());
  return Round(Negative(), 0, whole, false);
}

constexpr std::int64_t SoftExtended::ToInt64() const {
  if (IsNaN() || IsInfinite() || significand_ == 0) {
    return significand_ == 0 ? 0 : INT64_MIN;  // the x87's integer indefinite
  }
  const int unit = UnitExponent();
  if (unit > 0) return INT64_MIN;
  const std::uint64_t magnitude = unit <= -64 ? 0 : significand_ >> -unit;
  if (magnitude > (Negative() ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1)) {
    return INT64_MIN;
  }
  return Negative() ? static_cast<std::int64_t>(~magnitude + 1)
                    : static_cast<std::int64_t>(magnitude);
}

SoftExtended Sqrt(SoftExtended x);
SoftExtended Log(SoftExtended x);
SoftExtended Exp(SoftExtended x);
SoftExtended ExpAtPrecision(SoftExtended x, int words);
SoftExtended LogAtPrecision(SoftExtended x, int words);
// The first step alone, false where it does not apply: for e^x, x normal,
// 2^-66 <= |x| < 11355; for ln x, x positive, finite and outside
// [1 - 2^-12, 1 + 2^-11).
bool ExpFirstStep(SoftExtended x, FirstStep& step);
bool LogFirstStep(SoftExtended x, FirstStep& step);
FirstStepFallbacks CountFirstStepFallbacks();

// For the tests: entry i of a table that the first step reads, as its 128
// fraction bits (the whole part of 2^(i/1024) is 1, of the others 0), or the
// log table's factor F_i itself.
enum class FirstStepTable { kPowersOfTwo, kMinusLogFactors, kLogFactors, kLn2, kLn2Step };
Uint128 FirstStepTableEntry(FirstStepTable table, int i);

}  // namespace zeltran
