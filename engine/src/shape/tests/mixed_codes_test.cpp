// Full codes of the mixed trie and the code fragments derived from them.
#include <gtest/gtest.h>

#include "shape_fixture.hpp"
#include "velto/engine/shape/shape_mixed.hpp"

namespace sm = vl_engine::shape_mixed;
namespace ss = vl_engine::shape_sentence;
using shape_fixture::Row;
using shape_fixture::table;

namespace {

using Strings = std::vector<std::string>;
using Chars = std::vector<char32_t>;

// Builds the full codes from a main table and a sentence table, then picks out one character's
// list, so a case can state its expectation as plain strings.
Strings full_of(const std::vector<Row>& table_rows, const std::vector<Row>& sentence_rows, char32_t c,
                const std::string& alphabet = shape_fixture::kLetters) {
  const auto full = ss::mixed_full_codes(table(table_rows, alphabet), table(sentence_rows), 2);
  auto it = full.find(c);
  // The marker keeps a character missing from the map apart from one that is present with an empty
  // list.
  return it == full.end() ? Strings{"<absent>"} : it->second;
}

// Characters 一 二 三 with distinct lead letters keep any one letter from
// leading the codes of more than half of the characters.
std::vector<Row> with_filler(std::vector<Row> rows) {
  // For a lone 国 under l and m, each letter then leads for 1 of 4 characters instead of 1 of 1.
  rows.insert(rows.begin(), {{"aaaa", "一"}, {"bbbb", "二"}, {"cccc", "三"}});
  return rows;
}

}  // namespace

