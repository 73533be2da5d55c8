// The Bingling text-table importer: sections, header keys, rows, phrase
// declarations and the refusals, on small fixtures (Debian ships no
// Bingling table).
#include <gtest/gtest.h>

#include <string>

#include "support/table_fixtures.hpp"
#include "velto/table/bingling_import.hpp"
#include "velto/table/text_import.hpp"

namespace {

using vl_table::ImportError;
using vl_table::import::BinglingImport;
using vl_table::import::import_bingling_with_metadata;
using vl_table::mb::Entry;

// Both parts must bring their own line feeds: a header without a final one would run into the
// [CODETABLE] line.
std::string table_text(const std::string& header, const std::string& rows) {
  return "[CODETABLEHEADER]\n" + header + "[CODETABLE]\n" + rows;
}

// A failed import is recorded against the calling test but does not stop it; the empty
// BinglingImport lets the later comparisons run and fail too.
BinglingImport imported(const std::string& text) {
  auto result = import_bingling_with_metadata(text);
  EXPECT_TRUE(result) << result.error().message();
  return result ? std::move(*result) : BinglingImport{};
}

TEST(BinglingImport, SectionsInAnyCaseAndTheHeader) {
  // The fixture packs in the tolerated oddities: a comment before the first section, a line
  // without an equals sign, a signed number, blanks around a value, an empty value, and a section
  // of another name whose row must not become an entry.
  const auto result = imported(
      "; comment\n[codetableheader]\nName = 甲表\nName = 五笔\nno equals sign\nCodeCharacters=abcz/\n"
      "CodeLength=+4\nWildChar= z \nSpecialPrefix=\nPhraseRule=p11+p12+p21+p22/p11+p21+p31+p-11\n"
      "[CodeTable]\nab\t五\t3\n[other]\nzz\t不是\n");
  // Name is given twice and the later value counts.
  EXPECT_EQ(result.table.description, "冰凌码表：五笔");
  EXPECT_EQ(result.table.alphabet, "abcz/");
  // The slash separates alternative rules for the table, while the metadata below keeps the text
  // unsplit.
  EXPECT_EQ(result.table.phrase_rules, (std::vector<std::string>{"p11+p12+p21+p22", "p11+p21+p31+p-11"}));
  EXPECT_EQ(result.table.entries, (std::vector<Entry>{{"ab", "五", 253}}));
  EXPECT_EQ(result.metadata.full_code_length, 4u);
  EXPECT_EQ(result.metadata.wild_char, "z");
  EXPECT_EQ(result.metadata.special_prefix, std::nullopt);
  EXPECT_EQ(result.metadata.source_phrase_rule, "p11+p12+p21+p22/p11+p21+p31+p-11");

  // An unusable PhraseRule is no error: the table gets the default rule and the metadata still
  // records x11 as written. The missing Name and CodeCharacters are filled in as well.
  const auto defaults = imported(table_text("PhraseRule=x11\n", "ab\t五\n"));
  EXPECT_EQ(defaults.table.description, "冰凌码表：未命名冰凌码表");
  EXPECT_EQ(defaults.table.alphabet, "abcdefghijklmnopqrstuvwxyz/");
  EXPECT_EQ(defaults.table.phrase_rules, std::vector<std::string>{"p11+p21+p31+p32"});
  EXPECT_EQ(defaults.metadata.source_phrase_rule, "x11");
  EXPECT_EQ(defaults.metadata.full_code_length, std::nullopt);
}

TEST(BinglingImport, NotABinglingTable) {
  // Each text lacks a usable section line: one of the two is absent, or a note after the closing
  // bracket stops the line from counting as a heading.
  for (const std::string text : {"[CODETABLEHEADER]\nName=x\n", "[CODETABLE]\nab\t五\n",
                                 "[CODETABLEHEADER] # note\n[CODETABLE]\nab\t五\n", ""}) {
    EXPECT_EQ(import_bingling_with_metadata(text).error(), ImportError::not_bingling_table()) << text;
  }
}

TEST(BinglingImport, Rows) {
  // A closing [ci] is cut off together with the blank before it, but brackets holding a digit,
  // nine letters or nothing stay part of the text. If nothing is left after the cut, or the text
  // starts with $ after any blanks, the row is ignored. A weight that is not a plain number, such
  // as 99%, counts as 0 and the row is kept.
  const struct {
    std::string row;
    std::optional<Entry> entry;  // none: the row is ignored
  } cases[] = {
      {"abc*\t词\t10", Entry{"abc", "词", 254}},
      {"ABC\t词", Entry{"abc", "词", 0}},
      {"abc\t词[ci]", Entry{"abc", "词", 0}},
      {"abc\t词 [ci]", Entry{"abc", "词", 0}},
      {"abc\t词[c1]", Entry{"abc", "词[c1]", 0}},
      {"abc\t词[abcdefghi]", Entry{"abc", "词[abcdefghi]", 0}},
      {"abc\t词[]", Entry{"abc", "词[]", 0}},
      {"abc\t[ci]", std::nullopt},
      {"abc\t$ddcmd(run)", std::nullopt},
      {"abc\t  $x", std::nullopt},
      {"abc", std::nullopt},
      {"abc\t  ", Entry{"abc", "  ", 0}},  // an all-blank text is kept as written
      {"\t词", std::nullopt},
      {"abc\t词\t99%", Entry{"abc", "词", 0}},
      {"a/c\t词\t+5", Entry{"a/c", "词", 253}},
  };
  for (const auto& c : cases) {
    // The zz row keeps the import from failing with `no_entries` when the row under test is
    // ignored. It comes first in the file but last in `expected`, because entries are expected in
    // code order.
    const auto result = imported(table_text("", "zz\t在\t0\n" + c.row + "\n"));
    std::vector<Entry> expected;
    if (c.entry) expected.push_back(*c.entry);
    expected.push_back(Entry{"zz", "在", 0});
    EXPECT_EQ(result.table.entries, expected) << c.row;
  }
}

TEST(BinglingImport, ACodeOutsideLowerCaseAsciiFailsTheImport) {
  // Unlike the ignored rows above, a bad code refuses the whole table, even with good rows on both
  // sides of it.
  for (const std::string code : {"a1", "ab-", "中"}) {
    auto result = import_bingling_with_metadata(table_text("", "ab\t甲\n" + code + "\t词\nzz\t乙\n"));
    ASSERT_FALSE(result) << code;
    EXPECT_EQ(result.error(), ImportError::invalid_code(code, "只支持小写 ASCII 编码"));
  }
  // The message quotes the code as the file has it, A1 and not a1, although capitals alone are
  // accepted and lowered.
  EXPECT_EQ(import_bingling_with_metadata(table_text("", "A1\t词\n")).error().message(),
            "编码 \"A1\" 无法导入：只支持小写 ASCII 编码");
}

TEST(BinglingImport, HeaderValueRefusals) {
  const struct {
    std::string header;
    const char* shown;
  } cases[] = {
      {"CodeLength=0\n", "码表方案元数据无效：CodeLength=0 超出 1 到 16"},
      {"CodeLength=17\n", "码表方案元数据无效：CodeLength=17 超出 1 到 16"},
      {"CodeLength=abc\n", "码表方案元数据无效：CodeLength=\"abc\" 不是整数"},
      {"CodeLength=\n", "码表方案元数据无效：CodeLength=\"\" 不是整数"},
      {"CodeCharacters=ABCDEFGHIJKLMNOPQRSTUVWXYZ\n", "码表字母表无效：ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"CodeCharacters=\n", "码表字母表无效："},
      {"CodeCharacters=abc\n", "编码 \"ad\" 无法导入：编码包含字母表未声明的字符"},
  };
  // The rows stay the same for each header. With CodeCharacters=abc the code ab fits, so the
  // refusal names ad, whose d is undeclared.
  for (const auto& c : cases) {
    auto result = import_bingling_with_metadata(table_text(c.header, "ab\t甲\nad\t乙\n"));
    ASSERT_FALSE(result) << c.header;
    EXPECT_EQ(result.error().message(), c.shown) << c.header;
  }
  EXPECT_EQ(import_bingling_with_metadata(table_text("", "ab\t$x\n")).error(), ImportError::no_entries());
}

TEST(BinglingImport, PhraseDeclarations) {
  // PA gives an exact length, "3=", and PE an open one, "4+=". Plus signs are removed but blanks
  // stay, hence the double spaces. Declarations for length 1, without a length, with another key
  // or with p terms are left out.
  const auto result = imported(table_text(
      "PA1=r11+r21\nPA3=r11+r21+r31\nPE4=r11 + r21 + r31 + w11\nPA2=p11+p21\nPE2=R11+R12+R21+R22\n"
      "pa4=r11+r21+r31+w11\nPX5=r11r21\nPA=r11\n",
      "ab\t甲\n"));
  // The order is PA before PE and then by length, not the file's order, in which PE4 comes before
  // PE2 and pa4.
  EXPECT_EQ(result.metadata.phrase_rules,
            (std::vector<std::string>{"3=r11r21r31", "4=r11r21r31w11", "2+=R11R12R21R22", "4+=r11  r21  r31  w11"}));

  std::string many;
  // PA2 to PA20 and PE2 make 20 declarations. The first 16 in sorted order are lengths 2 to 17, so
  // PE2 falls away with PA18 to PA20.
  for (int n = 2; n <= 20; ++n) many += "PA" + std::to_string(n) + "=r11\n";
  many += "PE2=r11\n";
  const auto capped = imported(table_text(many, "ab\t甲\n")).metadata.phrase_rules;
  ASSERT_EQ(capped.size(), 16u);
  EXPECT_EQ(capped.front(), "2=r11");
  EXPECT_EQ(capped.back(), "17=r11");

  for (const char* good : {"r11", "R19W90", "r11 + w20"}) {
    EXPECT_TRUE(vl_table::import::looks_like_bingling_phrase_rule(good)) << good;
  }
  // A term is r or w in either case with two digits, the first not zero; one incomplete term at
  // the end spoils the whole rule.
  for (const char* bad : {"", "+", "r01", "x11", "r1", "r11r2", "p11"}) {
    EXPECT_FALSE(vl_table::import::looks_like_bingling_phrase_rule(bad)) << bad;
  }
}

TEST(BinglingImport, Utf16FixtureWithAByteOrderMark) {
  // 𠛈 lies above U+FFFF, so the literal holds it as two units and the decoder has to join a
  // surrogate pair.
  const std::u16string text =
      u"[CODETABLEHEADER]\r\nName=冰凌五笔\r\nCodeLength=4\r\n[CODETABLE]\r\nwqvb\t你好\t9\r\nwqvb\t𠛈\t1\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t u : text) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  auto decoded = vl_table::import::decode_text_table(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  const auto result = imported(*decoded);
  EXPECT_EQ(result.table.description, "冰凌码表：冰凌五笔");
  // Weights are scaled against the largest one, 9: that row gets 17 + 236 = 253, and weight 1 gets
  // 17 + 26 = 43, as 236 / 9 is cut to 26.
  EXPECT_EQ(result.table.entries, (std::vector<Entry>{{"wqvb", "你好", 253}, {"wqvb", "𠛈", 17 + 236 / 9}}));
  EXPECT_EQ(result.metadata.full_code_length, 4u);
}

TEST(BinglingImport, Utf8WithAByteOrderMarkIsStillRecognised) {
  // Without dropping the mark the first line would read "\uFEFF[CODETABLEHEADER]".
  auto decoded = vl_table::import::decode_text_table("\xEF\xBB\xBF[CODETABLEHEADER]\nName=x\n[CODETABLE]\nab\t甲\n");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(import_bingling_with_metadata(*decoded));
}

}  // namespace
