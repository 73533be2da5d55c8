/*
 * Builds small in-memory tables and checks what an index derives from them: syllables from
 * single-character rows, phrases split into those syllables and grouped by initials, and nine-key
 * digits. The planner tests pass typed input through the syllable list to count lone initials, and
 * the word tests hold characters against fixed syllable spans. Syllable ids are positions in the
 * list of one index and mean nothing for another. The derived data is optional and is absent when
 * no syllable is found.
 */
#include <gtest/gtest.h>

#include "../../index/tests/index_fixture.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/search/pinyin_tables.hpp"

using namespace vl_engine::index;
using namespace vl_engine::search;
using index_fixture::Row;
using vl_engine::query::PinyinQueryPlan;

namespace {

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz'";
// The table name decides whether pinyin data is derived at all: the same row under 形码, or under a
// name that also holds 双拼, gives no abbreviation index.
const std::string kFullPinyin = "Morla全拼";

Index pinyin(const std::vector<Row>& rows) { return index_fixture::owned(kLetters, rows, kFullPinyin); }

std::vector<std::string> syllable_texts(const AbbreviationPhraseIndex& a, std::span<const SyllableId> ids) {
  std::vector<std::string> out;
  for (auto id : ids) out.push_back(a.syllables[id]);
  return out;
}

// Index whose syllables are exactly zhong, guo, xi, an, xian, a, e, ge, gu.
Index planner_index() {
  return pinyin({{"zhong", "中", 9}, {"guo", "国", 9}, {"xi", "西", 9}, {"an", "安", 9}, {"xian", "先", 9},
                 {"a", "啊", 9},     {"e", "饿", 9},    {"ge", "个", 9}, {"gu", "古", 9}});
}

}  // namespace

TEST(AbbreviationIndex, SyllablesReadingsAndPhrases) {
  const std::string rare = "㐀";
  const auto index = pinyin({{"zhong", "中", 5},
                             {"zhong", "种", 3},
                             {"guo", "国", 4},
                             {"zhongguo", "中国", 100},
                             {"zg", "中国", 50},
                             {"lan", rare, 1, 16},
                             {"lan", rare, 1, 100},
                             {"Ab", "丫", 1},
                             {"a1", "丫", 1},
                             {"abcdefg", "丫", 1},
                             {"xi", "西", 1},
                             {"xian", "西", 1},
                             {"an", "安", 1},
                             {"xian", "先", 1},
                             {"xian", "西安", 8}});
  ASSERT_TRUE(index.abbreviation.has_value());
  const auto& a = *index.abbreviation;
  EXPECT_EQ(a.syllables, (std::vector<std::string>{"an", "guo", "lan", "xi", "xian", "zhong"}))
      << "singles in code order; 种 reuses zhong; rare class-16 rows, digits, capitals and 7 letters add nothing";
  EXPECT_EQ(syllable_texts(a, a.char_syllables.at(U'中')), (std::vector<std::string>{"zhong"}));
  EXPECT_EQ(syllable_texts(a, a.char_syllables.at(U'㐀')), (std::vector<std::string>{"lan"}));
  EXPECT_EQ(syllable_texts(a, a.char_syllables.at(U'西')), (std::vector<std::string>{"xi", "xian"}));

  // The group key starts from 2, here the number of syllables, and appends the initials in base 27
  // with a as 1: 2 * 27 + 26 for z, then * 27 + 7 for g, which is 2167.
  const auto zg = a.group((2 * 27 + 26) * 27 + 7);
  ASSERT_EQ(zg.size(), 1u) << "zg for 中国 cannot be split and adds nothing";
  EXPECT_EQ(index.entry(zg[0].index).code, "zhongguo");
  // The phrase itself holds just a start and a count into the shared phrase_syllables array.
  EXPECT_EQ(syllable_texts(a, std::span(a.phrase_syllables).subspan(zg[0].syllable_start, zg[0].syllable_count)),
            (std::vector<std::string>{"zhong", "guo"}));
  // 西安 over xian: xi+an, and xian cannot be followed by a second reading.
  const auto xa = a.group((2 * 27 + 24) * 27 + 1);
  ASSERT_EQ(xa.size(), 1u);
  EXPECT_TRUE(a.well_formed());
  // Ids follow code order, so xi is 3 and xian is 4; the list per initial puts the longer syllable
  // first instead.
  EXPECT_EQ(a.syllables_by_initial.at('x'), (std::vector<SyllableId>{4, 3})) << "xian before xi";
}

