// Codes for words from their characters' readings, and the full codes that
// phrase coining may combine.
#include <gtest/gtest.h>

#include <map>

#include "../../index/tests/index_fixture.hpp"
#include "velto/base/utf8.hpp"

namespace {

using vl_engine::index::Index;

TEST(CoiningCodeGroups, LongEnoughCodesThatNoOtherCodeExtends) {
  Index index = index_fixture::owned("abcxyz", {{"ab", "甲"},
                                                {"abc", "甲"},
                                                {"x", "甲"},
                                                {"xyz", "乙"},
                                                {"xzy", "乙", 0, vl_engine::index::kClassHidden},
                                                {"ab", "乙"},
                                                {"xy", "乙"}});
  // ab is a proper prefix of abc, x is shorter than the two bytes.
  // (Full codes are replaced by building the table again with one changed.)
  const auto with_full_code = [&](std::string character, std::string code) {
    std::map<std::string, std::string> codes;
    for (const auto& [c, full] : index.full_code) codes.emplace(c, full);
    codes[character] = code;
    index.full_code = vl_base::TextMap::from(codes);
  };
  with_full_code("甲", "ab");
  EXPECT_EQ(index.coining_code_groups("甲"), std::vector<std::string_view>{"abc"});
  // Hidden rows are no readings; a full code of three bytes drops ab and xy.
  EXPECT_EQ(index.full_code.at("乙"), "xyz");
  EXPECT_EQ(index.coining_code_groups("乙"), std::vector<std::string_view>{"xyz"});
  // A full code without reading rows stands alone; no full code, no groups.
  with_full_code("丙", "qq");
  EXPECT_EQ(index.coining_code_groups("丙"), std::vector<std::string_view>{"qq"});
  EXPECT_TRUE(index.coining_code_groups("丁").empty());
}

TEST(PinyinCodeCandidates, BeamOfReadingsBestFirst) {
  const Index index = index_fixture::owned(
      "abcghinoqz", {{"zhong", "重", 10}, {"chong", "重", 5}, {"qing", "庆", 3}, {"ab", "甲", 5}, {"a", "甲", 1},
                     {"b", "乙", 1}, {"bb", "乙", 10}});
  EXPECT_EQ(index.pinyin_code_candidates_for_word("重庆"), (std::vector<std::string>{"zhongqing", "chongqing"}));
  // ab+b and a+bb both spell abb: the heavier score (1 + 10) counts.
  EXPECT_EQ(index.pinyin_code_candidates_for_word("甲乙"), (std::vector<std::string>{"abbb", "abb", "ab"}));
  EXPECT_EQ(index.pinyin_code_candidates_for_word(""), std::vector<std::string>{""});
  EXPECT_TRUE(index.pinyin_code_candidates_for_word("重丙").empty());
  EXPECT_EQ(index.preferred_pinyin_code_for_word("重丙"), std::nullopt);
  // Held under no candidate: the best candidate.
  EXPECT_EQ(index.preferred_pinyin_code_for_word("重庆"), "zhongqing");
}

TEST(PinyinCodeCandidates, TheLastOfEquallyHeavyRowsIsPreferred) {
  const Index index = index_fixture::owned("cghinoqz", {{"zhong", "重", 10},
                                                        {"chong", "重", 5},
                                                        {"qing", "庆", 3},
                                                        {"zhongqing", "重庆", 7},
                                                        {"chongqing", "重庆", 7}});
  EXPECT_EQ(index.preferred_pinyin_code_for_word("重庆"), "chongqing");
  const Index heavier = index_fixture::owned("cghinoqz", {{"zhong", "重", 10},
                                                          {"chong", "重", 5},
                                                          {"qing", "庆", 3},
                                                          {"zhongqing", "重庆", 8},
                                                          {"chongqing", "重庆", 7}});
  EXPECT_EQ(heavier.preferred_pinyin_code_for_word("重庆"), "zhongqing");
}

TEST(PinyinCodeCandidates, TheBeamKeeps1024) {
  std::vector<index_fixture::Row> rows;
  std::string word;
  for (char c = 0; c < 6; ++c) {
    const std::string character = vl_base::to_utf8(static_cast<char32_t>(0x4E00 + c));
    word += character;
    for (char r = 0; r < 4; ++r) rows.push_back({std::string(1, static_cast<char>('a' + 4 * c + r)), character,
                                                 static_cast<std::uint32_t>(r)});
  }
  const Index index = index_fixture::owned("abcdefghijklmnopqrstuvwx", rows);
  const auto candidates = index.pinyin_code_candidates_for_word(word);
  ASSERT_EQ(candidates.size(), 1024u);
  EXPECT_EQ(candidates.front(), "dhlptx");  // the heaviest reading of each character
}

}  // namespace
