/*
 * Turns the text of an arithmetic expression into an exact fraction and then into decimal text.
 * Evaluation decodes the UTF-8, runs one parser over the characters and formats the resulting
 * Ratio; the candidates are built from that text. The parsing methods share one position, operator
 * count and nesting depth, and an empty optional from one of them ends the whole parse. Rounding
 * happens only in the final formatting.
 */
#include "calculator/calculator.hpp"

#include <algorithm>
#include <limits>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"

namespace vl_mobile::calculator {

namespace {

constexpr Uint128 kSignedMax = static_cast<Uint128>(std::numeric_limits<Int128>::max());
constexpr int kFractionDigits = 10;
// Parentheses nest on the stack; an expression has at most 64 characters, but
// the parser also serves arbitrary input (the fuzzer), so nesting is bounded.
constexpr std::size_t kMaxDepth = 256;

bool is_digit(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }

std::string decimal(Uint128 value) {
  // The largest 128-bit value has 39 digits, so 40 places are enough. Digits come out lowest first
  // and are read back in reverse; the do loop makes zero print as "0".
  char digits[40];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  std::string out;
  out.reserve(static_cast<std::size_t>(n));
  while (n > 0) out.push_back(digits[--n]);
  return out;
}

}  // namespace

bool is_expression_character(char32_t c) noexcept {
  if (is_digit(c)) return true;
  switch (c) {
    case U'%': case U'(': case U')': case U'*': case U'+': case U'-': case U'.': case U'/':
    case U'\u00D7': case U'\u00F7':
      return true;
    default:
      return false;
  }
}

// Moves on only when the character matches, so callers can try one alternative after another from
// the same position.
bool Parser::take(char32_t c) noexcept {
  if (at_end() || characters_[position_] != c) return false;
  ++position_;
  return true;
}

// Folding from the left makes 8-3-2 equal 3, not 7. The loop also stops when a sum or difference
// has no value.
std::optional<Ratio> Parser::expression() {
  auto value = term();
  while (value) {
    if (take(U'+')) {
      ++operators_;
      auto right = term();
      if (!right) return std::nullopt;
      value = value->add(*right);
    } else if (take(U'-')) {
      ++operators_;
      auto right = term();
      if (!right) return std::nullopt;
      value = value->sub(*right);
    } else {
      break;
    }
  }
  return value;
}

// Works on whole unary values before expression sees them, which gives these operators precedence
// over + and -. Folding from the left makes 6/3*2 equal 4.
std::optional<Ratio> Parser::term() {
  auto value = unary();
  while (value) {
    if (take(U'*') || take(U'\u00D7')) {
      ++operators_;
      auto right = unary();
      if (!right) return std::nullopt;
      value = value->mul(*right);
    } else if (take(U'/') || take(U'\u00F7')) {
      ++operators_;
      auto right = unary();
      if (!right) return std::nullopt;
      value = value->div(*right);
    } else {
      break;
    }
  }
  return value;
}

// A sign is not counted as an operator, but "%" is, so "-5" has no result while "50%" gives 0.5.
// The minus applies after any percent signs: -50% is the negation of 50/100.
std::optional<Ratio> Parser::unary() {
  while (take(U'+')) {
  }
  if (take(U'-')) {
    if (++depth_ > kMaxDepth) return std::nullopt;
    auto inner = unary();
    --depth_;
    if (!inner) return std::nullopt;
    return inner->neg();
  }
  auto value = primary();
  while (value && take(U'%')) {
    ++operators_;
    value = value->div(Ratio::integer(100));
  }
  return value;
}

std::optional<Ratio> Parser::primary() {
  if (take(U'(')) {
    if (++depth_ > kMaxDepth) return std::nullopt;
    auto inner = expression();
    --depth_;
    if (!inner || !take(U')')) return std::nullopt;
    return inner;
  }
  return number();
}

// Collects all digits into one integer and grows the scale only after the point, so "12.5" becomes
// 125 over 10. A second point ends the number and is left for the caller.
std::optional<Ratio> Parser::number() {
  Int128 digits = 0;
  Int128 scale = 1;
  bool any_digit = false;
  bool point = false;
  while (!at_end()) {
    const char32_t c = peek();
    if (is_digit(c)) {
      any_digit = true;
      if (__builtin_mul_overflow(digits, Int128{10}, &digits) ||
          __builtin_add_overflow(digits, Int128{c - U'0'}, &digits)) {
        return std::nullopt;
      }
      if (point && __builtin_mul_overflow(scale, Int128{10}, &scale)) return std::nullopt;
    } else if (c == U'.' && !point) {
      point = true;
    } else {
      break;
    }
    ++position_;
  }
  if (!any_digit) return std::nullopt;
  return Ratio::make(digits, scale);
}

// Long division yields ten digits, and what remains decides the rounding. For 2/3 every digit is 6
// with remainder 2; since 4 >= 3, the last digit rises to 7, giving 0.6666666667.
std::optional<std::string> format(const Ratio& value) {
  const Uint128 denominator = static_cast<Uint128>(value.denominator());
  Uint128 whole = magnitude(value.numerator()) / denominator;
  Uint128 remainder = magnitude(value.numerator()) % denominator;
  int digits[kFractionDigits];
  for (int& digit : digits) {
    // Gives up before the multiplication by ten could leave the signed range.
    if (remainder > kSignedMax / 10) return std::nullopt;
    remainder *= 10;
    digit = static_cast<int>(remainder / denominator);
    remainder %= denominator;
  }
  // remainder < denominator < 2^127, so doubling it cannot wrap.
  if (2 * remainder >= denominator) {
    // The carry turns trailing nines into zeros and raises the digit before them; ten nines raise
    // the whole part.
    int i = kFractionDigits - 1;
    while (i >= 0 && digits[i] == 9) digits[i--] = 0;
    if (i >= 0) {
      ++digits[i];
    } else {
      ++whole;  // whole < 2^127, so it cannot wrap
    }
  }
  int kept = kFractionDigits;
  while (kept > 0 && digits[kept - 1] == 0) --kept;
  std::string out;
  // The sign depends on the rounded digits, so a tiny negative value prints "0" and not "-0".
  if (value.numerator() < 0 && (whole != 0 || kept != 0)) out.push_back('-');
  out += decimal(whole);
  if (kept > 0) {
    out.push_back('.');
    for (int i = 0; i < kept; ++i) out.push_back(static_cast<char>('0' + digits[i]));
  }
  return out;
}

std::optional<std::string> evaluate(std::string_view expression) {
  std::u32string characters;
  std::size_t pos = 0;
  while (pos < expression.size()) {
    auto c = vl_base::next_scalar(expression, pos);
    if (!c) return std::nullopt;
    characters.push_back(*c);
  }
  Parser parser(characters);
  auto value = parser.expression();
  // Leftovers such as the last character of "1+2)" void the result even though 1+2 itself parsed.
  if (!value || !parser.at_end() || parser.operators() == 0) return std::nullopt;
  return format(*value);
}

std::vector<std::string> candidates(std::string_view expression) {
  if (expression.empty()) return {};
  auto value = evaluate(expression);
  if (!value) return {std::string(expression)};
  // For "1+2" this offers "1+2=3" and then "3".
  return {vl_base::fill("{}={}", expression, *value), *value};
}

}  // namespace vl_mobile::calculator
