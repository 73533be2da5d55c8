/*
 * Checks three lookups that go from shortened pinyin to stored phrases: two initials, input with
 * one syllable typed short, and the stored code of a known phrase for an abbreviated input. Most
 * tests build a small index from rows of code, text, weight and sometimes a further number, so the
 * expected order follows from the weights beside it. The last one runs the same lookups on a real
 * dictionary, compiled once and shared through a static.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../index/tests/index_fixture.hpp"
#include "default_data.hpp"
#include "velto/engine/index/index.hpp"
#include "vlx_build.hpp"

using namespace vl_engine::index;
using index_fixture::Row;

namespace {

// The apostrophe belongs to the table's letters, yet the tests below expect it to be refused in
// abbreviation input.
const std::string kLetters = "abcdefghijklmnopqrstuvwxyz'";

Index pinyin(const std::vector<Row>& rows) { return index_fixture::owned(kLetters, rows, "Morla全拼"); }

std::vector<std::string> words(const std::vector<IndexEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.emplace_back(e.word);
  return out;
}

// Debian's pinyin_simp compiled as it is, without the default data's
// re-weighting.
const Index& plain_pinyin_simp() {
  // Compiled, written to a scratch file and mapped at the first call; later calls return the same
  // index. The dictionary has to be installed at this path.
  static const Index index = [] {
    auto table = vl_vlx_tool::table_from_rime("/usr/share/rime-data/pinyin_simp.dict.yaml");
    auto image = vl_vlx_tool::compile_table(table.value());
    const auto path = index_fixture::scratch_file("pinyin-simp");
    (void)vl_index_cache::deploy_new(path, image.value()).value();
    auto file = vl_index_cache::MappedIndex::open(path, std::nullopt, std::nullopt);
    return Index::from_mapped(std::move(file.value())).value();
  }();
  return index;
}

}  // namespace

TEST(ShortAbbreviation, TwoInitials) {
  const std::string rare = "㐀";
  const auto index = pinyin({{"zhong", "中", 9},
                             {"guo", "国", 9},
                             {"ge", "个", 9},
                             {"zhe", "这", 9},
                             {"lan", rare, 9, 16},
                             {"zhongguo", "中国", 50},
                             {"zhege", "这个", 80},
                             {"zhongguo", "中国", 50},
                             {"zhelan", "这" + rare, 90},
                             {"zhongguoren", "中国人", 99}});
  // 中国人 is the heaviest row at 99 but has three syllables for two initials. The two equal 中国 rows
  // are separate rows, so both are listed.
  EXPECT_EQ(words(index.short_abbreviation_entries("zg", false, 64)), (std::vector<std::string>{"这个", "中国", "中国"}))
      << "heaviest first, each row once";
  EXPECT_EQ(words(index.short_abbreviation_entries("zg", false, 1)), (std::vector<std::string>{"这个"}));
  EXPECT_TRUE(index.short_abbreviation_entries("zg", false, 0).empty());
  // Too long, too short, a capital, empty, and an apostrophe in place of a letter.
  for (std::string bad : {"zgg", "z", "zG", "", "z'"}) {
    EXPECT_TRUE(index.short_abbreviation_entries(bad, false, 64).empty()) << bad;
  }
  const auto with_rare = pinyin({{"zhe", "这", 9}, {"lan", rare, 9, 16}, {"zhelan", "这" + rare, 90}});
  EXPECT_TRUE(with_rare.short_abbreviation_entries("zl", false, 64).empty()) << "no syllable for the rare character";
}

TEST(ShortenedAbbreviation, OneSyllableTypedShort) {
  std::vector<Row> rows = {{"xian", "先", 9}, {"xia", "下", 9}, {"sheng", "生", 9}, {"huo", "活", 9},
                           {"dong", "动", 9}};
  const std::string last[] = {"动", "洞", "冬", "栋"};
  // The four phrases share one code and weigh 10 to 13, so a list of three drops 先生活动, the
  // lightest.
  for (std::uint32_t i = 0; i < 4; ++i) {
    rows.push_back({"dong", last[i], 1});
    rows.push_back({"xianshenghuodong", "先生活" + last[i], 10 + i});
  }
  const auto index = pinyin(rows);
  // Here "don" stands for "dong", and the other syllables are whole.
  EXPECT_EQ(words(index.shortened_abbreviation_entries("xianshenghuodon", false)),
            (std::vector<std::string>{"先生活栋", "先生活冬", "先生活洞"}))
      << "at most three, heaviest first";
  EXPECT_EQ(index.shortened_abbreviation_entries("xiashenghuod", false).size(), 3u) << "xia for xian, then d";
  EXPECT_TRUE(index.shortened_abbreviation_entries("xianshenghuodong", false).empty()) << "spelled out";
  EXPECT_TRUE(index.shortened_abbreviation_entries("xiashenghuodong", false).empty())
      << "spelled out too, with xia";
  EXPECT_TRUE(index.shortened_abbreviation_entries("xshd", false).empty()) << "a plain abbreviation covers it";
  EXPECT_TRUE(index.shortened_abbreviation_entries("xsh", false).empty()) << "3 bytes";
  EXPECT_TRUE(index.shortened_abbreviation_entries(std::string(33, 'x'), false).empty()) << "33 bytes";
  // Both "xia" for "xian" and "don" for "dong" are short here; the accepted "xiashenghuod" ends in
  // a bare initial instead.
  EXPECT_TRUE(index.shortened_abbreviation_entries("xiashenghuodon", false).empty()) << "two syllables short";
}

TEST(DictionaryAbbreviationCode, FewestInitialsThenLowerRow) {
  // 甲 reads a and ab; 甲甲 is stored twice, as abab (row 2) and aab (row 3).
  const auto index = pinyin({{"a", "甲", 9}, {"ab", "甲", 9}, {"abab", "甲甲", 10}, {"aab", "甲甲", 10}});
  // Against "aab" the input leaves one syllable as an initial, against "abab" both, so the higher
  // row wins here.
  EXPECT_EQ(index.dictionary_abbreviation_code("aa", "甲甲"), "aab") << "one initial beats two";
  EXPECT_EQ(index.dictionary_abbreviation_code("aab", "甲甲"), "abab") << "equal initials: the lower row";
  EXPECT_EQ(index.dictionary_abbreviation_code("aa", "乙乙"), std::nullopt);
  // Empty input, a digit and an apostrophe give no code even for a stored phrase.
  for (std::string bad : {"", "a1", "a'a"}) EXPECT_EQ(index.dictionary_abbreviation_code(bad, "甲甲"), std::nullopt);

  const auto long_phrase = pinyin({{"xian", "先", 9}, {"xia", "下", 9}, {"sheng", "生", 9}, {"huo", "活", 9},
                                   {"dong", "动", 9}, {"xianshenghuodong", "先生活动", 10}});
  // "don" is no syllable of this table, so the input cannot be split into whole syllables.
  EXPECT_EQ(long_phrase.dictionary_abbreviation_code("xianshenghuodon", "先生活动"), "xianshenghuodong")
      << "input that needs initials is read tolerantly";
  // This input splits into xia, sheng, huo and dong, all of them readings in the table, so "xia"
  // is not taken as a short "xian".
  EXPECT_EQ(long_phrase.dictionary_abbreviation_code("xiashenghuodong", "先生活动"), std::nullopt)
      << "input spelled out in syllables is read strictly";
  EXPECT_EQ(long_phrase.dictionary_abbreviation_code("xshd", "先生活动"), "xianshenghuodong");
}

TEST(AbbreviationLookupsOnRealData, PinyinSimp) {
  const auto& index = plain_pinyin_simp();
  const auto zg = words(index.short_abbreviation_entries("zg", false, 64));
  // Stops the test before the iterator range below would run past a shorter list.
  ASSERT_GE(zg.size(), 3u);
  // The order depends on the weights of the installed dictionary, so a different dictionary can
  // change it.
  EXPECT_EQ(std::vector<std::string>(zg.begin(), zg.begin() + 3), (std::vector<std::string>{"这个", "中国", "整个"}));
  EXPECT_TRUE(index.shortened_abbreviation_entries("zhongguo", false).empty());
  for (std::string input : {"zhonghuarenmingongheguo", "zhonghuarenmgongheguo", "xiandaihuajianshe",
                            "xiandaihjianshe", "beijingdaxue", "bjdaxue", "jisuanjikexue", "jisuanjkxue"}) {
    // Whole and shortened spellings are mixed here, and only the limit of three is checked, not
    // which phrases come back.
    EXPECT_LE(index.shortened_abbreviation_entries(input, false).size(), 3u) << input;
  }
  EXPECT_EQ(index.dictionary_abbreviation_code("zg", "中国"), "zhongguo");
}
