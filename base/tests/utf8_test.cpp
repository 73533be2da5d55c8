#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/base/utf8.hpp"

using namespace vl_base;

TEST(Utf8, ValidationTable) {
  struct Case { std::string bytes; bool valid; };
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"你好", true},
      {"\xF0\x9F\x98\x80", true},        // U+1F600
      {"\xC0\xAF", false},               // overlong '/'
      {"\xE0\x80\xAF", false},           // overlong
      {"\xED\xA0\x80", false},           // surrogate U+D800
      {"\xF4\x90\x80\x80", false},       // above U+10FFFF
      {"\xE4\xBD", false},               // truncated
      {"\x80", false},                   // lone continuation
      {"a\xFF" "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, Utf16LengthCountsSurrogatePairs) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("ab"), 2u);
  EXPECT_EQ(utf16_length("你好"), 2u);
  EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(utf16_length("\xF0\xA0\x80\x80\xE4\xBD\xA0"), 3u);  // U+20000 then 你
}

TEST(Utf8, RoundTripAndIteration) {
  std::u32string scalars = {U'a', U'\u00E9', U'\u4F60', U'\U0001F600', U'\U0010FFFF'};
  std::string text;
  for (char32_t c : scalars) append_utf8(text, c);
  EXPECT_TRUE(is_valid_utf8(text));
  std::u32string back;
  for (char32_t c : Scalars(text)) back.push_back(c);
  EXPECT_EQ(back, scalars);
  EXPECT_EQ(scalar_count(text), scalars.size());
  EXPECT_EQ(to_utf8(0xD800), "\xEF\xBF\xBD");
}

TEST(Utf8, NextScalarLeavesPositionOnError) {
  std::string bad = "\xE4\xBD";
  std::size_t pos = 0;
  EXPECT_FALSE(next_scalar(bad, pos).has_value());
  EXPECT_EQ(pos, 0u);
}

#include "velto/base/text_format.hpp"

TEST(Fill, PlaceholdersInOrder) {
  EXPECT_EQ(vl_base::fill("输出缓冲区不足，需要 {} 字节", 300), "输出缓冲区不足，需要 300 字节");
  EXPECT_EQ(vl_base::fill("{}-{}-{}", std::string("a"), -7, 'c'), "a--7-c");
  EXPECT_EQ(vl_base::fill("{} {}", 1), "1 {}");
  EXPECT_EQ(vl_base::fill("x", 1, 2), "x");
  EXPECT_EQ(vl_base::fill("{}", 18446744073709551615ull), "18446744073709551615");
}

TEST(Join, SeparatorOnlyBetweenItems) {
  const std::vector<std::string> none;
  const std::vector<std::string> one{"a"};
  const std::vector<std::string> three{"a", "", "c"};
  EXPECT_EQ(vl_base::join(none, "、"), "");
  EXPECT_EQ(vl_base::join(one, "、"), "a");
  EXPECT_EQ(vl_base::join(three, "、"), "a、、c");
}
