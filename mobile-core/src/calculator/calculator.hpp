#pragma once
// Calculator mode's arithmetic: the expression grammar, exact evaluation and
// the decimal text of its value, and the candidates offered for an expression.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calculator/ratio.hpp"

namespace vl_mobile::calculator {

// An expression holds at most this many characters (× and ÷ count as one).
inline constexpr std::size_t kMaxExpressionCharacters = 64;

// Digits, % ( ) * + - . / and the signs × and ÷.
bool is_expression_character(char32_t c) noexcept;

// Recursive descent over the expression's characters:
//   expression = term { ("+" | "-") term }
//   term       = unary { ("*" | "×" | "/" | "÷") unary }
//   unary      = { "+" } ( "-" unary | primary { "%" } )
//   primary    = "(" expression ")" | number
//   number     = digits with at most one ".", at least one digit
class Parser {
 public:
  explicit Parser(std::u32string_view characters) noexcept : characters_(characters) {}

  // Parses one expression from the current position; none when it does not
  // parse, divides by zero or overflows.
  std::optional<Ratio> expression();

  std::size_t position() const noexcept { return position_; }
  bool at_end() const noexcept { return position_ == characters_.size(); }
  // Binary operators and "%" signs seen so far.
  std::size_t operators() const noexcept { return operators_; }

 private:
  std::optional<Ratio> term();
  std::optional<Ratio> unary();
  std::optional<Ratio> primary();
  std::optional<Ratio> number();
  bool take(char32_t c) noexcept;
  char32_t peek() const noexcept { return at_end() ? U'\0' : characters_[position_]; }

  std::u32string_view characters_;
  std::size_t position_ = 0;
  std::size_t operators_ = 0;
  std::size_t depth_ = 0;
};

// The value with at most ten fraction digits, rounded half away from zero,
// without trailing zeros and without a sign on a value that rounds to zero.
// None for an empty or malformed expression, one with leftover characters,
// one with no operator (so "5", "-5" and "(5)" have none), a division by
// zero and an overflow.
std::optional<std::string> evaluate(std::string_view expression);

// The decimal text of a value, as `evaluate` writes it; none when the long
// division would leave the signed 128-bit range.
std::optional<std::string> format(const Ratio& value);

// Nothing for an empty expression; the expression itself when it has no
// value; otherwise "expression=value" then the value.
std::vector<std::string> candidates(std::string_view expression);

}  // namespace vl_mobile::calculator
