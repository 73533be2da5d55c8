// Prefix completions, with the user's pinyin words in front, and the
// supplemental lexicons' completions.
#include <gtest/gtest.h>

#include <limits>

#include "session_fixture.hpp"

namespace {

using namespace session_fixture;
using vl_engine::query::PinyinQueryPlan;
using vl_user_data::AddUserEntry;
using vl_user_data::SuppressCandidate;

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

// The weights differ from row to row, so an expected order by weight is never a matter of ties.
// For ni it runs 你好 5000, 您 2000, 你好吗 400, 你和 300.
IndexPtr main_table() {
  return table(kLetters, {{"ni", "你", 1000},     {"nihao", "你好", 5000}, {"nihaoma", "你好吗", 400},
                          {"nihe", "你和", 300},   {"nin", "您", 2000},     {"za", "杂", 50},
                          {"zhang", "张", 60},     {"zai", "在", 900},      {"zhe", "这", 800}},
               "Morla全拼");
}

// Switches pinyin user entries on before rebuilding the abbreviation entries, with the user data
// already in the session. Tests that want no personal words in front build a plain session
// instead.
Session pinyin_session(vl_user_data::UserData data = {}) {
  Session s = session(main_table(), std::move(data));
  s.set_pinyin_user_entries(true);
  s.rebuild_personal_abbreviation_entries();
  return s;
}

}  // namespace

// A completion is longer than what was typed: 泥 and 你 both have the code ni itself, so neither is
// in the list. Personal words come before every index row whatever the weights, the longer code
// first.
TEST(PrefixCompletions, PersonalWordsInFrontLongerCodeFirst) {
  Session s = pinyin_session(user_data({AddUserEntry{"nihao", "拟好"}, AddUserEntry{"nihaoma", "拟好吗"},
                                        AddUserEntry{"nihe", "你和"}, AddUserEntry{"ni", "泥"}}));
  const auto list = s.prefix_candidates_for_query("ni", false, 10, nullptr, std::nullopt);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"拟好吗", "拟好", "你好", "您", "你好吗", "你和"}))
      << "the 7-byte match, then the 5-byte one, then the index by weight; 你和 stays an index row";
  EXPECT_EQ(list[0].source, CandidateSource::UserEntry);
  EXPECT_EQ(list.back(), (Candidate{"你和", CandidateSource::MainIndex}));
  EXPECT_EQ(s.personal_completion_candidate_code("ni", "拟好吗", nullptr), "nihaoma");
  EXPECT_EQ(s.prefix_candidate_code("ni", "你好吗", false), "nihaoma");
  EXPECT_TRUE(s.prefix_candidates_for_query("ni", false, 0, nullptr, std::nullopt).empty())
      << "limit 0, even with personal matches";
  // An empty query matches no personal word, although every code begins with it.
  EXPECT_TRUE(s.personal_completion_matches("").empty());
  const auto everything = s.prefix_candidates_for_query("ni", false, std::numeric_limits<std::size_t>::max(), nullptr,
                                                        std::nullopt);
  EXPECT_EQ(everything, list) << "an unbounded limit does not wrap";
  // Two syllables keep nihao and nihe and drop 您 with one and 你好吗 with three. The personal 拟好吗
  // also has three and stays.
  EXPECT_EQ(texts(s.prefix_candidates_for_query("ni", false, 10, nullptr, 2)),
            (std::vector<std::string>{"拟好吗", "拟好", "你好", "你和"}))
      << "the syllable count applies to index rows only";
}

