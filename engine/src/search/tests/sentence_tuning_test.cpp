/*
 * Checks how setting texts become numbers, how those numbers set the beam width, arc limit and
 * penalties, and how arcs are scored. The texts are passed in as arguments, so these parsing
 * checks do not depend on the process environment. Bad input is handled in two ways: unreadable
 * text, or a beam or arc setting out of range, counts as not set, while a readable penalty that is
 * too large is pulled back to a bound.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "velto/engine/index/sentence_tuning.hpp"

using namespace vl_engine::index;

TEST(SentenceTuningParse, StrictForms) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> unsigned_value;
    std::optional<std::int64_t> signed_value;
  };
  // The whole text must be an optional sign followed by ASCII digits. A number that does not fit
  // is refused, not cut down: 2^64 − 1 is read as unsigned but is too big for signed, and one more
  // fails both.
  const Case cases[] = {
      {"4", 4, 4},
      {"+4", 4, 4},
      {"-50", std::nullopt, -50},
      {"007", 7, 7},
      {" 4", std::nullopt, std::nullopt},
      {"4 ", std::nullopt, std::nullopt},
      {"4\n", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"++4", std::nullopt, std::nullopt},
      {"+-4", std::nullopt, std::nullopt},
      {"12ab", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"4.0", std::nullopt, std::nullopt},
      {"\xef\xbc\x94", std::nullopt, std::nullopt},  // a full-width 4
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"9223372036854775807", 9223372036854775807ULL, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::nullopt, std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_sentence_unsigned(c.text), c.unsigned_value) << "'" << c.text << "'";
    EXPECT_EQ(parse_sentence_signed(c.text), c.signed_value) << "'" << c.text << "'";
  }
}

TEST(SentenceTuningParse, RangesBeamAndArcLimit) {
  using S = std::optional<std::string_view>;
  struct Case {
    S scale, minimum, arcs;
    std::size_t beam;
    std::optional<std::size_t> arc_limit;
  };
  // The beam is 16 times the scale, raised to the minimum if that is larger: scale 4 gives 64,
  // which a minimum of 40 leaves alone. Scale 17 is ignored and gives 16, where clamping it to 16
  // would have given 256.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 16, std::nullopt},
      {"+4", std::nullopt, std::nullopt, 64, std::nullopt},
      {"0", std::nullopt, std::nullopt, 16, std::nullopt},
      {"17", std::nullopt, std::nullopt, 16, std::nullopt},
      {"16", std::nullopt, std::nullopt, 256, std::nullopt},
      {std::nullopt, "40", std::nullopt, 40, std::nullopt},
      {"4", "40", std::nullopt, 64, std::nullopt},
      {std::nullopt, "100", std::nullopt, 16, std::nullopt},
      {std::nullopt, std::nullopt, "0", 16, std::nullopt},
      {std::nullopt, std::nullopt, "33", 16, std::nullopt},
      {std::nullopt, std::nullopt, "32", 16, 32},
  };
  for (const auto& c : cases) {
    const auto overrides = sentence_beam_overrides_from(c.scale, c.minimum, c.arcs);
    EXPECT_EQ(sentence_beam_width(overrides), c.beam);
    EXPECT_EQ(overrides.arc_limit, c.arc_limit);
  }
  const SentenceBeamOverrides plain;
  // With no override the input length decides, and the limit drops from 4 to 2 between lengths 16
  // and 17.
  EXPECT_EQ(sentence_arc_limit(16, plain, std::nullopt), 4u);
  EXPECT_EQ(sentence_arc_limit(17, plain, std::nullopt), 2u);
  const auto eight = sentence_beam_overrides_from(std::nullopt, std::nullopt, "8");
  EXPECT_EQ(sentence_arc_limit(5, eight, std::nullopt), 8u);
  EXPECT_EQ(sentence_arc_limit(5, eight, 1), 1u) << "the caller's limit wins";
  // A 0 from the settings is refused in the table above, but a 0 from the caller stands.
  EXPECT_EQ(sentence_arc_limit(5, eight, 0), 0u) << "and is used unchanged";
}

TEST(SentenceTuningParse, PenaltiesClamped) {
  EXPECT_EQ(sentence_penalty_from(std::nullopt, 2400), 2400);
  EXPECT_EQ(sentence_penalty_from("-", 0), 0);
  EXPECT_EQ(sentence_penalty_from("50x", 0), 0);
  // Negative penalties are accepted; they act as a bonus and raise the arc score.
  EXPECT_EQ(sentence_penalty_from("-50", 0), -50);
  EXPECT_EQ(sentence_penalty_from("9223372036854775807", 0), kSentencePenaltyBound);
  EXPECT_EQ(sentence_penalty_from("-9223372036854775808", 0), -kSentencePenaltyBound);
}

TEST(SentenceArcScores, WorkedValues) {
  // Weight 1000 (level 9), two characters, default penalties.
  const SentencePenalties d;
  // Level 9 and two characters give 576 + 384 − 2000 = −1040. A completion costs 300 more, and a
  // phrase with one initial costs 1200 more.
  EXPECT_EQ(lexicon_arc_score(1000, 2, d.syllable), -1040);
  EXPECT_EQ(completion_arc_score(1000, 2, d.syllable), -1340);
  EXPECT_EQ(abbreviation_phrase_arc_score(1000, 2, 1, d.phrase), -2240);
  // An initial arc covers one character, so this is 576 + 96 − 2000 − 2400 = −3728.
  EXPECT_EQ(initial_arc_score(1000, d.abbreviation, d.syllable), -3728);
  // Weight plays no part here: 384 − 120 = 264, and one initial takes off 1200.
  EXPECT_EQ(personal_arc_score(2, 0, d.phrase, d.syllable), 264);
  EXPECT_EQ(personal_arc_score(2, 1, d.phrase, d.syllable), -936);
  EXPECT_EQ(lexicon_arc_score(0, 1, 0), lexicon_arc_score(1, 1, 0)) << "L(0) = L(1) = 0";
  EXPECT_EQ(lexicon_arc_score(2, 1, 0) - lexicon_arc_score(1, 1, 0), 64);
  EXPECT_EQ(lexicon_arc_score(1000, 2, -50) - lexicon_arc_score(1000, 2, 0), 100)
      << "a syllable penalty of -50 raises a two-character lexicon arc by 100";
  EXPECT_EQ(initial_arc_score(1000, 2400, -50) - initial_arc_score(1000, 2400, 0), 50) << "once per initial arc";
  EXPECT_EQ(personal_arc_score(3, 0, 1200, -50) - personal_arc_score(3, 0, 1200, 0), 150) << "once per character";
  // Extreme penalties and words stay inside 64 bits.
  EXPECT_LT(lexicon_arc_score(0xFFFFFFFF, std::numeric_limits<std::uint64_t>::max(), -kSentencePenaltyBound),
            std::numeric_limits<std::int64_t>::max() / 1024);
}

TEST(SentenceArcScores, ExcessRule) {
  struct Case {
    std::uint64_t held, added, allowance;
    std::int64_t cost;
  };
  // Each step pays only for the excess it adds, so a path's total does not depend on how its
  // initials are split among arcs. With 5 held and an allowance of 1, the four already over are
  // not charged again. In the last row the sum stops at the maximum, one above what was held, so
  // one initial is charged; a wrapped sum would look as if it were within the allowance.
  const Case cases[] = {
      {1, 1, 2, 0},      // within the allowance
      {2, 1, 2, 2000},   // the next initial pays once
      {0, 3, 1, 4000},   // two beyond the allowance
      {5, 0, 1, 0},      // adding nothing costs nothing
      {std::numeric_limits<std::uint64_t>::max() - 1, 5, 0, 2000},  // the sum saturates
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excess_abbreviation_cost(c.held, c.added, c.allowance, 2000), c.cost)
        << c.held << "+" << c.added << " allowance " << c.allowance;
  }
}
