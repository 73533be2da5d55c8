// Wildcard candidates and their codes, user-entry codes, reverse lookup, on
// fixtures, the Wubi 86 table of rime-data-wubi and the default pinyin table.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../composition/tests/rime_shape_table.hpp"
#include "session_fixture.hpp"

namespace {

using namespace session_fixture;
using vl_engine::index::kClassCharacterScope;
using vl_engine::index::kClassHidden;

// Each star stands for exactly one letter, so a** reaches the three-letter codes and never 丁 under
// ab. The matches are walked in code order, abx, aby, abz, acx, acy, acz, and a word already
// listed is not listed again, which is why the order of the rows in the table does not show.
// Hidden and character-scope rows are mixed in to pin down which flag or setting removes which of
// them.
TEST(Wildcard, ListsMatchesInCodeOrder) {
  Session s = session(table("abcxyz", {{"abx", "甲"},
                                       {"aby", "乙"},
                                       {"acx", "甲"},
                                       {"abz", "丙", 0, kClassHidden},
                                       {"ab", "丁"},
                                       {"acy", "㐀", 0, kClassCharacterScope},
                                       {"acz", "戊"}}),
                      user_data({vl_user_data::SuppressCandidate{"acz", "戊"}}));
  // Holds the session by reference, so the calls after set_tolerant_codes(false) below run under
  // the changed setting.
  auto listed = [&](std::string_view pattern, bool all, std::size_t limit) {
    return texts(s.wildcard_candidates(pattern, U'*', all, limit));
  };
  // 甲 comes from abx, 乙 from aby and 丙 from the hidden abz; acx repeats 甲, acy adds 㐀, and acz is
  // left out because the user data suppresses that pair of code and word.
  EXPECT_EQ(listed("a**", true, 10), (std::vector<std::string>{"甲", "乙", "丙", "㐀"}));
  // 甲 matches twice; its first code in code order wins.
  EXPECT_EQ(s.wildcard_candidate_code("a**", U'*', "甲", true, 10), "abx");
  // With the flag off only the character-scope row 㐀 goes; the hidden 丙 stays, since hiding is
  // governed by the tolerant-codes setting tested further down.
  EXPECT_EQ(listed("a**", false, 10), (std::vector<std::string>{"甲", "乙", "丙"}));
  EXPECT_EQ(listed("a**", true, 2), (std::vector<std::string>{"甲", "乙"}));
  EXPECT_TRUE(listed("a**", true, 0).empty());
  // A pattern that begins with the wildcard matches nothing, although abx would fit it letter for
  // letter.
  EXPECT_TRUE(listed("*bx", true, 10).empty());
  // Without a wildcard: exactly that code.
  EXPECT_EQ(listed("ab", true, 10), std::vector<std::string>{"丁"});
  EXPECT_EQ(s.wildcard_candidate_code("a**", U'*', "戊", true, 10), std::nullopt);  // suppressed

  // Without tolerant codes the hidden abz is gone even with the flag on, and the code lookup has
  // to agree with the list: a word that is not offered has no code either.
  s.set_tolerant_codes(false);
  EXPECT_EQ(listed("ab*", true, 10), (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(s.wildcard_candidate_code("ab*", U'*', "丙", true, 10), std::nullopt);
}

// The list and the code lookup must look equally far into the matches. If the lookup stopped
// sooner than the list, a word the user can see and pick would come back without a code.
TEST(Wildcard, AListedWordGetsItsCodeBeyondTheFirst1024Matches) {
  // 1500 matches of one word come first, so the next word is the second
  // candidate of the list although its match is the 1501st.
  std::vector<index_fixture::Row> rows;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 1500; ++i) {
    // Writes i as three base-26 digits after a fixed a, which gives 1500 distinct codes: 0 becomes
    // aaaa and 1499 becomes acfr (2, 5, 17). All of them sort before azzz, so 乙 is certain to be
    // the last match.
    rows.push_back({std::string("a") + letters[i / 26 / 26 % 26] + letters[i / 26 % 26] + letters[i % 26], "甲"});
  }
  rows.push_back({"azzz", "乙"});
  Session s = session(table(letters, rows));
  const auto listed = s.wildcard_candidates("a***", U'*', true, 512);
  // The limit counts distinct words, not rows: 1500 rows of 甲 take up one place. The size check is
  // fatal because the code lookup below only means something once 乙 is listed.
  ASSERT_EQ(texts(listed), (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(s.wildcard_candidate_code("a***", U'*', "乙", true, 512), "azzz");
  // A list of 256 fetches 1024 matches and does not show 乙 either.
  EXPECT_EQ(texts(s.wildcard_candidates("a***", U'*', true, 256)), std::vector<std::string>{"甲"});
}

// Runs the wildcard on a real table and is skipped, not failed, where that table is not installed.
TEST(Wildcard, Wubi86) {
  if (!std::filesystem::exists(rime_shape_table::kWubi86Path)) GTEST_SKIP() << "rime-data-wubi not installed";
  const Session s = session(rime_shape_table::wubi86());
  const auto listed = texts(s.wildcard_candidates("wq*b", U'*', true, 512));
  // Asks only that the word is somewhere in the list, since other words of the table may fit wq*b
  // as well and their order is not the point here.
  EXPECT_NE(std::find(listed.begin(), listed.end(), "你好"), listed.end());
  EXPECT_EQ(s.wildcard_candidate_code("wq*b", U'*', "你好", true, 512), "wqvb");
}

// Both rows of 重庆 weigh 7, so weight cannot decide between zhongqing and chongqing and only the
// tie rule is left. The same word is asked of the index and of the session because the two break
// the tie in opposite ways.
TEST(UserEntryCode, PinyinTiesGoToTheEarlierCandidate) {
  const auto index = table("cghinoqz", {{"zhong", "重", 10},
                                        {"chong", "重", 5},
                                        {"qing", "庆", 3},
                                        {"zhongqing", "重庆", 7},
                                        {"chongqing", "重庆", 7}});
  Session s = session(index);
  // Selects the pinyin way of deriving codes; the shape test below leaves this out and gets a code
  // coined from parts of the characters' codes instead.
  s.set_pinyin_user_entries(true);
  // The index prefers the last of equally heavy codes, the session the first.
  EXPECT_EQ(index->preferred_pinyin_code_for_word("重庆"), "chongqing");
  EXPECT_EQ(s.derive_user_entry_code("重庆"), "zhongqing");
  // 丙 has no row, and one character without a code leaves the whole word without one; no partial
  // code is returned. In the next check both characters are known, and 重 contributes zhong, of
  // weight 10, over chong, of weight 5.
  EXPECT_EQ(s.derive_user_entry_code("重丙"), std::nullopt);
  EXPECT_EQ(s.derive_user_entry_code("庆重"), "qingzhong");  // held nowhere: the best candidate
  // A heavier row in a standard-pinyin supplemental lexicon wins.
  s.set_standard_pinyin_supplemental_indexes({table("cghinoqz", {{"chongqing", "重庆", 8}})});
  // The supplemental row weighs 8 against 7 for both rows of the main table, so there is no tie
  // left to break.
  EXPECT_EQ(s.derive_user_entry_code("重庆"), "chongqing");
  // The evidence does not matter to pinyin.
  const std::vector<vl_engine::shape_input_evidence::ShapeInputEvidence> evidence{{"重庆", "x", {}}};
  EXPECT_EQ(s.derive_user_entry_code_with_input("重庆", evidence), "chongqing");
}

// A coined code for two characters takes the first two letters of each one's code: ab from abc and
// ef from efg give abef. 甲 has two codes, and without evidence abc is used.
TEST(UserEntryCode, ShapeTablesUseTheCoiner) {
  Session s = session(table("abcefgxyz", {{"abc", "甲"}, {"xyz", "甲"}, {"efg", "乙"}}));
  EXPECT_EQ(s.derive_user_entry_code("甲乙"), "abef");
  const std::vector<vl_engine::shape_input_evidence::ShapeInputEvidence> evidence{{"甲", "x", {}}, {"乙", "e", {}}};
  // The evidence says 甲 was typed with x, which fits xyz and not abc, so its part becomes xy and
  // the result xyef. An empty evidence list, as in the next check, gives the same code as no
  // evidence at all.
  EXPECT_EQ(s.derive_user_entry_code_with_input("甲乙", evidence), "xyef");
  EXPECT_EQ(s.derive_user_entry_code_with_input("甲乙", {}), "abef");
}

// One character is answered with all its codes joined by slashes, a longer text with a single
// coined code. The rows hold a repeated code, codes with a digit or a capital, and a hidden row,
// to show which of them reach the answer.
TEST(ReverseLookup, CodesOfOneCharacterOrTheWordsCode) {
  Session s = session(table("abcqwxyzA1", {{"wqa", "你"},
                                           {"x", "你"},
                                           {"wqa", "你"},
                                           {"1wq", "你"},
                                           {"Aq", "你"},
                                           {"ab", "好"},
                                           {"abc", "好"},
                                           {"q", "你好"},
                                           {"xyz", "好", 0, kClassHidden}}));
  struct Case {
    std::string text;
    std::optional<std::string> code;
  };
  std::string long_text;
  // 好 has codes, so the missing answer for these 33 characters comes from the length of the text
  // and not from an unknown character.
  for (int i = 0; i < 33; ++i) long_text += "好";
  const Case cases[] = {
      {"你", "x/wqa"},       {" 好\t", "ab/abc/xyz"}, {"丙", std::nullopt},
      {"  ", std::nullopt}, {"你好", "wqab"},         {long_text, std::nullopt},
  };
  // For 你 the repeated wqa is listed once, and 1wq and Aq are left out. Space and tab around 好 are
  // trimmed, and its hidden code xyz is still shown. 你好 gives wqab, coined from wq and ab, and not
  // the q of its own row.
  for (const auto& c : cases) EXPECT_EQ(s.reverse_lookup_code(c.text), c.code) << c.text;
}

TEST(ReverseLookup, ShorterCodesFirstThenBytesWhateverTheAlphabetsOrder) {
  // The alphabet ranks z first, so the table's own code order differs from
  // the byte order the lookup lists codes of one length in.
  Session s = session(table("zyxa", {{"az", "丁"},
                                     {"zz", "丁"},
                                     {"aa", "丁"},
                                     {"za", "丁"},
                                     {"zya", "丁"},
                                     {"y", "丁"},
                                     {"axy", "丁"},
                                     {"zz", "丁"},
                                     {"ya", "乙"},
                                     {"x", "乙"}}));
  // One letter first (y), then two (aa, az, za, zz), then three (axy, zya); zz has two rows and
  // appears once. In the table's own order z would come before a.
  EXPECT_EQ(s.reverse_lookup_code("丁"), "y/aa/az/za/zz/axy/zya");
  // The alphabet ranks y before x, so the table's code order would put ya in front; length puts x
  // first.
  EXPECT_EQ(s.reverse_lookup_code("乙"), "x/ya");
  EXPECT_EQ(s.reverse_lookup_code("丙"), std::nullopt);
}

TEST(ReverseLookup, CharactersAlikeInTheirLowBitsKeepTheirOwnCodes) {
  // U+4E01, U+5601 and U+20601 share their low eleven bits; the rows come
  // in no order of character or length.
  Session s = session(table("abcd", {{"dd", "\U00020601"},
                                     {"cab", "\u5601"},
                                     {"a", "\u4E01"},
                                     {"c", "\U00020601"},
                                     {"bb", "\u4E01"},
                                     {"ca", "\u5601"},
                                     {"ab", "\u4E01"},
                                     {"ddd", "\U00020601"}}));
  EXPECT_EQ(s.reverse_lookup_code("\u4E01"), "a/ab/bb");
  EXPECT_EQ(s.reverse_lookup_code("\u5601"), "ca/cab");
  EXPECT_EQ(s.reverse_lookup_code("\U00020601"), "c/dd/ddd");
  // U+4601 ends in the same eleven bits, 0x601, as the three characters above but has no row, so
  // it must not be given the codes of any of them.
  EXPECT_EQ(s.reverse_lookup_code("\u4601"), std::nullopt);
}

// Once a table of auxiliary codes is attached, reverse lookup takes its answer from there.
TEST(ReverseLookup, AnAttachedAuxiliaryTableAnswers) {
  class Table : public vl_engine::query::AuxiliaryCodeTable {
   public:
    bool matches(char32_t, std::string_view) const override { return true; }
    std::optional<std::string> reverse_lookup_code(std::string_view text) const override {
      return text == "你" ? std::optional<std::string>("rn") : std::nullopt;
    }
  };
  Session s = session(table("abcw", {{"wqa", "你"}}));
  s.set_pinyin_auxiliary(std::make_shared<const Table>(), U'/');
  // The main table has wqa for 你, so rn can only have come from the attached table.
  EXPECT_EQ(s.reverse_lookup_code("你"), "rn");
  EXPECT_EQ(s.reverse_lookup_code("你好"), std::nullopt);
}

TEST(ReverseLookup, Wubi86) {
  if (!std::filesystem::exists(rime_shape_table::kWubi86Path)) GTEST_SKIP() << "rime-data-wubi not installed";
  const Session s = session(rime_shape_table::wubi86());
  struct Case {
    std::string text;
    std::optional<std::string> code;
  };
  // A character's shorter codes come before its full code; words are coined.
  const Case cases[] = {
      {"你", "wq/wqi/wqiy"}, {"的", "r/rqy/rqyy"}, {"我们", "trwu"}, {"ℤ", std::nullopt},
  };
  // For 我们 the code is coined with two letters a character, tr from 我 and wu from 们. ℤ has no code
  // in the table and gets no answer.
  for (const auto& c : cases) EXPECT_EQ(s.reverse_lookup_code(c.text), c.code) << c.text;
}

#ifdef VELTO_DEFAULT_PINYIN_VLX
// Built only when the path of the compiled default table is passed in as a macro. Each step of
// opening it is checked with a fatal assertion, because the next one dereferences its result.
TEST(PinyinCodes, DefaultPinyinTable) {
  auto file = vl_index_cache::MappedIndex::open(VELTO_DEFAULT_PINYIN_VLX, std::nullopt, std::nullopt);
  ASSERT_TRUE(file.has_value());
  auto index = vl_engine::index::Index::from_mapped(std::move(*file));
  ASSERT_TRUE(index.has_value());
  Session s = session(std::make_shared<const vl_engine::index::Index>(std::move(*index)));
  s.set_pinyin_user_entries(true);
  const auto candidates = s.index().pinyin_code_candidates_for_word("重庆");
  // Must be fatal: front() on an empty vector is undefined.
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front(), "zhongqing");
  // The first candidate is zhongqing, yet chongqing is derived: the order of candidates settles
  // ties only, as in the fixture test above, and does not settle this word.
  EXPECT_EQ(s.derive_user_entry_code("重庆"), "chongqing");
  EXPECT_EQ(s.derive_user_entry_code("中国"), "zhongguo");
  EXPECT_EQ(s.derive_user_entry_code("中ℤ"), std::nullopt);
  EXPECT_EQ(s.reverse_lookup_code("行"), "hang/xing");
}
#endif

}  // namespace
