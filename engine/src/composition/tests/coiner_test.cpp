// The phrase maker: inverting codes, choosing full codes, the table context,
// automatic phrases from runs of commits and codes for user entries.
#include "velto/engine/coiner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "../../index/tests/index_fixture.hpp"
#include "velto/base/utf8.hpp"
#include "rime_shape_table.hpp"

namespace {

using vl_engine::index::Index;
using vl_engine::phrase::Coined;
using vl_engine::phrase::Coiner;
using vl_engine::phrase::Constraint;
using vl_engine::phrase::Evidence;
using vl_engine::phrase::FromEnd;
using vl_engine::phrase::FromStart;
using vl_engine::phrase::Rule;
using vl_engine::phrase::RuleSet;
using vl_engine::shape_input_evidence::ShapeInputEvidence;

// The RuleSet is built without custom rules, so every expected code in these tests rests on the
// built-in ones. They show in the results: two characters give two letters each (axbx), three give
// one, one and two (abcx), and longer words take one letter from the first three characters and
// one from the last.
Coiner default_coiner() { return Coiner(*RuleSet::create(std::nullopt)); }

// 甲 has the full codes abc and xyz, 乙 only efg.
std::vector<index_fixture::Row> two_character_rows() { return {{"abc", "甲"}, {"xyz", "甲"}, {"efg", "乙"}}; }

// Inversion runs a rule backwards: each letter of a known word code becomes a constraint on the
// character whose pick produced it. For abef under p11+p12+p21+p22, a and b bind positions 0 and 1
// of the first character, e and f those of the second.
TEST(Invert, ConstraintsFromAKnownCode) {
  const Rule two = *Rule::parse("p11+p12+p21+p22");
  const auto inverted = vl_engine::phrase::invert(two, 2, "abef");
  ASSERT_TRUE(inverted);
  EXPECT_EQ((*inverted)[0], (std::vector<Constraint>{{FromStart{0}, U'a'}, {FromStart{1}, U'b'}}));
  EXPECT_EQ((*inverted)[1], (std::vector<Constraint>{{FromStart{0}, U'e'}, {FromStart{1}, U'f'}}));
  // The rule takes the first letter of the first character and the last letter of the last one.
  // With three characters, r therefore binds the end of the third, and the middle one stays
  // unconstrained because no pick touches it.
  const auto last = vl_engine::phrase::invert(*Rule::parse_rime("AaZz"), 3, "qr");
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)[2], (std::vector<Constraint>{{FromEnd{0}, U'r'}}));
  EXPECT_TRUE((*last)[1].empty());

  EXPECT_FALSE(vl_engine::phrase::invert(*Rule::parse("p10+p21"), 2, "ab"));  // a whole pick
  EXPECT_FALSE(vl_engine::phrase::invert(two, 2, "abe"));                     // 3 letters, 4 picks
  EXPECT_FALSE(vl_engine::phrase::invert(*Rule::parse("p31"), 2, "a"));       // no third character
}

// A constraint on a position the code does not have counts as failed, not as ignored: x has no
// second letter and yz has no third letter from the end. An empty constraint list holds for any
// code, even an empty one.
TEST(Satisfies, EveryPairMustHold) {
  using vl_engine::phrase::satisfies;
  EXPECT_TRUE(satisfies("", {}));
  const std::vector<Constraint> start{{FromStart{1}, U'y'}};
  const std::vector<Constraint> end{{FromEnd{0}, U'z'}, {FromEnd{2}, U'x'}};
  EXPECT_TRUE(satisfies("xyz", start));
  EXPECT_FALSE(satisfies("x", start));
  EXPECT_TRUE(satisfies("xyz", end));
  EXPECT_FALSE(satisfies("yz", end));
  // A Whole constraint carries no position to compare, so it rejects nothing: even the empty code
  // passes although the constraint names q.
  const std::vector<Constraint> whole{{vl_engine::phrase::Whole{}, U'q'}};
  EXPECT_TRUE(satisfies("", whole));
}