TEST(AbbreviationIndex, AlignmentsAndOrderWithinAGroup) {
  // 西 reads xi and xian, 安 an and nan.
  const auto index = pinyin({{"xi", "西", 1},
                             {"xian", "西", 1},
                             {"an", "安", 1},
                             {"nan", "安", 1},
                             {"xinan", "西安", 3},
                             {"xian", "西安", 7},
                             {"xian", "先安", 7},
                             {"xian", "西安", 7}});
  const auto& a = *index.abbreviation;
  const auto group = a.group((2 * 27 + 24) * 27 + 1);  // x, a
  // Rows 5 and 7 hold the same word and code, and both stay. Row 6 is left out because 先 has no
  // reading row here, and xinan belongs to x, n since only xi + nan spells it.
  ASSERT_EQ(group.size(), 2u);
  EXPECT_LT(group[0].index, group[1].index) << "equal weight 7: lower row first";
  EXPECT_EQ(index.entry(group[0].index).weight, 7u);
  const auto xn = a.group((2 * 27 + 24) * 27 + 14);  // x, n
  ASSERT_EQ(xn.size(), 1u);
  EXPECT_EQ(index.entry(xn[0].index).code, "xinan");

  // One code that splits two ways yields both alignments, here in two
  // groups: a+bc and ab+c.
  const auto twice = pinyin({{"a", "阿", 1}, {"ab", "阿", 1}, {"bc", "啊", 1}, {"c", "啊", 1}, {"abc", "阿啊", 5}});
  const auto& t = *twice.abbreviation;
  // Both entries point at the one abc row and differ in the split: a + bc is filed under a, b and
  // ab + c under a, c.
  ASSERT_EQ(t.phrases.size(), 2u);
  EXPECT_EQ(t.phrases[0].index, t.phrases[1].index);
  EXPECT_EQ(t.group((2 * 27 + 1) * 27 + 2).size(), 1u);
  EXPECT_EQ(t.group((2 * 27 + 1) * 27 + 3).size(), 1u);
}

TEST(AbbreviationIndex, AbsentForNonPinyinTablesAndEmptySyllables) {
  EXPECT_FALSE(index_fixture::owned(kLetters, {{"zhong", "中"}}, "形码").abbreviation.has_value());
  EXPECT_FALSE(index_fixture::owned(kLetters, {{"zhong", "中"}}, "Morla全拼 双拼").abbreviation.has_value());
  // Without a single-character row there is no syllable, and both derived tables are left unset
  // rather than empty.
  EXPECT_FALSE(pinyin({{"zhongguo", "中国"}}).abbreviation.has_value());
  EXPECT_FALSE(pinyin({{"zhongguo", "中国"}}).t9.has_value());
  const std::string long_word = "中中中中中中中中中中中中中";  // 13
  const auto index = pinyin({{"zhong", "中"}, {"zhongzhong", "中中"},
                             {"zhongzhongzhongzhongzhongzhongzhongzhongzhongzhongzhongzhongzhong", long_word}});
  // Just 中中 yields a phrase: the word of 13 characters is too long to be split.
  EXPECT_EQ(index.abbreviation->phrases.size(), 1u);
}

TEST(AbbreviationIndex, SyllableLimit) {
  // 65,536 distinct four-letter syllables are allowed; one more drops the
  // whole index.
  auto rows_with = [](std::size_t n) {
    std::vector<Row> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Writes i as four base-26 digits, the last letter the lowest: 27 gives aabb. Different i
      // below 26^4 give different codes, which matters because the limit is on distinct syllables.
      std::string code(4, 'a');
      std::size_t v = i;
      for (int k = 3; k >= 0; --k) {
        code[static_cast<std::size_t>(k)] = static_cast<char>('a' + v % 26);
        v /= 26;
      }
      if (i >= 26 * 26 * 26 * 26) code = "zz" + code.substr(2);  // never reached below 456976
      rows.push_back({code, "中"});
    }
    return rows;
  };
  EXPECT_TRUE(pinyin(rows_with(65536)).abbreviation.has_value());
  EXPECT_FALSE(pinyin(rows_with(65537)).abbreviation.has_value());
}

