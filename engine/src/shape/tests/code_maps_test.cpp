#include <gtest/gtest.h>

#include "shape_fixture.hpp"
#include "velto/engine/shape/shape_sentence.hpp"

namespace ss = vl_engine::shape_sentence;
using shape_fixture::Row;
using shape_fixture::table;

namespace {

using Others = std::vector<std::string>;

struct Maps {
  ss::MainCodes main;
  ss::OtherCodes others;
  std::unordered_set<char32_t> exact;
};

Maps maps(const vl_engine::index::Index& t, std::uint64_t n = 2) {
  Maps m;
  m.main = ss::shape_prefix_map(t, n);
  m.others = ss::shape_prefix_alternatives(t, n, m.main);
  m.exact = ss::shape_exact_prefix_characters(t, m.main);
  return m;
}

}  // namespace

TEST(ShapeCodeMaps, TheLongestCodeGivesTheMainCodeAndOtherPrefixesComeLongestSourceFirst) {
  // Filler rows put 国's codes at positions 5 and 9.
  const auto t = table({
      {"khk", "中"}, {"khkg", "中"}, {"k", "中"},                   // 0-2
      {"aaaa", "工"}, {"aa", "工"},                                  // 3-4
      {"lgyi", "国"},                                                // 5
      {"gggg", "王"}, {"ggg", "王"}, {"gx", "王"},                   // 6-8
      {"mbcd", "国"},                                                // 9
      {"gxyz", "王"},                                                // 10
      {"rqyy", "的"}, {"ab", "的"}, {"cdef", "的"}, {"xyz", "的"},   // 11-14
      {"khlg", "中国"},                                              // two characters: ignored
  });
  const Maps m = maps(t);
  EXPECT_EQ(m.main, (ss::MainCodes{{U'中', "kh"}, {U'工', "aa"}, {U'国', "lg"}, {U'王', "gg"}, {U'的', "rq"}}));
  EXPECT_EQ(m.others, (ss::OtherCodes{{U'国', Others{"mb"}}, {U'王', Others{"gx"}}, {U'的', Others{"cd", "xy", "ab"}}}));
  // 工 owns the row (工, aa); 中 has no row kh.
  EXPECT_EQ(m.exact, (std::unordered_set<char32_t>{U'工'}));
}

TEST(ShapeCodeMaps, ARowWithTheMainCodeItselfPutsTheCharacterInTheExactPrefixSet) {
  const Maps m = maps(table({{"khk", "中"}, {"khkg", "中"}, {"k", "中"}, {"kh", "中"}}));
  EXPECT_EQ(m.main.at(U'中'), "kh");
  EXPECT_TRUE(m.others.empty());
  EXPECT_EQ(m.exact, (std::unordered_set<char32_t>{U'中'}));
}

TEST(ShapeCodeMaps, CodesThatDoNotQualifyAreSkipped) {
  // Capitals, digits and punctuation belong to this alphabet but may not
  // lead a code; é is outside it.
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzA1;";
  const auto t = table({{"Aabc", "中"}, {"1abc", "中"}, {";abc", "中"}, {"abé", "中"}, {"ab", "中"},
                        {"aA1;", "国"}, {"Kxyz", "国"}, {"", "王"}, {"ab", ""}},
                       alphabet);
  const Maps m = maps(t);
  EXPECT_EQ(m.main, (ss::MainCodes{{U'中', "ab"}, {U'国', "aA"}}));
  EXPECT_TRUE(m.others.empty());
}

TEST(ShapeCodeMaps, AnEmptyAlphabetAdmitsNoRow) {
  const Maps m = maps(table({{"khkg", "中"}, {"lgyi", "国"}}, ""));
  EXPECT_TRUE(m.main.empty());
  EXPECT_TRUE(m.others.empty());
  EXPECT_TRUE(m.exact.empty());
}

TEST(ShapeCodeMaps, PrefixLengthsBeyondTheCodeKeepItWhole) {
  const auto t = table({{"kh", "中"}, {"khkg", "中"}, {"lgy", "中"}, {"x", "口"}});
  const Maps three = maps(t, 3);
  EXPECT_EQ(three.main, (ss::MainCodes{{U'中', "khk"}, {U'口', "x"}}));
  // lgy reaches three characters; kh is too short to give a prefix.
  EXPECT_EQ(three.others, (ss::OtherCodes{{U'中', Others{"lgy"}}}));
  const Maps whole = maps(t, ss::kWholeCode);
  EXPECT_EQ(whole.main, (ss::MainCodes{{U'中', "khkg"}, {U'口', "x"}}));
  EXPECT_TRUE(whole.others.empty());
}

// The flat map a session keeps answers every character of the hashed one
// with its code (empty codes and characters past the BMP included) and no
// other character, below, between or above them.
TEST(ShapeCodeMaps, TheFlatMainCodeMapAnswersAsTheHashedOne) {
  const ss::MainCodes main{{U'中', "kh"}, {U'\U00020000', "ab"}, {U'一', ""}, {U'国', "lg"}, {U'a', "x"}};
  const ss::MainCodeMap flat = ss::MainCodeMap::from(main);
  EXPECT_EQ(flat.size(), main.size());
  for (const auto& [c, code] : main) EXPECT_EQ(flat.find(c), std::optional<std::string_view>(code));
  for (char32_t c : {U'\0', U'b', U'丁', U'\U0001FFFF', U'\U00020001', U'\U0010FFFF'}) EXPECT_EQ(flat.find(c), std::nullopt);
  EXPECT_TRUE(std::is_sorted(flat.characters().begin(), flat.characters().end()));
  EXPECT_EQ(ss::MainCodeMap::from({}).find(U'中'), std::nullopt);
}