// Starting from all codes of a character, each kind of evidence may narrow the candidates, and the
// first one left is the answer. Evidence that would remove every candidate is dropped, so a known
// character still gets a code; only a character the table lacks gives none.
TEST(ChooseFullCode, NarrowsByTypedTextConstraintsAndContext) {
  const Index index = index_fixture::owned("abcefgxyzq", {{"abc", "甲"}, {"xyz", "甲"}, {"efgq", "乙"}});
  const Coiner coiner = default_coiner();
  // Evidence holds the constraints first and the typed text second, which is why the typed-prefix
  // cases start with an empty pair of braces. The context defaults to none so that most cases can
  // leave it out.
  auto choose = [&](std::string_view character, Evidence e,
                    std::optional<std::vector<std::string_view>> context = std::nullopt) {
    return coiner.choose_full_code(index, character, e, context);
  };
  EXPECT_EQ(choose("甲", {}), "abc");                                 // no evidence: the full code
  EXPECT_EQ(choose("甲", {{}, "x"}), "xyz");                          // typed prefix
  EXPECT_EQ(choose("甲", {{}, "q"}), "abc");                          // no candidate fits: unchanged
  EXPECT_EQ(choose("甲", {{{FromEnd{0}, U'z'}}, std::nullopt}), "xyz");  // constraint
  // The context lists the codes that the table's own words agree with; here it overrides abc,
  // which would win as the first row.
  EXPECT_EQ(choose("甲", {}, std::vector<std::string_view>{"xyz"}), "xyz");
  EXPECT_EQ(choose("乙", {{}, "x"}), "efgq");  // one candidate: typed text is not consulted
  EXPECT_EQ(choose("丙", {{}, "x"}), std::nullopt);
}

// The word's stored code shows which code of an ambiguous character the table's makers used. Of
// the two combinations, abc with efg gives abef and xyz with efg gives xyef; only the second
// matches the row, so the context of 甲 is xyz alone.
TEST(TableContext, TheTableChoosesAmongCandidateCodes) {
  auto rows = two_character_rows();
  rows.push_back({"xyef", "甲乙"});
  const Index index = index_fixture::owned("abcefgxyz", rows);
  const Coiner coiner = default_coiner();
  const std::vector<std::string> characters{"甲", "乙"};
  const std::vector<Evidence> evidence(2);
  const auto context = coiner.table_context(index, characters, evidence, 2);
  EXPECT_EQ(context.direct_code, "xyef");
  ASSERT_TRUE(context.contexts[0]);
  EXPECT_EQ(*context.contexts[0], std::vector<std::string_view>{"xyz"});
  // 乙 has a single candidate, so there is nothing to choose and no context is recorded for it.
  EXPECT_FALSE(context.contexts[1]);
  EXPECT_EQ(coiner.derive_user_entry_code(index, "甲乙"), "xyef");
  // A direct code comes only from the full-length window.
  EXPECT_FALSE(coiner.table_context(index, characters, evidence, 1).direct_code);

  // Without the word row nothing speaks for xyz, so the first full codes abc and efg decide and
  // the result changes to abef.
  const Index without = index_fixture::owned("abcefgxyz", two_character_rows());
  EXPECT_EQ(coiner.derive_user_entry_code(without, "甲乙"), "abef");
}

// Two characters with `first` and `second` candidate codes; the table holds
// the word under the code of the last candidates.
std::optional<std::string> window_code(int first, int second) {
  // The third letter q is never picked by the two-character rule; it only makes each row a
  // three-letter full code. With first = 8 the codes of 甲 run from abq to aiq.
  std::vector<index_fixture::Row> rows;
  for (int i = 0; i < first; ++i) rows.push_back({std::string("a") + static_cast<char>('b' + i) + "q", "甲"});
  for (int i = 0; i < second; ++i) rows.push_back({std::string("b") + static_cast<char>('b' + i) + "q", "乙"});
  // The word sits under the last candidates on purpose: the plain fallback uses the first ones and
  // always gives abbb, so the result tells whether the combinations were tried. For 8 and 8 the
  // word code is aibi, for 13 and 5 it is anbf.
  std::string word_code = std::string("a") + static_cast<char>('b' + first - 1) + "b" + static_cast<char>('b' + second - 1);
  rows.push_back({word_code, "甲乙"});
  const Index index = index_fixture::owned("abcdefghijklmnopq", rows);
  return default_coiner().derive_user_entry_code(index, "甲乙");
}

// The limit applies to the product of the candidate counts, not to either count alone, and 64
// itself is still allowed. 8 × 8 and 13 × 5 sit on both sides of it.
TEST(TableContext, WindowsOfMoreThanSixtyFourCombinationsAreSkipped) {
  EXPECT_EQ(window_code(8, 8), "aibi");   // 64 combinations: tried
  EXPECT_EQ(window_code(13, 5), "abbb");  // 65: skipped, the full codes decide
}