TEST(AbbreviationIndex, WellFormed) {
  struct Case {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> groups;
    std::size_t phrases;
    bool ok;
  };
  // The rules in case order: no groups is fine; the first start must be 0; keys must rise
  // strictly, so 5 twice fails; starts may not fall, as 3 then 2 does; no start may pass the
  // phrase count, as 6 does with 5. Equal starts are allowed and leave the group of key 1 empty.
  const Case cases[] = {
      {{}, 5, true},
      {{{1, 1}}, 5, false},
      {{{5, 0}, {5, 1}}, 5, false},
      {{{1, 0}, {2, 3}, {3, 2}}, 5, false},
      {{{1, 0}, {2, 6}}, 5, false},
      {{{1, 0}, {2, 0}, {3, 2}}, 5, true},
  };
  for (const auto& c : cases) {
    AbbreviationPhraseIndex a;
    for (const auto& [key, start] : c.groups) a.phrase_groups.push_back({key, start});
    a.phrases.resize(c.phrases);
    EXPECT_EQ(a.well_formed(), c.ok) << c.groups.size();
  }
}

TEST(AbbreviationInput, PlannerGoldenTable) {
  const auto index = planner_index();
  ASSERT_TRUE(index.abbreviation.has_value());
  const auto& a = *index.abbreviation;
  using Steps = std::vector<std::uint8_t>;
  struct Case {
    const char* input;
    std::uint64_t required, with_tail;
    Steps initial, relaxed;
  };
  // A step is a mask of initial lengths: 1 for one letter, 2 for two, 3 for either. zhg starts
  // with 2 because zh + g takes two initials while z + h + g would take three. with_tail lets the
  // last piece be the unfinished start of a syllable: zg falls from 2 to 1, zhongg from 1 to 0.
  // Where it is 0, the initial steps are all 0 and the relaxed steps are filled; otherwise the
  // relaxed steps are empty.
  const Case cases[] = {
      {"zhongguo", 0, 0, Steps(9, 0), Steps{0, 0, 0, 0, 0, 0, 0, 1, 0}},
      {"zg", 2, 1, Steps{1, 0, 0}, Steps{}},
      {"zhg", 2, 1, Steps{2, 0, 0, 0}, Steps{}},
      {"zhongg", 1, 0, Steps(7, 0), Steps{3, 1, 1, 1, 1, 1, 0}},
      {"xian", 0, 0, Steps(5, 0), Steps{1, 1, 1, 1, 0}},
      {"xi'an", 1, 1, Steps{0, 0, 1, 0, 0, 0}, Steps{}},
      {"", 0, 0, Steps{0}, Steps{0}},
  };
  for (const auto& c : cases) {
    const auto plan = a.input_plan(c.input);
    EXPECT_EQ(plan.required_initials, c.required) << c.input;
    EXPECT_EQ(plan.initials_with_partial_tail, c.with_tail) << c.input;
    EXPECT_EQ(plan.initial_steps, c.initial) << c.input;
    EXPECT_EQ(plan.relaxed_initial_steps, c.relaxed) << c.input;
  }
  // Longest end first; 3 is absent because xia is no syllable of this index.
  EXPECT_EQ(a.complete_syllable_ends("xian", 0), (std::vector<std::size_t>{4, 2}));
  EXPECT_TRUE(a.complete_syllable_ends("xian", 4).empty());
}

TEST(AbbreviationInput, CompleteSyllableTest) {
  // zhg has an exact row, but for a word of two characters, so a matching row alone does not make
  // a complete syllable.
  auto index = pinyin({{"xian", "先", 1}, {"xi", "西", 1}, {"xia", "下", 1, kClassHidden}, {"zhg", "中国", 1}});
  EXPECT_TRUE(index.is_complete_full_pinyin_syllable("xian"));
  EXPECT_TRUE(index.is_complete_full_pinyin_syllable("xia")) << "any class counts through the exact rows";
  EXPECT_FALSE(index.is_complete_full_pinyin_syllable("zhg"));
  EXPECT_FALSE(index.is_complete_full_pinyin_syllable("xiang"));
}

