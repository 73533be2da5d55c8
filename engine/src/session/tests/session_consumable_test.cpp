// Words that consume the beginning of the typed input.
#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using namespace session_fixture;
using vl_engine::query::PinyinQueryPlan;
using vl_user_data::AddUserEntry;
using vl_user_data::SuppressCandidate;

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

// The codes nest on purpose: ni, nihao and nihaoma all begin nihaomama, so one query has several
// possible beginnings of different length.
IndexPtr main_table() {
  return table(kLetters, {{"ni", "你", 1000}, {"hao", "好", 1000}, {"nihao", "你好", 5000}, {"ma", "吗", 100},
                          {"nihaoma", "你好吗", 400}, {"nimen", "你们", 300}, {"men", "们", 100}},
               "Morla全拼");
}

// Pinyin user entries are switched on before the abbreviation entries are rebuilt, with the user
// data already in the session.
Session pinyin_session(vl_user_data::UserData data = {}) {
  Session s = session(main_table(), std::move(data));
  s.set_pinyin_user_entries(true);
  s.rebuild_personal_abbreviation_entries();
  return s;
}

// Reduces each match to the number of typed bytes it uses up and its word, in the order returned.
// The words are copied out, so the result does not depend on the entries the matches point to.
std::vector<std::pair<std::size_t, std::string>> matches(const Session& s, std::string_view query, bool abbreviations,
                                                         const PinyinQueryPlan* plan = nullptr) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (const auto& m : s.personal_consumable_prefix_matches_for_query(query, abbreviations, plan)) {
    out.emplace_back(m.consumed, m.entry->word);
  }
  return out;
}

}  // namespace

// A match has to leave some of the input for the next word: of the nine letters, 你好吗 takes seven
// and 你好 five. The index holds both words too, and they are still listed once.
TEST(ConsumablePrefixes, PersonalMatchesFirstLongerWordsFirst) {
  Session s = pinyin_session(user_data({AddUserEntry{"nihao", "你好"}, AddUserEntry{"nihaoma", "你好吗"}}));
  EXPECT_EQ(matches(s, "nihaomama", false), (std::vector<std::pair<std::size_t, std::string>>{{7, "你好吗"}, {5, "你好"}}));
  const auto list = s.consumable_prefix_candidates_for_query("nihaomama", false, 60, false, nullptr);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"你好吗", "你好", "你"}))
      << "personal words once, as user entries; then index rows not yet listed";
  EXPECT_EQ(list[0].source, CandidateSource::UserEntry);
  EXPECT_EQ(list[2].source, CandidateSource::MainIndex);
  EXPECT_EQ(s.consumable_prefix_candidate_code_for_query("nihaomama", "你好", false, false, nullptr), "nihao");
  EXPECT_EQ(s.personal_consumable_prefix_match_for_query("nihaomama", "你好吗", false, nullptr),
            (std::pair<std::size_t, std::string>{7, "nihaoma"}));
  EXPECT_EQ(s.consumable_prefix_candidate_code_for_query("nihaomama", "你", false, false, nullptr), "ni");
  // With nothing typed there is no beginning to consume, even with abbreviations on.
  EXPECT_TRUE(s.consumable_prefix_candidates_for_query("", false, 60, true, nullptr).empty());
}

TEST(ConsumablePrefixes, LimitsAndAbbreviations) {
  Session s = pinyin_session(user_data({AddUserEntry{"nihao", "你好"}, AddUserEntry{"nihaoma", "你好吗"},
                                        AddUserEntry{"nimen", "你们"}}));
  EXPECT_EQ(texts(s.consumable_prefix_candidates_for_query("nihaomama", false, 2, false, nullptr)),
            (std::vector<std::string>{"你好吗", "你好"}))
      << "three personal matches, limit 2";
  // A code equal to the whole query is no full-code match; by initials the
  // longest reading that leaves input over counts.
  EXPECT_TRUE(matches(s, "nimen", true).empty());
  // nimen can be read here as n and men, four letters, or as n and m, two; the longer one counts,
  // and hao is left over.
  EXPECT_EQ(matches(s, "nmenhao", true), (std::vector<std::pair<std::size_t, std::string>>{{4, "你们"}}));
  // 你好吗 as n, h, ma would use up all four letters and leave nothing, so the shorter reading n, h,
  // m counts, with three. 你好 takes n and h.
  EXPECT_EQ(matches(s, "nhma", true), (std::vector<std::pair<std::size_t, std::string>>{{3, "你好吗"}, {2, "你好"}}));
  EXPECT_TRUE(matches(s, "nhma", false).empty()) << "initials only with the abbreviation flag";
}

// A plan fixes where the syllables of the query end, and a full-code match must stop at one of
// those ends.
TEST(ConsumablePrefixes, PlansDecideFullCodeMatches) {
  Session s = pinyin_session(user_data({AddUserEntry{"nihao", "你好"}}));
  // Ends at 2, 5 and 7 read the query as ni, hao, ma, so the five letters of nihao stop at a
  // syllable end.
  const auto split = PinyinQueryPlan::fixed_syllables("nihaoma", {2, 5, 7}, false);
  EXPECT_EQ(matches(s, "nihaoma", true, &split), (std::vector<std::pair<std::size_t, std::string>>{{5, "你好"}}));
  const auto other = PinyinQueryPlan::fixed_syllables("nihaoma", {2, 4, 7}, false);
  EXPECT_TRUE(matches(s, "nihaoma", true, &other).empty())
      << "5 is no syllable end: dropped, and initials are not tried for a full-code prefix";
}

// Suppression applies to rows of the index and not to the user's own words, even when the same
// code and word is both added and suppressed.
TEST(ConsumablePrefixes, IndexRowsFilteredPersonalNot) {
  Session s = pinyin_session(user_data({AddUserEntry{"nihao", "你好"}, SuppressCandidate{"nihao", "你好"},
                                        SuppressCandidate{"ni", "你"}}));
  // 你好吗 is missing for another reason than 你: its code is the whole query and would leave nothing
  // to type on.
  EXPECT_EQ(texts(s.consumable_prefix_candidates_for_query("nihaoma", false, 60, false, nullptr)),
            (std::vector<std::string>{"你好"}))
      << "the suppressed index row 你 goes; the personal 你好 stays";
  // The only single character that begins nihao is 你, and this user has suppressed it. The plain
  // session below has no such entry and lists it.
  EXPECT_TRUE(s.consumable_prefix_single_character_candidates_for_query("nihao", false, 60, nullptr).empty());
  Session plain = session(main_table());
  EXPECT_EQ(texts(plain.consumable_prefix_single_character_candidates_for_query("nihao", false, 60, nullptr)),
            (std::vector<std::string>{"你"}))
      << "ni, where hao begins a code";
}