// A product of 0 would pass a plain check against the limit of 64 and start an enumeration that
// never ends in practice. The counting must therefore stop before it can overflow.
TEST(TableContext, ALongWordOfAmbiguousCharactersFinishesAtOnce) {
  // 32 characters with 4 candidates each: 4^32 wraps a 64-bit product to 0.
  std::vector<index_fixture::Row> rows;
  std::string word;
  for (int c = 0; c < 32; ++c) {
    const std::string character = vl_base::to_utf8(static_cast<char32_t>(0x4E00 + c));
    word += character;
    // The two letters number the characters in base 26, so the codes stay distinct past the
    // alphabet: c = 25 gives az, c = 26 gives ba and c = 31 gives bf. Only the last six characters
    // start with b, which makes the final letter of the expected code differ from the others.
    const std::string id = std::string(1, static_cast<char>('a' + c / 26)) + static_cast<char>('a' + c % 26);
    for (char v : std::string("wxyz")) rows.push_back({id + v, character});
  }
  const Index index = index_fixture::owned("abcdefghijklmnopqrstuvwxyz", rows);
  const auto start = std::chrono::steady_clock::now();
  // p11+p21+p31+pl1 over the first full codes aaw, abw, acw, ..., bfw.
  EXPECT_EQ(default_coiner().derive_user_entry_code(index, word), "aaab");
  // The bound is generous for slow machines, yet far below what trying the combinations would
  // take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Each record names the text it covers, the code typed for it and optionally one code per
// character. The records must join to exactly the word, in order, before any of them is used;
// otherwise no code comes out, not even the one the word alone would give.
TEST(DeriveUserEntryCode, FromEvidenceOfTheTypedInput) {
  const Index index = index_fixture::owned("abcefgxyz", two_character_rows());
  const Coiner coiner = default_coiner();
  struct Case {
    std::string word;
    std::vector<ShapeInputEvidence> records;
    std::optional<std::string> expected;
  };
  // Two rows show the path: the record 甲 with xy keeps only xyz, and 乙 has efg, so the rule gives
  // xyef. The record 甲乙 with xyef is first inverted into x, y for 甲 and e, f for 乙, which leads to
  // the same codes.
  const Case cases[] = {
      {"甲乙", {}, "abef"},
      {"甲乙", {{"甲", "", {}}, {"乙", "", {}}}, "abef"},     // no codes at all: the word alone
      {"甲乙", {{"甲", "xy", {}}, {"乙", "", {}}}, "xyef"},   // a one-character record's code
      {"甲乙", {{"甲乙", "xyef", {}}}, "xyef"},               // a word's code, inverted
      {"甲乙", {{"甲乙", "", {"x", ""}}}, "xyef"},            // per-character codes
      {"甲", {{"甲", "x", {}}}, "xyz"},                       // one character: its full code
      {"甲乙", {{"乙", "e", {}}, {"甲", "x", {}}}, std::nullopt},  // joined differ
      {"甲乙", {{"", "x", {}}, {"甲乙", "", {}}}, std::nullopt},
      {"甲乙", {{"甲乙", "", {"x"}}}, std::nullopt},          // one code for two characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coiner.derive_user_entry_code_with_input(index, c.word, c.records), c.expected)
        << c.word << " " << c.records.size();
  }
  // The list must hold one typed code per character. Two codes for the single character 甲 are
  // refused, not cut to fit.
  const std::vector<std::string> typed{"x", "e"};
  EXPECT_EQ(coiner.derive_code_with_typed(index, "甲乙", typed), "xyef");
  EXPECT_EQ(coiner.derive_code_with_typed(index, "甲", typed), std::nullopt);
}

// The marker in the table's name sets the flag, and the flag wins over everything else: even 甲乙,
// which has a row of its own, gets no derived code, and commits make no automatic phrases.
TEST(DeriveUserEntryCode, NoCodeForTablesWithTableOnlyPhraseCodes) {
  auto rows = two_character_rows();
  rows.push_back({"xyef", "甲乙"});
  const Index index = index_fixture::owned("abcefgxyz", rows, "码表 [velto-phrase-codes:table-only-v1]");
  ASSERT_TRUE(index.table_only_phrase_codes);
  Coiner coiner = default_coiner();
  EXPECT_EQ(coiner.derive_user_entry_code(index, "甲乙"), std::nullopt);
  EXPECT_TRUE(coiner.on_segment_commit_with_code_and_existing(index, "甲", "x", false).empty());
  EXPECT_TRUE(coiner.on_segment_commit_with_code_and_existing(index, "乙", "e", false).empty());
}

// The result is the first k letters of each character's full code, joined. The given code is kept
// when its pieces already are such prefixes; otherwise it only serves as evidence for choosing
// among the full codes, and is ignored when it cannot be split.
TEST(SentencePrefixes, KLettersPerCharacter) {
  const Index index = index_fixture::owned("abcefgxyzq", {{"abc", "甲"}, {"xyz", "甲"}, {"efg", "乙"}, {"q", "丙"}});
  const Coiner coiner = default_coiner();
  EXPECT_EQ(coiner.sentence_prefixes(index, "甲乙", "xyef", 2), "xyef");  // kept as stored
  EXPECT_EQ(coiner.sentence_prefixes(index, "甲乙", "xyeg", 2), "xyef");  // not kept, but it picks 甲's code
  EXPECT_EQ(coiner.sentence_prefixes(index, "甲乙", "qq", 2), "abef");
  // With k = 1 the code exxy is still read as two letters per character: x and y select xyz for 甲,
  // while 乙 has only efg. One letter of each gives ex.
  EXPECT_EQ(coiner.sentence_prefixes(index, "乙甲", "exxy", 1), "ex");
  EXPECT_EQ(coiner.sentence_prefixes(index, "甲丙", "abq", 2), std::nullopt);  // 丙's full code is too short
  EXPECT_EQ(coiner.sentence_prefixes(index, "甲乙", "xyef", 0), std::nullopt);
  EXPECT_EQ(coiner.sentence_prefixes(index, "", "", 2), std::nullopt);
}

// Characters 一 to 六 with the full codes axxx to fxxx.
Index run_index(std::vector<index_fixture::Row> extra = {}) {
  // Extra rows go after the standard ones, so a second code for a character does not replace its
  // first full code as the default.
  std::vector<index_fixture::Row> rows{{"axxx", "一"}, {"bxxx", "二"}, {"cxxx", "三"},
                                       {"dxxx", "四"}, {"exxx", "五"}, {"fxxx", "六"}};
  rows.insert(rows.end(), extra.begin(), extra.end());
  return index_fixture::owned("abcdefx", rows);
}

// Flattens phrases to text:code and keeps their order, so one comparison checks text, code and
// ranking together.
std::vector<std::string> texts(const std::vector<Coined>& coined) {
  std::vector<std::string> out;
  for (const auto& c : coined) out.push_back(c.text + ":" + c.code);
  return out;
}

// Every phrase ends with the segment just committed, and runs reach back from there: 三 first joins
// 二, then 一 and 二. A single character alone makes no phrase.
TEST(AutomaticPhrases, RunsOfSingleCommitsMakePhrasesShortestFirst) {
  const Index index = run_index();
  Coiner coiner = default_coiner();
  EXPECT_TRUE(coiner.on_segment_commit_with_code_and_existing(index, "一", "a", false).empty());
  EXPECT_EQ(texts(coiner.on_segment_commit_with_code_and_existing(index, "二", "b", false)),
            (std::vector<std::string>{"一二:axbx"}));
  EXPECT_EQ(texts(coiner.on_segment_commit_with_code_and_existing(index, "三", "c", false)),
            (std::vector<std::string>{"二三:bxcx", "一二三:abcx"}));
  EXPECT_TRUE(coiner.has_coined("axbx", "一二"));

  // A fifth character drops the oldest segment.
  coiner.on_segment_commit_with_code_and_existing(index, "四", "d", false);
  coiner.on_segment_commit_with_code_and_existing(index, "五", "e", false);
  std::string run;
  for (const auto& segment : coiner.recent) run += segment.text;
  EXPECT_EQ(run, "二三四五");

  // An empty commit keeps the run; a long segment clears it.
  EXPECT_TRUE(coiner.on_segment_commit_with_code_and_existing(index, "", std::nullopt, false).empty());
  EXPECT_EQ(coiner.recent.size(), 4u);
  EXPECT_TRUE(coiner.on_segment_commit_with_code_and_existing(index, "一二三四五", std::nullopt, false).empty());
  EXPECT_TRUE(coiner.recent.empty());
}

// The last argument decides whether a phrase the coiner already holds is returned again. Clearing
// recent only breaks the run; the coined phrases stay, so the second 一二 counts as seen.
TEST(AutomaticPhrases, ARunSeenAgainIsReportedOnlyWhenAsked) {
  const Index index = run_index();
  Coiner coiner = default_coiner();
  coiner.on_segment_commit_with_code_and_existing(index, "一", "a", false);
  coiner.on_segment_commit_with_code_and_existing(index, "二", "b", false);
  coiner.recent.clear();
  coiner.on_segment_commit_with_code_and_existing(index, "一", "a", false);
  EXPECT_TRUE(coiner.on_segment_commit_with_code_and_existing(index, "二", "b", false).empty());
  coiner.recent.clear();
  coiner.on_segment_commit_with_code_and_existing(index, "一", "a", true);
  EXPECT_EQ(texts(coiner.on_segment_commit_with_code_and_existing(index, "二", "b", true)),
            (std::vector<std::string>{"一二:axbx"}));
  // Making the phrase three times must not pile up duplicates under its code.
  EXPECT_EQ(coiner.coined_for("axbx")->size(), 1u);
}

// A segment of several characters is a phrase in itself and also joins the run. Its code bycx
// inverts to b, y for 二, which selects byyy over the default bxxx; without it the phrase would be
// 二三:bxcx.
TEST(AutomaticPhrases, LongerSegmentsConstrainTheirCharacters) {
  // 二 has two full codes; the two-character segment's code says which.
  const Index index = run_index({{"byyy", "二"}});
  Coiner coiner = default_coiner();
  coiner.on_segment_commit_with_code_and_existing(index, "一", "a", false);
  EXPECT_EQ(texts(coiner.on_segment_commit_with_code_and_existing(index, "二三", "bycx", false)),
            (std::vector<std::string>{"二三:bycx", "一二三:abcx"}));
}

// The pinyin coiner returns 一二 with axbx although the table has that very row, so the check for
// words already held applies in shape mode only.
TEST(AutomaticPhrases, ShapeTablesSkipWordsTheyHoldPinyinDoesNot) {
  const Index index = run_index({{"axbx", "一二"}});
  Coiner shape = default_coiner();
  shape.on_segment_commit_with_code_and_existing(index, "一", "a", false);
  EXPECT_TRUE(shape.on_segment_commit_with_code_and_existing(index, "二", "b", false).empty());

  Coiner pinyin = default_coiner();
  pinyin.pinyin_mode = true;
  pinyin.on_segment_commit_with_code_and_existing(index, "一", "ax", false);
  EXPECT_EQ(texts(pinyin.on_segment_commit_with_code_and_existing(index, "二", "bx", false)),
            (std::vector<std::string>{"一二:axbx"}));
}

// In pinyin mode no rule is applied: the code of a phrase is its segments' codes set end to end. 三
// was committed without one, so its full code cxxx stands in, and er + cxxx gives ercxxx.
TEST(AutomaticPhrases, PinyinRunsJoinTheTypedCodes) {
  const Index index = run_index();
  Coiner coiner = default_coiner();
  coiner.pinyin_mode = true;
  coiner.enabled = false;  // pinyin makes phrases all the same
  // 七 has no code and no full code: runs through it are skipped, shorter
  // runs of the same commit are still made.
  coiner.on_segment_commit_with_code_and_existing(index, "七", std::nullopt, false);
  coiner.on_segment_commit_with_code_and_existing(index, "二", "er", false);
  EXPECT_EQ(texts(coiner.on_segment_commit_with_code_and_existing(index, "三", std::nullopt, false)),
            (std::vector<std::string>{"二三:ercxxx"}));
}

// The run is dropped, not just left alone, so 一 from before the switch cannot join characters
// committed after it.
TEST(AutomaticPhrases, DisabledShapeCoinerClearsTheRun) {
  const Index index = run_index();
  Coiner coiner = default_coiner();
  coiner.on_segment_commit_with_code_and_existing(index, "一", "a", false);
  coiner.enabled = false;
  EXPECT_TRUE(coiner.on_segment_commit_with_code_and_existing(index, "二", "b", false).empty());
  EXPECT_TRUE(coiner.recent.empty());
}

// Checks the built-in rules on a real table for each word length: wq + vb for two characters, w +
// w + vb for three and one letter from each of four. Swapping 你 and 好 swaps the halves of the
// code.
TEST(RealTable, Wubi86CodesOfNewWords) {
  if (!std::filesystem::exists(rime_shape_table::kWubi86Path)) GTEST_SKIP() << "rime-data-wubi not installed";
  const auto table = rime_shape_table::wubi86();
  ASSERT_TRUE(table);
  const Coiner coiner = default_coiner();
  EXPECT_EQ(coiner.derive_user_entry_code(*table, "你好"), "wqvb");
  EXPECT_EQ(coiner.derive_user_entry_code(*table, "好你"), "vbwq");
  EXPECT_EQ(coiner.derive_user_entry_code(*table, "你们好"), "wwvb");
  EXPECT_EQ(coiner.derive_user_entry_code(*table, "中华人民"), "kwwn");
  EXPECT_EQ(coiner.sentence_prefixes(*table, "你好", "wqvb", 2), "wqvb");
}

}  // namespace
