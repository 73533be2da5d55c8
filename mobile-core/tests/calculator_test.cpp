// The calculator's exact arithmetic, its decimal text and its candidates.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "calculator/calculator.hpp"
#include "calculator/ratio.hpp"

using namespace vl_mobile::calculator;

namespace {

// 2^126, 2^127 - 1 and 2^127 - 2 as decimal texts.
constexpr const char* kTwoTo126 = "85070591730234615865843651857942052864";
constexpr const char* kMax = "170141183460469231731687303715884105727";
constexpr const char* kMaxLessOne = "170141183460469231731687303715884105726";

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

TEST(CalculatorEvaluate, Values) {
  struct Case {
    std::string expression;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"1/3", "0.3333333333"},
      {"2/3", "0.6666666667"},
      {"10/4", "2.5"},
      {"1+2", "3"},
      {"50%", "0.5"},
      {"50%%", "0.005"},
      {"0.1+0.2", "0.3"},
      {"7\u00F72\u00D73", "10.5"},
      {"2\u00D7(3+4)", "14"},
      {"-3*-3", "9"},
      {"0.99999999999+0", "1"},
      {"0-0.00000000001", "0"},
      // Half away from zero, on both sides, and carries into the integer part.
      {"0.00000000005+0", "0.0000000001"},
      {"-0.00000000005+0", "-0.0000000001"},
      {"0.000000000049+0", "0"},
      {"9.99999999995+0", "10"},
      {"-1/3", "-0.3333333333"},
      {"1-2", "-1"},
      // Left to right, with precedence and unary signs.
      {"8-3-2", "3"},
      {"8/4/2", "1"},
      {"1+2*3", "7"},
      {"++1+1", "2"},
      {"--2*1", "2"},
      {"-(1+1)*3", "-6"},
      {"5.+.5", "5.5"},
      {"007*1", "7"},
      {"(1/3)*3", "1"},
      {"1/7", "0.1428571429"},
      {"200%*3", "6"},
      // The ends of the signed range.
      {cat({kMax, "+0"}), kMax},
      {cat({"-", kMax, "+0"}), cat({"-", kMax})},
      {cat({kMax, "/", kMax}), "1"},
      {cat({kTwoTo126, "*-2/2"}), std::nullopt},  // -2^127 before the division
      // No value.
      {"5", std::nullopt},
      {"-5", std::nullopt},
      {"(5)", std::nullopt},
      {"1/0", std::nullopt},
      {"1/(2-2)", std::nullopt},
      {"0%/0", std::nullopt},
      {"2*(3", std::nullopt},
      {"1+2)", std::nullopt},
      {".", std::nullopt},
      {".+1", std::nullopt},
      {"1..2+1", std::nullopt},
      {"1.2.3+1", std::nullopt},
      {"1+", std::nullopt},
      {"", std::nullopt},
      {"1 + 2", std::nullopt},
      {"a+1", std::nullopt},
      {"1+\xff", std::nullopt},
      // Overflow of a product, of a sum and of a number's own digits.
      {cat({kMax, "*2"}), std::nullopt},
      {cat({kMax, "+1"}), std::nullopt},
      {cat({kMax, "0+0"}), std::nullopt},
      // A reduced numerator of -2^127 has no value, whether it comes from a
      // product or a sum.
      {cat({"-", kTwoTo126, "*2"}), std::nullopt},
      {cat({"1-", kMax, "-2"}), std::nullopt},
      // The long division would leave the signed range.
      {cat({kMaxLessOne, "/", kMax}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate(c.expression), c.value) << c.expression;
  }
}

TEST(CalculatorEvaluate, TheMendedNumeratorIsExactlyMinusTwoTo127) {
  // -(2^127 - 1) is the smallest value; one less has no value.
  EXPECT_EQ(evaluate(cat({"-", kMax, "-0"})), cat({"-", kMax}));
  EXPECT_EQ(evaluate(cat({"-", kMax, "-1"})), std::nullopt);
  // -2^126/3 is in range; -2^127/3 is not, although its denominator is not 1.
  EXPECT_EQ(evaluate(cat({"-", kTwoTo126, "*(1/3)"})), "-28356863910078205288614550619314017621.3333333333");
  EXPECT_EQ(evaluate(cat({"-", kTwoTo126, "*(2/3)"})), std::nullopt);
}

TEST(CalculatorEvaluate, DeepNestingHasNoValueInsteadOfExhaustingTheStack) {
  std::string deep(100000, '(');
  deep += "1+1";
  deep += std::string(100000, ')');
  EXPECT_EQ(evaluate(deep), std::nullopt);
  EXPECT_EQ(evaluate(std::string(100000, '-') + "1*1"), std::nullopt);
  EXPECT_EQ(evaluate("((((1+1))))"), "2");
}

TEST(CalculatorRatio, ReductionAndLimits) {
  constexpr Int128 kMin = std::numeric_limits<Int128>::min();
  constexpr Int128 kMaxValue = std::numeric_limits<Int128>::max();
  struct Case {
    Int128 n, d;
    std::optional<std::pair<Int128, Int128>> reduced;
  };
  const std::vector<Case> cases = {
      {6, -4, std::pair<Int128, Int128>{-3, 2}},
      {-6, -4, std::pair<Int128, Int128>{3, 2}},
      {0, -7, std::pair<Int128, Int128>{0, 1}},
      {5, 0, std::nullopt},
      {kMin, 1, std::nullopt},
      {kMin, -1, std::nullopt},
      {kMin, 2, std::pair<Int128, Int128>{kMin / 2, 1}},
      {kMin, kMin, std::pair<Int128, Int128>{1, 1}},
      {1, kMin, std::nullopt},  // the denominator's magnitude has no signed form
      {kMaxValue, -kMaxValue, std::pair<Int128, Int128>{-1, 1}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto r = Ratio::make(cases[i].n, cases[i].d);
    ASSERT_EQ(r.has_value(), cases[i].reduced.has_value()) << "case " << i;
    if (!r) continue;
    EXPECT_TRUE(r->numerator() == cases[i].reduced->first) << "case " << i;
    EXPECT_TRUE(r->denominator() == cases[i].reduced->second) << "case " << i;
  }
}

TEST(CalculatorRatio, ChecksEveryOperation) {
  constexpr Int128 kMaxValue = std::numeric_limits<Int128>::max();
  const Ratio max = *Ratio::make(kMaxValue, 1);
  const Ratio tiny = *Ratio::make(1, kMaxValue);
  const Ratio half = *Ratio::make(1, 2);
  EXPECT_EQ(max.add(Ratio::integer(1)), std::nullopt);
  EXPECT_EQ(max.mul(Ratio::integer(2)), std::nullopt);
  EXPECT_EQ(tiny.mul(tiny), std::nullopt);  // the denominator overflows
  EXPECT_EQ(tiny.add(half), std::nullopt);  // so does the cross product's
  EXPECT_EQ(max.mul(half), Ratio::make(kMaxValue, 2));
  EXPECT_EQ(half.add(half), Ratio::integer(1));
  EXPECT_EQ(half.div(Ratio::integer(0)), std::nullopt);
  EXPECT_EQ(half.div(*Ratio::make(-1, 4)), Ratio::integer(-2));
  EXPECT_EQ(max.neg()->neg(), max);
  EXPECT_EQ(Ratio::integer(0).neg(), Ratio::integer(0));
}

TEST(CalculatorCandidates, ExpressionThenValue) {
  EXPECT_EQ(candidates(""), std::vector<std::string>{});
  EXPECT_EQ(candidates("1+2"), (std::vector<std::string>{"1+2=3", "3"}));
  EXPECT_EQ(candidates("7\u00F72"), (std::vector<std::string>{"7\u00F72=3.5", "3.5"}));
  EXPECT_EQ(candidates("1/0"), std::vector<std::string>{"1/0"});
  EXPECT_EQ(candidates("5"), std::vector<std::string>{"5"});
}

TEST(CalculatorCandidates, AcceptedCharacters) {
  const std::u32string accepted = U"0123456789%()*+-./\u00D7\u00F7";
  for (char32_t c = 0; c < 0x3000; ++c) {
    EXPECT_EQ(is_expression_character(c), accepted.find(c) != std::u32string::npos) << static_cast<unsigned>(c);
  }
}

}  // namespace
