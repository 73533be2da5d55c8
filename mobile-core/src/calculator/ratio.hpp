#pragma once
// Exact rational numbers for the calculator: a signed 128-bit numerator over
// a positive signed 128-bit denominator, always reduced. Every operation is
// checked; an overflow yields no value instead of a wrong one.
#include <optional>

namespace vl_mobile::calculator {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 Uint128;

// The magnitude of any signed value, including the smallest, without
// undefined behaviour.
constexpr Uint128 magnitude(Int128 value) noexcept {
  return value < 0 ? Uint128{0} - static_cast<Uint128>(value) : static_cast<Uint128>(value);
}

Uint128 gcd(Uint128 a, Uint128 b) noexcept;

class Ratio {
 public:
  // Reduces numerator/denominator. None for a zero denominator, for a result
  // that does not fit, and for a reduced numerator of -2^127 (whose magnitude
  // has no signed form, so later negations and reductions could not be exact).
  static std::optional<Ratio> make(Int128 numerator, Int128 denominator) noexcept;
  static Ratio integer(long long value) noexcept { return Ratio(value, 1); }

  Int128 numerator() const noexcept { return numerator_; }
  Int128 denominator() const noexcept { return denominator_; }
  bool is_zero() const noexcept { return numerator_ == 0; }

  // Cross-multiplied with checked products, then reduced.
  std::optional<Ratio> add(const Ratio& other) const noexcept;
  std::optional<Ratio> mul(const Ratio& other) const noexcept;
  std::optional<Ratio> neg() const noexcept;
  std::optional<Ratio> sub(const Ratio& other) const noexcept;
  // None when dividing by zero.
  std::optional<Ratio> div(const Ratio& other) const noexcept;

  friend bool operator==(const Ratio&, const Ratio&) = default;

 private:
  Ratio(Int128 numerator, Int128 denominator) noexcept : numerator_(numerator), denominator_(denominator) {}

  Int128 numerator_ = 0;
  Int128 denominator_ = 1;
};

}  // namespace vl_mobile::calculator