TEST(PrefixCompletions, LoneInitialAndPlans) {
  Session s = pinyin_session(user_data({AddUserEntry{"zhege", "这个"}, AddUserEntry{"zaijian", "再见"}}));
  // The plan takes z as a complete initial of its own, so zh is a different initial and not a
  // longer spelling of it. That removes 这, 张 and the personal 这个.
  const auto lone = PinyinQueryPlan::fixed_syllables("z", {1}, true);
  EXPECT_EQ(texts(s.prefix_candidates_for_query("z", false, 10, &lone, std::nullopt)),
            (std::vector<std::string>{"再见", "在", "杂"}))
      << "a lone z completes to za and zai, never to zh";
  // Without the plan any code that begins with z counts. zaijian has seven letters and zhege five,
  // hence 再见 before 这个; the index rows follow by weight, 900, 800, 60, 50.
  EXPECT_EQ(texts(s.prefix_candidates_for_query("z", false, 10, nullptr, std::nullopt)),
            (std::vector<std::string>{"再见", "这个", "在", "这", "张", "杂"}));
  // The personal 再见 fits the plan but has two characters, so only the two index rows remain.
  EXPECT_EQ(texts(s.prefix_single_character_candidates_for_query("z", false, 10, &lone)),
            (std::vector<std::string>{"在", "杂"}));
  const auto two = PinyinQueryPlan::fixed_syllables("nih", {2, 3}, false);
  EXPECT_TRUE(s.prefix_single_character_candidates_for_query("nih", false, 10, &two).empty())
      << "two syllables are never one character";
}

// This session has no pinyin user entries, so the use counts act on index rows alone. 你好吗 weighs
// only 400 and leads because of its 3 uses, while 您 with 9 uses stays behind 你好, 2000 against
// 5000.
TEST(PrefixCompletions, FiltersDuplicatesAndFrequency) {
  auto data = user_data(join({{SuppressCandidate{"nihe", "你和"}}, uses("nin", "您", 9), uses("nihaoma", "你好吗", 3)}));
  Session s = session(main_table(), data);
  // 你好 has weight 5000 here and in the main table, to show which source is kept when the same word
  // comes from both; 你们, at 450, exists only here.
  s.set_standard_pinyin_supplemental_indexes(
      {table(kLetters, {{"nihao", "你好", 5000}, {"nimen", "你们", 450}}, "Morla全拼")});
  const auto list = s.prefix_candidates_for_query("ni", false, 10, nullptr, std::nullopt);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"你好吗", "你好", "您", "你们"}))
      << "a counted word first; a counted single character keeps its weight place; suppressed rows go";
  EXPECT_EQ(list[1].source, CandidateSource::MainIndex) << "equal weights: the main index's row";
  EXPECT_EQ(list[3].source, CandidateSource::Supplemental);
}

TEST(SupplementalCompletions, Cases) {
  Session none = session(main_table());
  EXPECT_TRUE(none.supplemental_prefix_candidates("nih", false, 10).empty()) << "no lexicon";

  auto data = user_data(join({uses("zhuo", "桌", 2), {SuppressCandidate{"zhuozi", "桌子"}}}));
  Session s = session(main_table(), data);
  // 桌子 has two codes, and only zhuozi is suppressed. Suppression goes by code and word together,
  // so the word survives through zhuoz, with that row's weight of 10 and not 50.
  s.set_supplemental_indexes({table(kLetters, {{"zhuozi", "桌子", 50}, {"zhuoz", "桌子", 10}, {"zhuo", "桌", 5},
                                               {"zhuomian", "桌面", 70}}),
                              table(kLetters, {{"zhuomian", "桌面", 70}, {"zhuoyi", "桌椅", 60}})});
  // Supplemental completions start at three bytes; the same prefix with one more letter gives the
  // full list below.
  EXPECT_TRUE(s.supplemental_prefix_candidates("zh", false, 10).empty()) << "two bytes";
  EXPECT_TRUE(s.supplemental_prefix_candidates("zhu", false, 0).empty());
  // 桌 weighs only 5 and is first because it has been used twice. The rest go by weight, 70, 60,
  // 10, and 桌面, which both lexicons hold, is listed once.
  EXPECT_EQ(texts(s.supplemental_prefix_candidates("zhu", false, 10)),
            (std::vector<std::string>{"桌", "桌面", "桌椅", "桌子"}))
      << "the used character first; one 桌面; 桌子 from its other code";
  for (const auto& c : s.supplemental_prefix_candidates("zhu", false, 10)) EXPECT_EQ(c.source, CandidateSource::Supplemental);
  EXPECT_EQ(s.prefix_candidate_code("zhu", "桌椅", false), "zhuoyi") << "the code lookup sees supplemental words";
}