TEST(MixedFullCodes, ThePartsCases) {
  struct Case {
    std::string name;
    std::vector<Row> table;
    // Rows of the sentence index. In these cases a code under a further lead letter is kept only
    // if its first two letters are a sentence code of the same character: mb for 国 keeps mbcd, mb
    // for 王 does not.
    std::vector<Row> sentence;
    char32_t c;
    // Compared as a list, so the order of the codes is checked too.
    Strings full;
  };
  // Cases without with_filler hold a single character, so every letter that leads one of its codes
  // is dominant. "Both leads dominant" depends on that: similar rows with the filler keep lgyi as
  // well as mbcd. In the last case byte order applies only after the first code, as kkkk stays
  // ahead of cdab and xyab.
  const std::vector<Case> cases = {
      {"one lead key", {{"kh", "中"}, {"khk", "中"}, {"khkg", "中"}}, {}, U'中', {"khkg"}},
      {"one letter", {{"a", "中"}}, {}, U'中', {"a"}},
      {"second lead spelled by the sentence index",
       with_filler({{"zzzz", "甲"}, {"lgyi", "国"}, {"yyyy", "乙"}, {"mbcd", "国"}}),
       {{"mb", "国"}},
       U'国',
       {"lgyi", "mbcd"}},
      {"second lead not spelled", with_filler({{"lgyi", "国"}, {"mbcd", "国"}}), {{"mb", "王"}}, U'国', {"lgyi"}},
      {"both leads dominant", {{"lgyi", "国"}, {"mbcd", "国"}}, {{"mb", "国"}}, U'国', {"mbcd"}},
      {"equally long codes: smaller wins, gxyz first",
       with_filler({{"lgyi", "王"}, {"gxyz", "王"}, {"gxab", "王"}}),
       {{"gx", "王"}},
       U'王',
       {"lgyi", "gxab"}},
      {"equally long codes: smaller wins, gxab first",
       with_filler({{"lgyi", "王"}, {"gxab", "王"}, {"gxyz", "王"}}),
       {{"gx", "王"}},
       U'王',
       {"lgyi", "gxab"}},
      {"longest code of a lead wins", with_filler({{"lgyi", "王"}, {"gx", "王"}, {"gxy", "王"}}), {{"gx", "王"}},
       U'王', {"lgyi", "gxy"}},
      {"alternatives in byte order", with_filler({{"kkkk", "心"}, {"xyab", "心"}, {"cdab", "心"}}),
       {{"xy", "心"}, {"cd", "心"}}, U'心', {"kkkk", "cdab", "xyab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(full_of(c.table, c.sentence, c.c), c.full) << c.name;
}

TEST(MixedFullCodes, ALeadLetterIsDominantOnlyForMoreThanHalfTheCharacters) {
  // Ten characters with candidate codes: 中 leads with z and q; `z_others`
  // more lead with z, the rest with distinct letters.
  auto full_of_zhong = [](int z_others) {
    // The sentence row qb lets qbbb stand beside zaaa, so the result shows whether z was dropped
    // as dominant.
    std::vector<Row> rows = {{"zaaa", "中"}, {"qbbb", "中"}};
    const std::u32string others = U"一二三四五六七八九";
    for (int i = 0; i < 9; ++i) {
      // With z_others at 4 this gives zbbb to zeee, then ffff to jjjj. The letters stop at j, so
      // no other character leads with q.
      const std::string code = i < z_others ? "z" + std::string(3, char('b' + i)) : std::string(4, char('b' + i));
      rows.push_back({code, shape_fixture::u8(others[i])});
    }
    return full_of(rows, {{"qb", "中"}}, U'中');
  };
  EXPECT_EQ(full_of_zhong(4), (Strings{"zaaa", "qbbb"}));  // z leads for 5 of 10
  EXPECT_EQ(full_of_zhong(5), (Strings{"qbbb"}));          // 6 of 10
}

TEST(MixedFullCodes, EveryMainCodeCharacterIsInTheResult) {
  const auto full = ss::mixed_full_codes(table({{"x", "口"}, {"zzzz", "中"}, {"zyxw", "中国"}, {"A", "甲"}}),
                                         table({}), 2);
  // The two-character word 中国 adds neither zyxw to 中 nor an entry for 国, and the row under the
  // capital A leaves 甲 out.
  EXPECT_EQ(full, (sm::FullCodes{{U'口', Strings{"x"}}, {U'中', Strings{"zzzz"}}}));
  EXPECT_TRUE(ss::mixed_full_codes(table({{"khkg", "中"}}, ""), table({}), 2).empty());
}

TEST(MixedCodeFragments, FragmentsCompleteCodesAndCosts) {
  const sm::FullCodes full{{U'中', Strings{"khkg"}}, {U'口', Strings{"x"}}, {U'王', Strings{"ggg"}},
                           {U'一', Strings{"ggll"}}, {U'ä', Strings{"kä"}}};
  const auto tokens = sm::code_tokens(full);
  // Fragments start at two letters, so khkg gives no k, while the one-letter code x stands for
  // itself. The code kä adds nothing because it is not ASCII.
  EXPECT_EQ(tokens, (sm::CodeTokens{{"kh", Chars{U'中'}},
                                    {"khk", Chars{U'中'}},
                                    {"khkg", Chars{U'中'}},
                                    {"x", Chars{U'口'}},
                                    {"gg", Chars{U'一', U'王'}},  // code-point order
                                    {"ggg", Chars{U'王'}},
                                    {"ggl", Chars{U'一'}},
                                    {"ggll", Chars{U'一'}}}));
  // Whole codes only: gg is gone because it merely begins ggg and ggll.
  EXPECT_EQ(sm::complete_code_tokens(full), (sm::CodeTokens{{"khkg", Chars{U'中'}},
                                                            {"x", Chars{U'口'}},
                                                            {"ggg", Chars{U'王'}},
                                                            {"ggll", Chars{U'一'}}}));
  const auto partial = sm::partial_lists(tokens);
  // Two-letter fragments are grouped by first letter, so x has no entry and khk is not listed
  // under k.
  EXPECT_EQ(partial, (sm::PartialLists{{'k', Strings{"kh"}}, {'g', Strings{"gg"}}}));
  // The non-ASCII code still counts for the longest code.
  EXPECT_EQ(sm::longest_code(full), 4U);
  // Length is counted in bytes: one for k and two for each of the four ä.
  EXPECT_EQ(sm::longest_code({{U'ä', Strings{"kääää"}}}), 9U);
}

TEST(MixedCodeFragments, PartialCostsCountCharactersOfTwoLetterFragments) {
  const sm::PartialLists partial{{'g', Strings{"gg", "gx"}}, {'k', Strings{}}};
  const sm::CodeTokens tokens{{"gg", Chars{U'一', U'王', U'五'}}, {"ggg", Chars{U'王'}}};
  // gg names three characters, gx has no token and adds nothing, and ggg is not in the list. A
  // letter with an empty list still gets an entry, at cost 0.
  EXPECT_EQ(sm::partial_costs(partial, tokens), (sm::PartialCosts{{'g', 3}, {'k', 0}}));
}

TEST(MixedCodeFragments, LongestCode) {
  EXPECT_EQ(sm::longest_code({}), 4U);
  EXPECT_EQ(sm::longest_code({{U'中', Strings{}}}), 4U);
  EXPECT_EQ(sm::longest_code({{U'中', Strings{"khkg"}}, {U'国', Strings{"lgyi"}}}), 4U);
  // The 4 returned when there are no codes is a fallback, not a minimum, so a longest code of
  // three letters gives 3.
  EXPECT_EQ(sm::longest_code({{U'a', Strings{"xyz"}}}), 3U);
}

TEST(MixedCodeFragments, FullCount) {
  const sm::FullCodes full{{U'中', Strings{"khkg"}}, {U'国', Strings{"lgyi"}}, {U'五', Strings{"abcde"}},
                           {U'口', Strings{"x"}}, {U'多', Strings{"ab", "abab"}}};
  struct Case {
    std::string input;
    std::string word;
    // Zero means the input types the word by prefixes alone; nullopt means it cannot be divided
    // among the word's characters at all.
    std::optional<std::uint64_t> count;
  };
  // The count is of characters typed by a complete code: khkglg is khkg + lg, so only 中 counts.
  // For the five-letter abcde the first four letters already count as complete, but abc does not.
  // ababab splits as ab + abab, both codes of 多, giving 2.
  const std::vector<Case> cases = {
      {"khkglgyi", "中国", 2}, {"khlg", "中国", 0},       {"khkglg", "中国", 1},
      {"khkgl", "中国", std::nullopt},                        // a single l is no fragment
      {"abcd", "五", 1},       {"abc", "五", 0},           {"abcde", "五", 1},
      {"x", "口", 1},          {"xkh", "口中", 1},         {"", "", 0},
      {"k", "", std::nullopt}, {"", "甲", std::nullopt},   {"khkglgyi", "中甲", std::nullopt},
      // Several ways to one position keep the most complete codes.
      {"ababab", "多多", 2},   {"abababab", "多多", 2},    {"abababab", "多多多", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(sm::full_count(c.input, c.word, full), c.count) << c.input << " " << c.word;
  EXPECT_EQ(sm::full_count("", "中", {}), std::nullopt);
}
