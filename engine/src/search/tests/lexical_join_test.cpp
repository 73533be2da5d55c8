/*
 * Checks how a query is split in two and a word from each side joined into one sentence candidate.
 * The tests build a small index in memory, run the join on it and compare texts, scores and order,
 * so the row weights are chosen to make each limit and tie visible. Besides the letters, the
 * result depends on the flag for all characters, on the grammar, and on an optional plan that
 * restricts where the query may be cut.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../index/tests/index_fixture.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"

using namespace vl_engine::index;
using index_fixture::Row;
using vl_engine::grammar::Grammar;
using vl_engine::query::PinyinQueryPlan;

namespace {

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz'";

Index table(const std::vector<Row>& rows) { return index_fixture::owned(kLetters, rows, "Morla全拼"); }

// Keeps the list's order, so comparing the result checks ranking as well as scores.
std::vector<std::pair<std::string, std::int64_t>> scored(const std::vector<SentenceCandidate>& list) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& c : list) out.emplace_back(c.text, c.score);
  return out;
}

// Four rows for ma, one more than a left word takes, and two for nihao, far apart in weight. The
// row for 㐀 outweighs 兰 but has an extra field that keeps it out of ordinary queries.
const std::vector<Row> kRows = {{"ni", "你", 1000},   {"hao", "好", 1000}, {"nihao", "你好", 5000}, {"nihao", "拟好", 10},
                                {"ma", "吗", 100},    {"ma", "妈", 50},    {"ma", "马", 40},        {"ma", "麻", 30},
                                {"lan", "㐀", 9, 16}, {"lan", "兰", 1}};

}  // namespace

TEST(LexicalJoin, ScoresAndOrderByLeftWordThenScore) {
  const auto index = table(kRows);
  const Grammar empty;
  // Only the cut nihao|ma has rows on both sides. L acts as the whole part of the base-2
  // logarithm: 12 for 5000, 6 for 100, 3 for 10. Weights 50 and 40 both give 5, so 妈 and 马 tie at
  // -2432 and the heavier stands first; 麻, with 30, is the fourth and drops out.
  const auto joined = index.lexical_join_sentence_candidates_for_query("nihaoma", false, empty, nullptr);
  // 64·L(5000) + 64·L(100) + 96·(2² + 1²) − 4000 = 768 + 384 + 480 − 4000.
  EXPECT_EQ(scored(joined), (std::vector<std::pair<std::string, std::int64_t>>{{"你好吗", -2368},
                                                                               {"你好妈", -2432},
                                                                               {"你好马", -2432},
                                                                               {"拟好吗", -2944},
                                                                               {"拟好妈", -3008},
                                                                               {"拟好马", -3008}}))
      << "three per left word; the lighter left word after the heavier whatever the scores";
  for (const auto& c : joined) {
    EXPECT_EQ(c.code, "nihaoma");
    EXPECT_EQ(c.word_count, 2u);
    EXPECT_EQ(c.abbreviation_count, 0u);
    EXPECT_EQ(c.last_word->size(), 3u) << "the right word";
  }

  // The pair 你好 马 adds 1000 / 2 = 500 and the characters 好 马 on either side of the cut add 7. That
  // lifts 你好马 from -2432 to -1925, past 你好吗 at -2368.
  const auto grammar = Grammar::parse("你好\t马\t1000\n好\t马\t7\n").value();
  const auto with_grammar = index.lexical_join_sentence_candidates_for_query("nihaoma", false, grammar, nullptr);
  ASSERT_GE(with_grammar.size(), 3u);
  EXPECT_EQ(with_grammar[0].text, "你好马");
  EXPECT_EQ(with_grammar[0].score, -2432 + 500 + 7) << "half the word pair and the bigram across the cut";
}

// Each query fails in its own way: nihao splits only into two single characters, n and the empty
// query have no inner cut, niha leaves ha without a row, and xyz matches nothing.
TEST(LexicalJoin, NothingToJoin) {
  const auto index = table(kRows);
  const Grammar empty;
  for (std::string query : {"nihao", "n", "", "niha", "xyz"}) {
    EXPECT_TRUE(index.lexical_join_sentence_candidates_for_query(query, false, empty, nullptr).empty()) << query;
  }
}

TEST(LexicalJoin, TwoSingleCharactersAreNeverJoined) {
  const auto index = table({{"ni", "你", 1000}, {"hao", "好", 1000}});
  EXPECT_TRUE(index.lexical_join_sentence_candidates_for_query("nihao", false, Grammar{}, nullptr).empty());
}

TEST(LexicalJoin, RareCharactersOnlyWithAllCharacters) {
  const auto index = table(kRows);
  auto texts = [](const std::vector<SentenceCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.text);
    return out;
  };
  // Without the flag 㐀 is skipped and 兰 moves up; with it 㐀 leads under each left word, by 9 to 1.
  EXPECT_EQ(texts(index.lexical_join_sentence_candidates_for_query("nihaolan", false, Grammar{}, nullptr)),
            (std::vector<std::string>{"你好兰", "拟好兰"}));
  EXPECT_EQ(texts(index.lexical_join_sentence_candidates_for_query("nihaolan", true, Grammar{}, nullptr)),
            (std::vector<std::string>{"你好㐀", "你好兰", "拟好㐀", "拟好兰"}));
}

TEST(LexicalJoin, CutPointsLargestFirstAndPlanEnds) {
  // Words that are not Han pass every plan test but the boundaries.
  const auto index = table({{"ab", "AB", 1}, {"cde", "CDE", 1}, {"abc", "ABC", 1}, {"de", "DE", 1}});
  const Grammar empty;
  // abc|de and ab|cde both spell ABCDE, and the text is kept from the cut tried first, at 3.
  const auto joined = index.lexical_join_sentence_candidates_for_query("abcde", false, empty, nullptr);
  ASSERT_EQ(joined.size(), 1u) << "one text from two cuts";
  EXPECT_EQ(joined[0].last_word, "DE") << "the larger cut comes first";

  // Syllables end at 2 and 5, and 5 is the end of the query, which leaves 2 as the one inner cut.
  const auto plan = PinyinQueryPlan::fixed_syllables("abcde", {2, 5}, false);
  const auto planned = index.lexical_join_sentence_candidates_for_query("abcde", false, empty, &plan);
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].last_word, "CDE") << "only the cut at 2 is tried";

  auto no_ends = PinyinQueryPlan::plain("abcde");
  // An empty list of ends is not the same as no list: it allows no cut at all, whereas the plain
  // plan below leaves the ends unset.
  no_ends.syllable_ends = std::vector<std::size_t>{};
  EXPECT_TRUE(index.lexical_join_sentence_candidates_for_query("abcde", false, empty, &no_ends).empty());
  const auto plain = PinyinQueryPlan::plain("abcde");
  EXPECT_EQ(index.lexical_join_sentence_candidates_for_query("abcde", false, empty, &plain).size(), 1u)
      << "a plan without ends leaves every cut";
}

TEST(LexicalJoin, EightRowsASide) {
  std::vector<Row> rows = {{"ma", "吗", 100}};
  const std::string lefts[] = {"甲乙", "丙丁", "戊己", "庚辛", "壬癸", "子丑", "寅卯", "辰巳", "午未", "申酉"};
  // Weights run from 1 to 512, doubling each time, so no two left words tie. With a single right
  // word, eight results mean that the left side was limited to eight: weights 512 down to 4 stay,
  // 2 and 1 go.
  for (std::uint32_t i = 0; i < 10; ++i) rows.push_back({"nihao", lefts[i], 1u << i});
  const auto index = table(rows);
  const auto joined = index.lexical_join_sentence_candidates_for_query("nihaoma", false, Grammar{}, nullptr);
  ASSERT_EQ(joined.size(), 8u);
  EXPECT_EQ(joined.front().text, "申酉吗") << "heaviest left word first";
  EXPECT_EQ(joined.back().text, "戊己吗") << "the two lightest are cut";
}
