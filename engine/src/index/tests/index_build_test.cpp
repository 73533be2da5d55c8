/*
 * Checks what an index holds once it is built from a small table: sorted row order, the longest
 * code per character, wildcard and markers, the commonness rule, exact runs, tables derived from
 * the rows, and prefix hint lists. Rows enter through owned() or mapped() of the fixture, so
 * several tests can demand the same answer from memory and from a file. Row ids and sorted
 * positions are different things: an owned index numbers rows by their place in the input, and its
 * sorted order is a permutation of those numbers.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "index_fixture.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"
#include "velto/engine/index/index.hpp"

using namespace vl_engine::index;
using namespace index_fixture;

namespace {

const char* const kRare = "㐀";  // Extension A, outside the general-standard set

// The empty prefix covers the whole table, so walking its range lists the row ids in sorted order.
std::vector<RowId> sorted_positions(const Index& index) {
  std::vector<RowId> out;
  for (RowId r : index.prefixed_indexes("")) out.push_back(r);
  return out;
}

}  // namespace

TEST(IndexOwned, SortedRowsFollowCodeOrderStably) {
  EXPECT_EQ(sorted_positions(owned("ab", {{"b", "x"}, {"a", "y"}, {"a", "z"}})), (std::vector<RowId>{1, 2, 0}));
  EXPECT_EQ(sorted_positions(owned("ab", {{"a", "y"}, {"a", "z"}, {"b", "x"}})), (std::vector<RowId>{0, 1, 2}));
  // Alphabet order, not byte order; more than 20 rows.
  std::vector<Row> rows;
  // Even rows get z and odd rows a, 15 of each. The alphabet za ranks z first, so positions 0 to
  // 14 hold rows 0, 2, 4 up to 28 and position 15 holds row 1.
  for (int i = 0; i < 30; ++i) rows.push_back({i % 2 ? "a" : "z", std::to_string(i)});
  const auto index = owned("za", rows);
  const auto order = sorted_positions(index);
  for (std::size_t p = 0; p < 15; ++p) EXPECT_EQ(order[p], 2 * p) << "all z rows first, in row order";
  EXPECT_EQ(order[15], 1u);
}

TEST(IndexOwned, FullCodeKeepsTheLongestEligibleCode) {
  // 字 has five codes. abcd and abce tie at four letters and the earlier row wins; abcdee is longer
  // but hidden, and /abcdeee is longer but contains the wildcard, so neither counts. 词语 has two
  // characters and gets no entry.
  const auto index = owned("abcde/", {{"ab", "字"},
                                      {"abcd", "字"},
                                      {"abce", "字"},
                                      {"abcdee", "字", 0, kClassHidden},
                                      {"/abcdeee", "字"},
                                      {"ac", "词语"},
                                      {"b", "文"}});
  ASSERT_EQ(index.wildcard, std::optional<char32_t>(U'/'));
  EXPECT_EQ(index.full_code.at("字"), "abcd");
  EXPECT_EQ(index.full_code.at("文"), "b");
  EXPECT_FALSE(index.full_code.contains("词语"));
}

TEST(IndexOwned, FullCodesOfManyCharactersMatchAPlainMap) {
  // Characters of one to four bytes, byte values above 0x7f included, many
  // rows each, in no order: the map keeps each one's longest code (the
  // first row of that length) and lists them in byte order.
  const std::vector<std::string> characters = {"a", "z", "é", "ÿ", "中", "字", "\uff21", "𠀀", "😀", "\u07ff"};
  std::mt19937 random(7);
  std::vector<Row> rows;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    std::string code;
    const int length = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < length; ++k) code += static_cast<char>('a' + random() % 5);
    std::string word = characters[random() % characters.size()];
    if (random() % 7 == 0) word += characters[random() % characters.size()];  // a phrase: not a full code
    rows.push_back({code, word});
    if (vl_base::scalar_count(word) != 1) continue;
    // emplace leaves an existing entry alone, so the first code stays until a strictly longer one
    // comes: ab, then cd, stays ab, and a later abc replaces it.
    const auto [at, added] = expected.emplace(word, code);
    if (!added && code.size() > at->second.size()) at->second = code;
  }
  const auto index = owned("abcde", rows);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& [character, code] : index.full_code) got.emplace_back(character, code);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>(expected.begin(), expected.end())));
}

TEST(IndexOwned, AlphabetWildcardAndMarkers) {
  struct Case { std::string alphabet; std::optional<char32_t> wildcard; };
  const Case cases[] = {{"abc", std::nullopt}, {"ab?c/", U'?'}, {"/ab", U'/'}};
  for (const auto& c : cases) {
    const auto index = owned(c.alphabet, {});
    EXPECT_EQ(index.wildcard, c.wildcard) << c.alphabet;
    EXPECT_TRUE(index.allows_code_char(U'a'));
    EXPECT_FALSE(index.allows_code_char(U'z'));
  }
  const auto marked = owned("a", {}, "x [velto-input-profile:smzm-v1] y\n[velto-phrase-codes:table-only-v1]");
  EXPECT_TRUE(marked.smzm_profile);
  EXPECT_TRUE(marked.table_only_phrase_codes);
  EXPECT_FALSE(owned("a", {}, "smzm").smzm_profile);
  EXPECT_TRUE(Index::is_full_pinyin_description("Morla全拼词库"));
  EXPECT_FALSE(Index::is_full_pinyin_description("Morla全拼 双拼"));
  EXPECT_FALSE(Index::is_full_pinyin_description("全拼"));
}

TEST(IndexEntryCommon, ScopeTest) {
  ASSERT_FALSE(vl_engine::character_scope::is_general_standard_han(U'㐀'));
  struct Case { std::string word; std::uint8_t cls; bool common; };
  // In these cases class 16 is the one that looks at the word: it passes for a listed single
  // character and fails for 㐀, for two characters and for the empty word. Classes 0, 100 and 254
  // pass with words that fail under 16.
  const Case cases[] = {{"中", 16, true}, {kRare, 16, false}, {"中国", 16, false}, {"", 16, false},
                        {kRare, 0, true}, {"中国", 100, true}, {kRare, 254, true}};
  for (const auto& c : cases) {
    EXPECT_EQ((IndexEntry{"a", c.word, 0, c.cls}.common()), c.common) << c.word << " class " << int(c.cls);
  }
}

// Every three-byte word of the scope class, well formed or not: the entry is
// common exactly when the word is one scalar of the general standard list.
TEST(IndexEntryCommon, EveryThreeByteWordAsTheDecoderReadsIt) {
  const unsigned char seconds[] = {0x00, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  std::size_t commons = 0;
  for (unsigned b0 = 0xC0; b0 <= 0xFF; ++b0) {
    for (unsigned b1 = 0; b1 <= 0xFF; ++b1) {
      for (const unsigned char b2 : seconds) {
        const std::string word{static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2)};
        std::size_t pos = 0;
        const auto c = vl_base::next_scalar(word, pos);
        // The decoder has to use up all three bytes. C3 A9 41 decodes as é but stops at position
        // 2, so that word is not a single scalar and must not be common.
        const bool expected = c && pos == word.size() && vl_engine::character_scope::is_general_standard_han(*c);
        ASSERT_EQ((IndexEntry{"a", word, 0, 16}.common()), expected)
            << std::hex << b0 << " " << b1 << " " << unsigned{b2};
        commons += expected ? 1 : 0;
      }
    }
  }
  EXPECT_GT(commons, 100u);
}

TEST(IndexRowAccess, LowerBoundEntryAtAndContains) {
  EXPECT_EQ(owned("a", {}).lower_bound("a"), 0u);
  for (bool is_mapped : {false, true}) {
    const std::vector<Row> rows{{"abc", "丙"}, {"a", "甲"}, {"ab", "乙"}};
    const auto index = is_mapped ? mapped("abcd", rows) : owned("abcd", rows);
    // lower_bound gives a sorted position, not a row id. In the owned index ab sits at position 1
    // but is input row 2, so row_at has to come between.
    EXPECT_EQ(index.entry(index.row_at(index.lower_bound("ab"))).code, "ab");
    EXPECT_EQ(index.lower_bound("abd"), 3u);
    EXPECT_EQ(index.lower_bound(""), 0u);
    EXPECT_FALSE(index.entry_at(3).has_value());
    ASSERT_TRUE(index.entry_at(2).has_value());
    EXPECT_THROW(index.entry(3), InvariantFailure);
    EXPECT_TRUE(index.contains("ab", "乙"));
    EXPECT_FALSE(index.contains("ab", "甲"));
    EXPECT_FALSE(index.contains("abcd", "丙"));
  }
}

TEST(IndexExactRuns, RunsAndPrefixFlag) {
  struct Case { std::vector<Row> rows; std::string query; std::size_t run; bool flag; std::size_t start; };
  // The flag says that some code starts with the query, an equal code included, so b with five
  // exact rows and no longer code still sets it. With abc and abd, ab has an empty run but a set
  // flag. An empty run still starts at the lower bound: c, sorting after a and b, starts at 2.
  const std::vector<Case> cases = {
      {{{"ab", "1"}, {"ab", "2"}, {"abc", "3"}}, "ab", 2, true, 0},
      {{{"abc", "1"}, {"abd", "2"}}, "ab", 0, true, 0},
      {{{"ac", "1"}}, "ab", 0, false, 0},
      {{{"a", "1"}, {"b", "2"}}, "c", 0, false, 2},
      {{{"a", "1"}, {"b", "2"}, {"b", "3"}, {"b", "4"}, {"b", "5"}, {"b", "6"}, {"c", "7"}}, "b", 5, true, 1},
  };
  for (const auto& c : cases) {
    for (bool is_mapped : {false, true}) {
      const auto index = is_mapped ? mapped("abcd", c.rows) : owned("abcd", c.rows);
      const auto run = index.exact_indexes_with_prefix(c.query);
      EXPECT_EQ(run.rows.size(), c.run) << c.query;
      EXPECT_EQ(run.has_prefix, c.flag) << c.query;
      EXPECT_EQ(run.rows.start(), c.start) << c.query;
      for (RowId r : run.rows) EXPECT_EQ(index.entry(r).code, c.query);
    }
  }
}

// Owned and mapped storage must answer range queries identically on random
// tables: the sort, the binary searches and the run probe are all involved.
TEST(IndexExactRuns, OwnedAndMappedAgreeOnRandomTables) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<Row> rows;
    const int n = 1 + static_cast<int>(rng() % 200);
    for (int i = 0; i < n; ++i) {
      std::string code;
      const int len = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < len; ++k) code.push_back("bca"[rng() % 3]);
      rows.push_back({code, std::to_string(i), static_cast<std::uint32_t>(rng() % 5)});
    }
    const auto own = owned("bca", rows);
    const auto map = mapped("bca", rows);
    for (const char* q : {"", "b", "c", "a", "bb", "ca", "abc", "bcab", "ac"}) {
      const auto ro = own.exact_indexes_with_prefix(q);
      const auto rm = map.exact_indexes_with_prefix(q);
      // Rows are compared by text because the ids differ: owned ids are input places, mapped ids
      // follow the sorted file. The word is the input number, so rows with equal codes stay
      // distinguishable and their order is checked too.
      ASSERT_EQ(texts(own, ro.rows), texts(map, rm.rows)) << q;
      ASSERT_EQ(ro.has_prefix, rm.has_prefix) << q;
      ASSERT_EQ(texts(own, own.prefixed_indexes(q)), texts(map, map.prefixed_indexes(q))) << q;
      std::size_t brute = 0;
      for (const auto& r : rows) brute += r.code.starts_with(q);
      ASSERT_EQ(own.prefixed_indexes(q).size(), brute) << q;
    }
  }
}

TEST(IndexLazyTables, ThirtyKeyPunctuation) {
  EXPECT_TRUE(owned("abc", {{"a", "x"}, {"ab", "y"}}).thirty_key_punctuation_code_chars().empty());
  const auto index = owned("abc,.", {{"a,b", "x"}, {",a", "y"}, {"c", "z"}});
  const auto chars = index.thirty_key_punctuation_code_chars();
  EXPECT_EQ(std::u32string(chars.begin(), chars.end()), U",");
}

TEST(IndexLazyTables, AssociationWords) {
  const std::string long_word = [] {
    std::string w;
    for (int i = 0; i < 33; ++i) w += "好";
    return w;
  }();
  // Row 0 loses to row 1, the same word at weight 9. 你 and 中 are single characters, the
  // 33-character word is too long, 你好吗 is hidden, 你们 has the wildcard in its code and 你a is not
  // all Han. What remains is in byte order: 中 is E4 B8 AD, 你 is E4 BD A0.
  const auto index = owned("abc/", {{"a", "你好", 5},
                                    {"b", "你好", 9},
                                    {"a", "你", 50},
                                    {"c", long_word, 50},
                                    {"c", "你好吗", 1, kClassHidden},
                                    {"/a", "你们", 50},
                                    {"a", "你a", 50},
                                    {"b", "中国", 1},
                                    {"c", "中", 1}});
  const auto rows = index.association_word_positions();
  EXPECT_EQ(std::vector<RowId>(rows.begin(), rows.end()), (std::vector<RowId>{7, 1}))
      << "中国 sorts before 你好 by bytes; 你好 keeps its weight-9 row";
}

TEST(IndexLazyTables, SingleReadingsOrder) {
  // Rows 4 and 5 weigh 99 but are hidden or wildcard-coded, and row 7 is a phrase, so none of them
  // is a reading. Row 2 with code c precedes row 3 with code ab because the row id breaks the tie,
  // not the code.
  const auto index = owned("abc/", {{"a", "中", 5, 16},
                                    {"b", "中", 9},
                                    {"c", "中", 5, 0},
                                    {"ab", "中", 5, 16},
                                    {"ac", "中", 99, kClassHidden},
                                    {"/b", "中", 99},
                                    {"c", kRare, 3, 16},
                                    {"a", "中国", 100}});
  const auto& readings = index.single_reading_indexes();
  ASSERT_TRUE(readings.contains(U'中'));
  EXPECT_EQ(readings.at(U'中'), (std::vector<RowId>{1, 0, 2, 3}))
      << "weight desc; 中 is common under every class, so row order breaks the tie";
  EXPECT_EQ(readings.at(U'㐀'), (std::vector<RowId>{6}));
  const auto rare_first = owned("ab", {{"a", kRare, 5, 16}, {"b", kRare, 5, 0}});
  EXPECT_EQ(rare_first.single_reading_indexes().at(U'㐀'), (std::vector<RowId>{1, 0}))
      << "at equal weight the common row comes first";
}

TEST(IndexPrefixHints, OwnedIndexesCarryTheListsMappedOnesDoNot) {
  const std::vector<Row> rows{{"ab", "乙", 1, 100}, {"abc", "中", 1, 16}, {"ac", "丙", 5, 0},
                              {"a", "甲", 99, 0},   {"abd", kRare, 50, 16}, {"b", "丁", 1, 0}};
  const auto index = owned("abcd", rows);
  // A hint key holds the prefix length from bit 16 up, the first letter in bits 8 to 15 and the
  // second letter in the low byte, which stays zero for a one-letter prefix.
  const std::uint32_t key_a = (1u << 16) | ('a' << 8);
  const std::uint32_t key_ab = (2u << 16) | ('a' << 8) | 'b';
  ASSERT_TRUE(index.prefix_hints.contains(key_a));
  // 丙 leads with weight 5; 乙 and 中 tie at 1, and class 100 goes before 16. 甲 has the code a
  // itself, which does not extend the prefix, and 㐀 at weight 50 is not common.
  EXPECT_EQ(words(index, index.prefix_hints.at(key_a)), (std::vector<std::string>{"丙", "乙", "中"}));
  EXPECT_EQ(words(index, index.prefix_hints.at(key_ab)), (std::vector<std::string>{"中"}));
  EXPECT_EQ(index.prefix_hints.size(), 2u) << "one-letter codes and rare rows add nothing";
  EXPECT_TRUE(owned("abcd", rows, "", true).prefix_hints.empty());
  // Index::build: the same rows with every weight 0, lists included.
  const auto built = Index::build(owned_table("abcd", rows));
  EXPECT_EQ(words(built, built.prefix_hints.at(key_a)), (std::vector<std::string>{"乙", "中", "丙"}))
      << "all weights 0: the higher class byte first";
  EXPECT_EQ(built.entry(2).weight, 0u);
  EXPECT_TRUE(mapped("abcd", rows).prefix_hints.empty());
}

TEST(IndexPrefixHints, ListsKeepTheBest160) {
  std::vector<Row> rows;
  // 200 is 28 times 7 plus 4, so weights 0 to 3 have 29 rows each and 4 to 6 have 28. Dropping 40
  // removes the 29 rows of weight 0 and the last 11 of weight 1, which leaves weight 1 at the end.
  for (int i = 0; i < 200; ++i) rows.push_back({"ab", std::to_string(i), static_cast<std::uint32_t>(i % 7)});
  const auto index = owned("ab", rows);
  const auto& list = index.prefix_hints.at((1u << 16) | ('a' << 8));
  ASSERT_EQ(list.size(), 160u);
  for (std::size_t i = 1; i < list.size(); ++i) {
    const auto a = index.entry(list[i - 1]);
    const auto b = index.entry(list[i]);
    ASSERT_TRUE(a.weight > b.weight || (a.weight == b.weight && list[i - 1] < list[i])) << i;
  }
  // 200 rows, weights 0..6 about 28 each: the 40 dropped are the lightest.
  EXPECT_EQ(index.entry(list.back()).weight, 1u);
}

TEST(IndexOwned, WeightListMustMatchTheRows) {
  EXPECT_THROW(Index::build_owned_inner(owned_table("a", {{"a", "x"}}), {}, false), InvariantFailure);
}