TEST(AbbreviationInput, WordsAgainstPlanSyllables) {
  const auto index = pinyin({{"xi", "西", 1}, {"an", "安", 1}, {"xian", "先", 1}, {"zi", "字", 1}, {"zhi", "知", 1}});
  const auto plan = PinyinQueryPlan::fixed_syllables("xian", {2, 4}, false);
  struct Case {
    const char* word;
    std::size_t start, end;
    bool completion, ok;
  };
  // The plan fixes xi + an. 先 cannot fill two syllables and is not read xi; 1 and 3 are no
  // boundaries. With completion a word may run past the span, but it may not stop short of it. The
  // a after 西安 is not held against the word, and 未, which has no reading row, is let through.
  const Case cases[] = {
      {"西安", 0, 4, false, true},  {"先", 0, 4, false, false}, {"先", 0, 2, false, false},
      {"西", 0, 2, false, true},    {"安", 2, 4, false, true},  {"西安a", 0, 4, false, true},
      {"a", 1, 4, false, false},     {"西安", 0, 3, false, false}, {"西", 0, 2, true, true},
      {"西安西", 0, 4, true, true}, {"西", 0, 4, true, false},  {"未", 0, 2, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index.pinyin_word_matches_plan(c.word, plan, c.start, c.end, c.completion), c.ok)
        << c.word << " " << c.start << ".." << c.end << " completion " << c.completion;
  }
  // 先 failed over 0..4 above; with boundaries_only its reading and length no longer count against
  // it.
  auto bounded = plan;
  bounded.boundaries_only = true;
  EXPECT_TRUE(index.pinyin_word_matches_plan("先", bounded, 0, 4, false));

  // Prefix mode on the last syllable, typed z: zi fits, zhi does not.
  const auto lone = PinyinQueryPlan::fixed_syllables("xiz", {2, 3}, true);
  EXPECT_TRUE(index.pinyin_word_matches_plan("西字", lone, 0, 3, true));
  EXPECT_FALSE(index.pinyin_word_matches_plan("西知", lone, 0, 3, true));
  EXPECT_FALSE(index.pinyin_word_matches_plan("西字", lone, 0, 3, false)) << "prefix mode needs completion";
}

TEST(NineKeyLexicon, DigitsAndOrder) {
  const auto index = pinyin({{"zhuang", "壮", 5}, {"zhuan", "专", 5}, {"zhu", "主", 5}, {"ban", "班", 3},
                             {"can", "参", 3},    {"a", "啊", 1},      {"ou", "欧", 0}, {"xi", "西", 1 << 20}});
  ASSERT_TRUE(index.t9.has_value());
  const auto& t9 = *index.t9;
  auto reading_of = [&](SyllableId id) { return t9.syllables[id].reading; };
  auto digits_of = [&](const std::string& reading) {
    for (const auto& s : t9.syllables) {
      if (s.reading == reading) return s.digits;
    }
    return std::string("?");
  };
  EXPECT_EQ(digits_of("a"), "2");
  EXPECT_EQ(digits_of("ou"), "68");
  EXPECT_EQ(digits_of("xi"), "94");
  std::vector<std::string> nine;
  for (auto id : t9.by_first_digit[9]) nine.push_back(reading_of(id));
  // Heaviest first: xi has 1 << 20. The three others weigh 5 and go by length, longest first.
  EXPECT_EQ(nine, (std::vector<std::string>{"xi", "zhuang", "zhuan", "zhu"}));
  std::vector<std::string> two;
  for (auto id : t9.by_first_digit[2]) two.push_back(reading_of(id));
  // ban and can tie on weight and length, and both are typed 226, so reading order decides; a is
  // lighter.
  EXPECT_EQ(two, (std::vector<std::string>{"ban", "can", "a"}));
  EXPECT_TRUE(t9.by_first_digit[0].empty());
  EXPECT_TRUE(t9.by_first_digit[1].empty());
  EXPECT_EQ(t9.base, 20);
}

TEST(NineKeyLexicon, ReadingsWithoutDigitsTakeNoId) {
  const auto index = pinyin({{"a", "啊", 3}});
  const auto t9 = index.collect_t9_lexicon({"a", "xi'an", "Ba", "lü", "bo", "pa"});
  // The apostrophe, the capital and ü have no digit, so three readings are skipped without leaving
  // gaps: a, bo and pa get ids 0, 1 and 2.
  ASSERT_EQ(t9.syllables.size(), 3u);
  EXPECT_EQ(t9.syllables[1].reading, "bo");
  EXPECT_EQ(t9.syllables[0].top_score, 3u);
  EXPECT_EQ(t9.syllables[1].top_score, 0u);
  EXPECT_EQ(t9.by_first_digit[7], (std::vector<SyllableId>{2}));
  EXPECT_EQ(t9.by_first_digit[2], (std::vector<SyllableId>{0, 1})) << "a (score 3) before bo (score 0)";
  const auto empty = index.collect_t9_lexicon({});
  EXPECT_TRUE(empty.syllables.empty());
  EXPECT_EQ(empty.base, 0);
  EXPECT_EQ(weight_level(0), 0);
  // The level is the position of the highest set bit, so 2^32 - 1 gives 31; 0 has no set bit and
  // is given 0.
  EXPECT_EQ(weight_level(0xFFFFFFFFu), 31);
}
