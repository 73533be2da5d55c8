/*
 * Checks the parts that sentence composition draws on: the order of rows, the best rows of a run,
 * completions and initials for a typed tail, and phrase arcs, which hold an end offset, a row and
 * a count of initials. Arc search uses the abbreviation data of a full-pinyin table, optionally
 * with a plan whose masks say where initials may stand. The personal-word tests pass in code and
 * word and rely on single-character rows to split the code. Ties fall back on row order, so moving
 * fixture rows changes expected results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "../../index/ranked_list.hpp"
#include "../../index/tests/index_fixture.hpp"
#include "velto/engine/index/index.hpp"

using namespace vl_engine::index;
using index_fixture::Row;

namespace {

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz'";
const std::string kFullPinyin = "Morla全拼";

Index pinyin(const std::vector<Row>& rows) { return index_fixture::owned(kLetters, rows, kFullPinyin); }

// (end, word, initials) of each arc, in the returned order.
std::vector<std::tuple<std::size_t, std::string, std::uint64_t>> described(
    const Index& index, const std::vector<AbbreviationPhraseArc>& arcs) {
  std::vector<std::tuple<std::size_t, std::string, std::uint64_t>> out;
  for (const auto& a : arcs) out.emplace_back(a.end, std::string(index.entry(a.row).word), a.initials);
  return out;
}

using Arcs = std::vector<std::tuple<std::size_t, std::string, std::uint64_t>>;

// Syllables of a small table and some phrases over them.
Index phrase_index() {
  // 字画 stands before 中华 although it is lighter, which lets the arc tests tell row order from
  // weight order. xia stands beside xian, so the shortened form is also a full syllable of the
  // table.
  return pinyin({{"zhong", "中", 9},      {"guo", "国", 9},        {"zi", "字", 9},         {"hua", "华", 9},
                 {"hua", "画", 8},        {"xian", "先", 9},       {"xia", "下", 9},        {"sheng", "生", 9},
                 {"huo", "活", 9},        {"dong", "动", 9},       {"a", "啊", 9},          {"ha", "哈", 9},
                 {"zhongguo", "中国", 50}, {"zihua", "字画", 40},   {"zhonghua", "中华", 60}, {"xiansheng", "先生", 30},
                 {"xianshenghuodong", "先生活动", 20}, {"aha", "啊哈", 10}});
}

}  // namespace

TEST(SentenceArcOrder, HeavierThenLowerRow) {
  const auto index = pinyin({{"a", "甲", 1}, {"a", "乙", 0}, {"a", "丙", 1000}, {"a", "丁", 1023}, {"a", "戊", 1}});
  EXPECT_EQ(index.sentence_arc_precedes(0, 1), std::strong_ordering::less) << "weight 1 before weight 0, same level";
  EXPECT_EQ(index.sentence_arc_precedes(3, 2), std::strong_ordering::less) << "1023 before 1000 within level 9";
  EXPECT_EQ(index.sentence_arc_precedes(0, 4), std::strong_ordering::less) << "equal weight: lower row";
  // The row number breaks the last tie, so a row is equal only to itself.
  EXPECT_EQ(index.sentence_arc_precedes(4, 4), std::strong_ordering::equal);
}

// Rows of an index with sentence adjustments, kept per span: the first of
// the passing rows in sentence_arc_precedes order, for every limit.
TEST(SentenceArcOrder, BestRowsOfARunAreTheFrontOfThatOrder) {
  auto index = pinyin({{"a", "甲", 1000},
                       {"a", "乙", 1023},  // the level of 甲: the heavier goes first
                       {"a", "丙", 5},
                       {"a", "丁", 1000},  // 甲 again: the lower row goes first
                       {"a", "戊", 70000},
                       {"a", "己", 0},
                       {"a", "㐀", 1023, kClassCharacterScope},  // left out unless all characters
                       {"a", "辛", 300},
                       {"a", "壬", 2}});
  // Adjustments that reorder the weights: 丙 and 己 rise above 甲's level,
  // 戊 falls below it; 辛 ties 己 on rank and is heavier, 壬 ties 戊 and is
  // lighter.
  index.sentence_adjustments = {0, 0, 1024, 0, -1024, 640, 0, 128, -64};
  // Rank is 64 times the weight's level plus the adjustment: 甲, 乙, 丁 and 㐀 have 576, 丙 1152, 己 and
  // 辛 640, 戊 and 壬 0. The order is thus 丙 辛 己 乙 甲 丁 戊 壬; with all characters, 㐀 follows 乙, which
  // has the same weight and a lower row. The assertion makes sure that 㐀 is a row the flag can
  // leave out.
  ASSERT_FALSE(index.entry(6).common());
  const EntryIndexes run(&index, 0, index.row_count());
  const auto accept_all = [](RowId) { return true; };
  for (const bool all_characters : {false, true}) {
    std::vector<RowId> passing;
    for (RowId row = 0; row < index.row_count(); ++row) {
      if (all_characters || row != 6) passing.push_back(row);
    }
    // A full sort gives the reference, so the bounded selection must agree with the pairwise order
    // at any cut.
    std::sort(passing.begin(), passing.end(),
              [&](RowId a, RowId b) { return index.sentence_arc_precedes(a, b) == std::strong_ordering::less; });
    // 8 and 9 are the sizes of passing without and with 㐀, 20 goes past both and 0 asks for
    // nothing.
    for (const std::uint64_t limit : {0, 1, 2, 3, 5, 8, 9, 20}) {
      // The leftover entry shows that out is replaced and not appended to, even at limit 0.
      std::vector<WeightedRow> out{{99, 99}};
      // The result says whether some row passed, not whether out holds one: at limit 0 it is still
      // true.
      EXPECT_TRUE(best_rows_of_run(index, run, all_characters, limit, accept_all, out)) << limit;
      std::vector<RowId> rows;
      for (const WeightedRow& r : out) {
        rows.push_back(r.row);
        // The weight handed back is that of the table, without the adjustment.
        EXPECT_EQ(r.weight, index.entry(r.row).weight);
      }
      const std::vector<RowId> expected(passing.begin(),
                                        passing.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min<std::uint64_t>(limit, passing.size())));
      EXPECT_EQ(rows, expected) << "limit " << limit << (all_characters ? ", all characters" : "");
    }
  }
  std::vector<WeightedRow> out;
  EXPECT_FALSE(best_rows_of_run(index, run, true, 4, [](RowId) { return false; }, out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(best_rows_of_run(index, run, true, 4, [](RowId row) { return row == 2 || row == 5; }, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].row, 2u) << "丙 (1024 + 64 x 2) before 己 (640 + 0)";
  EXPECT_EQ(out[1].row, 5u);
}

TEST(SentenceCompletionIndexes, SinglesFirstThenWords) {
  const std::string rare = "㐀";
  const auto index = pinyin({{"sha", "杀", 5},
                             {"shan", "山", 9},
                             {"shang", "上", 9},
                             {"shang", rare, 99, 16},
                             {"shanghai", "上海", 100},
                             {"shanshui", "山水", 50},
                             {"sh", "师", 100},
                             {"s", "四", 100}});
  auto words = [&](const std::vector<RowId>& rows) { return index_fixture::words(index, rows); };
  // Single characters go first whatever their weight: 上海 has 100 and follows 杀 with 5. 山 and 上 tie
  // at 9, and row order puts 山 ahead.
  EXPECT_EQ(words(index.sentence_completion_indexes("sh", false, 6)),
            (std::vector<std::string>{"山", "上", "杀", "上海", "山水"}))
      << "codes longer than the tail only; equal weights by row; rare class-16 rows left out";
  EXPECT_EQ(words(index.sentence_completion_indexes("sh", true, 6)),
            (std::vector<std::string>{rare, "山", "上", "杀", "上海", "山水"}));
  EXPECT_EQ(words(index.sentence_completion_indexes("sh", false, 2)), (std::vector<std::string>{"山", "上"}))
      << "enough single characters leave out the words";
  // Three single characters leave one of the four places, which goes to the heaviest word.
  EXPECT_EQ(words(index.sentence_completion_indexes("sh", false, 4)), (std::vector<std::string>{"山", "上", "杀", "上海"}));
  EXPECT_TRUE(index.sentence_completion_indexes("sh", false, 0).empty());
  EXPECT_TRUE(index.sentence_completion_indexes("x", false, 6).empty());
}

TEST(SentenceAbbreviationIndexes, OneRowPerWordHeaviestFirst) {
  const auto index = pinyin({{"zhi", "之", 3},
                             {"zhong", "中", 9},
                             {"zhang", "张", 5},
                             {"zhong", "种", 5},
                             {"zi", "字", 7},
                             {"zhongguo", "中国", 100},
                             {"zh", "枝", 100}});
  auto words = [&](const std::vector<RowId>& rows) { return index_fixture::words(index, rows); };
  // 枝 is coded zh, the query itself, and is left out; under z below, its code is longer than the
  // query and its weight of 100 puts it first. 中国 has two characters and appears in neither list.
  EXPECT_EQ(words(index.sentence_abbreviation_indexes("zh", false)),
            (std::vector<std::string>{"中", "张", "种", "之"}));
  EXPECT_EQ(words(index.sentence_abbreviation_indexes("z", false)),
            (std::vector<std::string>{"枝", "中", "字", "张", "种", "之"}));
  // The query must consist of lower-case letters throughout: zH fails on its second one.
  for (std::string bad : {"", "Z", "1", "z'", "zH"}) {
    EXPECT_TRUE(index.sentence_abbreviation_indexes(bad, false).empty()) << "'" << bad << "'";
  }
}

TEST(PhraseArcs, MixedSyllablesAndInitials) {
  const auto index = phrase_index();
  // Every arc of one input: z+h reads 字画 and 中华 at 2, zhong+g reads 中国.
  EXPECT_EQ(described(index, index.sentence_abbreviation_phrase_arcs("zhongguo", 0, false)),
            (Arcs{{2, "字画", 2}, {2, "中华", 2}, {6, "中国", 1}}))
      << "sorted by end, then row; the phrase typed in full gives no arc at 8";
  struct Case {
    std::string input;
    std::size_t start;
    bool shortened;
    Arcs expected;  // the arcs that end at the end of the input
    const char* why;
  };
  // The last number counts syllables not typed in full. ah can be read as a + h with one initial
  // or as two initials, and the reading with one is kept. Shortening drops the last letter of one
  // syllable in a longer phrase and counts as one: xiashenghuodong spends it on xian, and
  // xiashenghuodon would need it again for dong.
  const Case cases[] = {
      {"zhongg", 0, false, {{6, "中国", 1}}, "complete syllable then an initial"},
      {"zg", 0, false, {{2, "中国", 2}}, "two initials"},
      {"zhh", 0, false, {{3, "中华", 2}}, "zh as one two-letter initial"},
      {"xxzg", 2, false, {{4, "中国", 2}}, "from a later start"},
      {"zg", 2, false, {}, "a start at the end"},
      {"ah", 0, false, {{2, "啊哈", 1}}, "the same (end, row) keeps the fewer initials"},
      {"xiasheng", 0, true, {}, "two-syllable phrases are never shortened"},
      {"xiashenghuodong", 0, false, {}, "no shortened syllable without the flag"},
      {"xiashenghuodong", 0, true, {{15, "先生活动", 1}}, "xia for xian among the first three"},
      {"xianshenghuodon", 0, true, {{15, "先生活动", 1}}, "don for dong in the tail"},
      {"xianshenghuodon", 0, false, {}, "no shortened tail without the flag"},
      {"xiashenghuodon", 0, true, {}, "a second shortened syllable is refused"},
      {"xshd", 0, false, {{4, "先生活动", 4}}, "four initials reach a long phrase through its tail"},
      {"xsh", 0, false, {{3, "先生", 2}}, "x and the two-letter sh"},
  };
  for (const auto& c : cases) {
    Arcs at_end;
    for (const auto& arc : described(index, index.sentence_abbreviation_phrase_arcs(c.input, c.start, c.shortened))) {
      if (std::get<0>(arc) == c.input.size()) at_end.push_back(arc);
    }
    EXPECT_EQ(at_end, c.expected) << c.input << ": " << c.why;
  }
  // z + h ends at 2 and fits zi + hua as well as zhong + hua; zh + h ends at 3 and fits just 中华.
  EXPECT_EQ(described(index, index.sentence_abbreviation_phrase_arcs("zhh", 0, false)),
            (Arcs{{2, "字画", 2}, {2, "中华", 2}, {3, "中华", 2}}))
      << "zh followed by more input is read both as z and as zh";
}

TEST(PhraseArcs, PlanChoosesTheWalks) {
  const auto index = phrase_index();
  ASSERT_TRUE(index.abbreviation);
  for (std::string input : {"zg", "zhgg", "xshd", "zhongg", "ahzg"}) {
    const auto plan = index.abbreviation->input_plan(input);
    // zhongg is in the list too, but its count is 0, so it is passed over here and examined on its
    // own below.
    if (plan.initials_with_partial_tail != 0) {
      EXPECT_EQ(index.sentence_abbreviation_phrase_arcs_for_plan(input, 0, plan),
                index.sentence_abbreviation_phrase_arcs(input, 0, false))
          << input << ": a plan that needs initials uses the plain strict walk";
    }
  }
  // zhongg reads as zhong + a partial g: the relaxed mask allows initials.
  const auto plan = index.abbreviation->input_plan("zhongg");
  // The last g may be the start of guo, so no syllable has to be a bare initial.
  ASSERT_EQ(plan.initials_with_partial_tail, 0u);
  EXPECT_EQ(described(index, index.sentence_abbreviation_phrase_arcs_for_plan("zhongg", 0, plan)),
            (Arcs{{2, "字画", 2}, {2, "中华", 2}, {6, "中国", 1}}));
  auto masked = plan;
  // One entry per byte and one for the end makes seven for zhongg. With all of them 0 no initial
  // may be used, so the arcs at 2 and at 6 both vanish.
  masked.relaxed_initial_steps.assign(7, 0);
  EXPECT_TRUE(index.sentence_abbreviation_phrase_arcs_for_plan("zhongg", 0, masked).empty())
      << "the mask forbids the initial g";
  masked.relaxed_initial_steps.pop_back();
  EXPECT_EQ(index.sentence_abbreviation_phrase_arcs_for_plan("zhongg", 0, masked),
            index.sentence_abbreviation_phrase_arcs("zhongg", 0, false))
      << "a mask of the wrong length falls back to the strict walk";

  // No full-pinyin name is given, so there is no abbreviation data, and the call returns no arcs
  // instead of failing.
  const auto no_abbreviation = index_fixture::owned(kLetters, {{"zhongguo", "中国", 5}});
  EXPECT_TRUE(no_abbreviation.sentence_abbreviation_phrase_arcs("zg", 0, false).empty());
}

TEST(PersonalAbbreviationLengths, Cases) {
  const auto index = pinyin({{"ni", "你", 9},   {"hao", "好", 9},  {"zhong", "中", 9}, {"guo", "国", 9},
                             {"ren", "人", 9},  {"xi", "西", 9},   {"an", "安", 9}});
  struct Case {
    std::string input, code, word;
    std::vector<std::size_t> lengths;
    const char* why;
  };
  // nihaoma gives 3 for ni + h; the code typed in full would be 5 and is not reported. xa relies
  // on the rows of 西 and 安, which split the code xian as xi + an.
  const Case cases[] = {
      {"nh", "nihao", "你好", {2}, "both initials"},
      {"nihao", "nihao", "你好", {}, "the input equal to the code"},
      {"nihaoma", "nihao", "你好", {3}, "ni + h; never the length typed in full"},
      {"zhgr", "zhongguoren", "中国人", {4}, "a two-letter initial"},
      {"zgr", "zhongguoren", "中国人", {3}, ""},
      {"xa", "xian", "西安", {2}, "split by the readings of the characters"},
      {"n", "nihao", "你", {}, "one character is too few"},
      {"NH", "nihao", "你好", {}, "letters only"},
      {"", "nihao", "你好", {}, "empty input"},
      {"nh", "", "你好", {}, "empty code"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index.personal_pinyin_abbreviation_consumable_lengths(c.input, c.code, c.word), c.lengths)
        << c.input << " for " << c.code << ": " << c.why;
  }
  // A match needs the whole input to be used: nh is spent on the two characters, while the m of
  // nhm is left over.
  EXPECT_TRUE(index.personal_pinyin_abbreviation_matches("nh", "nihao", "你好"));
  EXPECT_FALSE(index.personal_pinyin_abbreviation_matches("nhm", "nihao", "你好"));
}

TEST(PersonalAbbreviationLengths, LongWordsUseTheReadingRoute) {
  // Thirteen characters: too long to align, still read character by character.
  const std::string characters[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "百", "千", "万"};
  // readings runs parallel to characters, and the loop below builds rows, word, code and initials
  // from both, so the two arrays must keep the same order and length.
  const std::string readings[] = {"yi", "er", "san", "si", "wu", "liu", "qi", "ba", "jiu", "shi", "bai", "qian", "wan"};
  std::vector<Row> rows;
  std::string word;
  std::string code;
  std::string initials;
  for (std::size_t i = 0; i < 13; ++i) {
    rows.push_back({readings[i], characters[i], 9});
    word += characters[i];
    code += readings[i];
    // One letter per reading, also for shi, which adds s and not sh, so the input is 13 letters
    // long.
    initials += readings[i][0];
  }
  const auto index = pinyin(rows);
  EXPECT_EQ(index.personal_pinyin_abbreviation_consumable_lengths(initials, code, word),
            (std::vector<std::size_t>{13}));
  // 33 is one character over the limit. A y for each 一 would otherwise fit, so the length is what
  // empties the result.
  std::string long_word;
  std::string long_code;
  for (int i = 0; i < 33; ++i) {
    long_word += "一";
    long_code += "yi";
  }
  EXPECT_TRUE(index.personal_pinyin_abbreviation_consumable_lengths(std::string(33, 'y'), long_code, long_word).empty())
      << "more than 32 characters";
}
