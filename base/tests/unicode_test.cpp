#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

using namespace vl_base;

TEST(Unicode, WhiteSpaceIsTheUcdProperty) {
  for (char32_t c : {U'\t', U'\n', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A', U'\u2028',
                     U'\u202F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  // Zero-width space and BOM are not White_Space.
  for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\u4E00'}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
}

TEST(Unicode, AlphanumericIsLettersAndDigitsOfAnyScript) {
  struct Case {
    char32_t c;
    bool expected;
  };
  const Case cases[] = {
      {U'a', true},      {U'Z', true},       {U'0', true},        {U'\u00E9', true},   // é
      {U'\u4E00', true}, {U'\u3007', true},  // 〇 is Nl
      {U'\u0663', true},  // Arabic-Indic three (Nd)
      {U'\u00B2', true},  // superscript two (No)
      {U'\u2160', true},  // Roman numeral one (Nl)
      {U'\u0345', true},  // a combining mark that is Alphabetic
      {U'\U00020000', true},  // inside a ranged UnicodeData entry
      {U'\uFF21', true},  // full-width A
      {U';', false},     {U' ', false},      {U'_', false},       {U'\u3002', false},  // 。
      {U'\uFF0C', false}, {U'\u0301', false},  // combining acute is not Alphabetic
      {U'\U0001F600', false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_alphanumeric(c.c), c.expected) << static_cast<unsigned>(c.c);
}

TEST(Unicode, FullLowerCasing) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"ABC xyz", "abc xyz"},
      {"ÀÉÎ", "àéî"},
      {"\xC4\xB0", "i\xCC\x87"},  // U+0130 lower-cases to two scalars
      {"ΣΑΣ", "σασ"},             // final sigma is context-dependent: not applied
      {"ＡＢ", "ａｂ"},
      {"中文Z", "中文z"},
      {"\xFF" "A", "\xFF" "a"},   // malformed bytes pass through
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Unicode, LowerCasingAgreesWithUnicodeDataForEverySimpleMapping) {
  std::ifstream in(std::string(VELTO_UNICODE_DATA_DIR) + "/UnicodeData.txt");
  ASSERT_TRUE(in) << "unicode-data is not installed";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, ';')) f.push_back(field);
    if (f.size() < 14 || f[13].empty()) continue;
    char32_t cp = static_cast<char32_t>(std::stoul(f[0], nullptr, 16));
    if (cp == 0x130) continue;  // full mapping differs from the simple one
    char32_t lower = static_cast<char32_t>(std::stoul(f[13], nullptr, 16));
    ASSERT_EQ(to_lower(to_utf8(cp)), to_utf8(lower)) << std::hex << static_cast<unsigned>(cp);
    ++checked;
  }
  EXPECT_GT(checked, 1000);
}

TEST(Unicode, TrimWhiteSpace) {
  EXPECT_EQ(trim_white_space("\u3000 a b\u00A0\n"), "a b");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("你"), "你");
}
