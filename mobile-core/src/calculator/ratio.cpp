/*
 * Exact fraction arithmetic in which add, mul, sub and div all end in make, the one place that
 * reduces a fraction and moves its sign to the numerator. Subtraction is addition of the negated
 * operand, and division is multiplication by the reciprocal, so both inherit the overflow checks
 * of add and mul.
 */
#include "calculator/ratio.hpp"

#include <limits>

namespace vl_mobile::calculator {

namespace {

constexpr Uint128 kSignedMax = static_cast<Uint128>(std::numeric_limits<Int128>::max());

}  // namespace

// Euclid's algorithm: gcd(12, 18) steps through (18, 12), (12, 6) and (6, 0) to 6. The result is
// zero only when both arguments are, so make can divide by it.
Uint128 gcd(Uint128 a, Uint128 b) noexcept {
  while (b != 0) {
    Uint128 r = a % b;
    a = b;
    b = r;
  }
  return a;
}

std::optional<Ratio> Ratio::make(Int128 numerator, Int128 denominator) noexcept {
  if (denominator == 0) return std::nullopt;
  // Work on magnitudes so that -2^127 in either place is reduced, not negated.
  const bool negative = (numerator < 0) != (denominator < 0);
  Uint128 n = magnitude(numerator);
  Uint128 d = magnitude(denominator);
  // Zero has the single form 0/1; otherwise the memberwise equality would tell 0/5 from 0/3.
  if (n == 0) return Ratio(0, 1);
  const Uint128 g = gcd(n, d);
  n /= g;
  d /= g;
  // Tested after reduction: -2^127/2 becomes -2^126/1 and passes, while -2^127/3 stays as it is
  // and is refused.
  if (n > kSignedMax || d > kSignedMax) return std::nullopt;
  const Int128 signed_n = static_cast<Int128>(n);
  return Ratio(negative ? -signed_n : signed_n, static_cast<Int128>(d));
}

std::optional<Ratio> Ratio::add(const Ratio& other) const noexcept {
  Int128 left = 0;
  Int128 right = 0;
  Int128 numerator = 0;
  Int128 denominator = 0;
  // The checks apply to the unreduced products, so a sum can be refused although its reduced form
  // would fit. 1/6 + 1/3 gives 3 + 6 over 18, which make reduces to 1/2.
  if (__builtin_mul_overflow(numerator_, other.denominator_, &left) ||
      __builtin_mul_overflow(other.numerator_, denominator_, &right) ||
      __builtin_add_overflow(left, right, &numerator) ||
      __builtin_mul_overflow(denominator_, other.denominator_, &denominator)) {
    return std::nullopt;
  }
  return make(numerator, denominator);
}

std::optional<Ratio> Ratio::mul(const Ratio& other) const noexcept {
  Int128 numerator = 0;
  Int128 denominator = 0;
  if (__builtin_mul_overflow(numerator_, other.numerator_, &numerator) ||
      __builtin_mul_overflow(denominator_, other.denominator_, &denominator)) {
    return std::nullopt;
  }
  return make(numerator, denominator);
}

std::optional<Ratio> Ratio::neg() const noexcept {
  if (numerator_ == std::numeric_limits<Int128>::min()) return std::nullopt;
  return Ratio(-numerator_, denominator_);
}

std::optional<Ratio> Ratio::sub(const Ratio& other) const noexcept {
  auto negated = other.neg();
  if (!negated) return std::nullopt;
  return add(*negated);
}

std::optional<Ratio> Ratio::div(const Ratio& other) const noexcept {
  if (other.numerator_ == 0) return std::nullopt;
  // Going through make keeps the denominator positive: the reciprocal of -2/3 is asked for as 3/-2
  // and comes back as -3/2.
  auto reciprocal = make(other.denominator_, other.numerator_);
  if (!reciprocal) return std::nullopt;
  return mul(*reciprocal);
}

}  // namespace vl_mobile::calculator
