/*
 * Checks the rules of a query plan, which is the input text with optional syllable ends and
 * auxiliary codes. fixed_syllables validates the ends, with_auxiliary adds codes to a plan that
 * has them, and auxiliary_matches_word then tests a word over a span. The last test covers the
 * separate check of a candidate's length against a syllable count.
 */
#include <gtest/gtest.h>

#include "velto/base/utf8.hpp"
#include "velto/engine/search/candidate.hpp"
#include "velto/engine/search/query_plan.hpp"

using vl_engine::query::AuxiliaryMatcher;
using vl_engine::query::PinyinQueryPlan;

namespace {

// Accepts a character for a code when the code spells it: "中" fits "中".
class NamedCharacters : public AuxiliaryMatcher {
 public:
  bool matches(char32_t c, std::string_view code) const override { return code == vl_base::to_utf8(c); }
};

}  // namespace

TEST(PinyinQueryPlan, FixedSyllablesKeepsOnlyValidEnds) {
  struct Case {
    std::string input;
    std::vector<std::size_t> ends;
    bool kept;
  };
  // Ends must be positive, rise strictly and finish at the input's length. They count bytes and
  // may not fall inside a character: a中 has 4 bytes, so 1 is kept and 2 is within 中.
  const Case cases[] = {
      {"abcde", {2, 5}, true},    {"abcde", {2, 4}, false}, {"abcde", {0, 5}, false},
      {"abcde", {3, 2, 5}, false}, {"abcde", {}, false},     {"", {}, false},
      {"a中", {1, 4}, true},      {"a中", {2, 4}, false},   {"abcde", {2, 2, 5}, false},
  };
  for (const auto& c : cases) {
    const auto plan = PinyinQueryPlan::fixed_syllables(c.input, c.ends, true);
    EXPECT_EQ(plan.syllable_ends.has_value(), c.kept) << c.input << " " << c.ends.size();
    EXPECT_EQ(plan.lone_initial, c.kept) << "the flag survives only with the ends";
    EXPECT_EQ(plan.input, c.input);
    EXPECT_FALSE(plan.auxiliary.has_value());
    EXPECT_FALSE(plan.boundaries_only);
  }
}

TEST(PinyinQueryPlan, BoundariesAndAuxiliaryCodes) {
  const auto table = std::make_shared<NamedCharacters>();
  const auto plan = PinyinQueryPlan::fixed_syllables("abcde", {2, 5}, false);
  EXPECT_TRUE(plan.is_boundary(0));
  EXPECT_FALSE(plan.is_boundary(3));
  EXPECT_TRUE(plan.is_boundary(5));
  EXPECT_TRUE(PinyinQueryPlan::plain("abc").is_boundary(1));

  // Codes that are all empty add nothing, and codes need syllable ends to attach to.
  EXPECT_FALSE(PinyinQueryPlan::with_auxiliary(plan, {"", ""}, table).auxiliary.has_value());
  EXPECT_FALSE(PinyinQueryPlan::with_auxiliary(PinyinQueryPlan::plain("ab"), {"中"}, table).auxiliary.has_value());
  EXPECT_TRUE(plan.auxiliary_matches_word("任何", 1, 3)) << "no auxiliary part: anything";

  const auto coded = PinyinQueryPlan::with_auxiliary(plan, {"中"}, table);
  ASSERT_TRUE(coded.auxiliary.has_value());
  struct Case {
    const char* word;
    std::size_t start, end;
    bool fits;
  };
  // The one code 中 belongs to the first syllable; the second has none, so 国 fits 2..5 but not
  // 0..2. The word needs one character per syllable, and the span needs a boundary at both ends
  // and may not be empty.
  const Case cases[] = {
      {"中", 0, 2, true},   {"国", 0, 2, false},  {"国", 2, 5, true},    {"中国", 0, 2, false},
      {"中国", 0, 5, true}, {"国国", 0, 5, false}, {"中", 1, 2, false},   {"中", 0, 3, false},
      {"中", 2, 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coded.auxiliary_matches_word(c.word, c.start, c.end), c.fits)
        << c.word << " " << c.start << ".." << c.end;
  }
  auto no_ends = coded;
  no_ends.syllable_ends.reset();
  EXPECT_FALSE(no_ends.auxiliary_matches_word("中", 0, 2));
}

TEST(CandidateSyllables, CountAppliesToAllHanTexts) {
  using vl_engine::session::candidate_matches_query_syllables;
  struct Case {
    const char* text;
    std::optional<std::size_t> count;
    bool ok;
  };
  // A letter or a punctuation mark in the text switches the count off. The empty text is still
  // counted and fails 2.
  const Case cases[] = {{"中国", 2, true},   {"中国人", 2, false}, {"中a", 2, true},  {"中，", 3, true},
                        {"", 2, false},      {"", std::nullopt, true}, {"中国人", std::nullopt, true}};
  for (const auto& c : cases) EXPECT_EQ(candidate_matches_query_syllables(c.text, c.count), c.ok) << c.text;
}
