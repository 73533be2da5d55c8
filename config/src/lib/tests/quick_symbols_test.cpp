/*
 * Checks the quick-symbol parser against the built-in dictionary, a table of small texts and two
 * large inputs. Each row of the table holds either the expected map or the expected ParseError,
 * and comparing whole results covers symbol order and reported line numbers too. The large inputs
 * pin the exact size limit and the handling of many repeats under one code.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "velto/config/quick_symbols.hpp"
#include "velto/config/records.hpp"

namespace vl_config::quick_symbols {
namespace {

using Kind = ParseErrorKind;
const std::string kHeader = "---\ncolumns:\n  - code\n  - text\n...\n";

TEST(QuickSymbols, DefaultDictionaryParses) {
  auto map = parse_quick_symbols(default_quick_symbol_dictionary());
  ASSERT_TRUE(map.has_value()) << map.error().message();
  ASSERT_EQ(map->size(), 26u);
  // Relies on the map iterating in key order: the codes must come out as a to z with no gap, each
  // with one symbol.
  char expected = 'a';
  for (const auto& [code, texts] : *map) {
    EXPECT_EQ(code, std::string(1, expected++));
    EXPECT_EQ(texts.size(), 1u) << code;
  }
  EXPECT_EQ(map->at("a"), (std::vector<std::string>{"！"}));
  EXPECT_EQ(map->at("n"), (std::vector<std::string>{"——"}));
  EXPECT_EQ(map->at("y"), (std::vector<std::string>{"·"}));
  // Its first entry stands on line 7: breaking it names that line.
  std::string broken(default_quick_symbol_dictionary());
  // One letter replaces another, so the line count is unchanged and only the code becomes invalid.
  broken.replace(broken.find("a\t！"), 1, "A");
  auto error = parse_quick_symbols(broken);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error(), (ParseError{Kind::bad_line, 7}));
}

// Only bad_line carries a line number; the other kinds are built without one.
TEST(QuickSymbols, Messages) {
  EXPECT_EQ((ParseError{Kind::bad_line, 12}).message(),
            "快符第 12 行格式错误：使用字母编码、Tab、符号；编码为 1\u2013"
            "16 位 a-z");
  EXPECT_EQ((ParseError{Kind::too_large}).message(), "快符文件不能超过 256 KiB");
  EXPECT_EQ((ParseError{Kind::missing_code_column}).message(), "快符 columns 缺少 code 列");
  EXPECT_EQ((ParseError{Kind::missing_text_column}).message(), "快符 columns 缺少 text 列");
  EXPECT_EQ((ParseError{Kind::unclosed_header}).message(), "快符文件的 YAML 头缺少结束行 ...");
  EXPECT_EQ((ParseError{Kind::no_entries}).message(), "快符文件中没有有效词条");
}

struct Case {
  const char* name;
  std::string text;
  // The alternative held decides the check: a map means the parse must succeed, a ParseError means
  // it must fail with that kind and line.
  std::variant<QuickSymbolMap, ParseError> expected;
};

TEST(QuickSymbols, Cases) {
  // Sixteen letters, a to p, the longest code allowed; a row below appends q to reach 17.
  const std::string code16 = "abcdefghijklmnop";
  // Parentheses select the constructor that repeats 'x' 256 times; braces would build a
  // two-character string.
  const std::string text256(256, 'x');
  const Case cases[] = {
      {"no header", "ab\t→\n", QuickSymbolMap{{"ab", {"→"}}}},
      {"no final line feed", "a\tb", QuickSymbolMap{{"a", {"b"}}}},
      {"byte-order marks skipped, lines counted after them",
       "\xEF\xBB\xBF\xEF\xBB\xBF" + kHeader + "a\t!\nB\t?\n", ParseError{Kind::bad_line, 7}},
      {"header after a mark", "\xEF\xBB\xBF" + kHeader + "a\t！\n",
       QuickSymbolMap{{"a", {"！"}}}},
      {"CRLF lines", "---\r\ncolumns:\r\n  - code\r\n  - text\r\n...\r\na\t！\r\nb\tx\r\r\n",
       QuickSymbolMap{{"a", {"！"}}, {"b", {"x"}}}},
      {"columns text before code", "---\ncolumns:\n  - text\n  - code\n...\n！\ta\n",
       QuickSymbolMap{{"a", {"！"}}}},
      {"columns without text", "---\ncolumns:\n  - code\n...\na\t！\n",
       ParseError{Kind::missing_text_column}},
      {"columns without code", "---\ncolumns:\n  - text\n...\na\t！\n",
       ParseError{Kind::missing_code_column}},
      {"bad columns but no entry", "---\ncolumns:\n  - code\n...\n# only\n\n",
       ParseError{Kind::no_entries}},
      {"inline columns name nothing", "---\ncolumns: [text, code]\n...\na\t！\n",
       QuickSymbolMap{{"a", {"！"}}}},
      {"comment inside the column list keeps it open",
       "---\ncolumns:\n  - extra\n  # note\n  - code\n  - text\n...\n1\ta\t！\n",
       QuickSymbolMap{{"a", {"！"}}}},
      {"other header line ends the list",
       "---\ncolumns:\n  - code\nname: x\n  - text\n...\na\t！\n",
       ParseError{Kind::missing_text_column}},
      {"lone hyphen ends the list", "---\ncolumns:\n  - code\n  -\n  - text\n...\na\t！\n",
       ParseError{Kind::missing_text_column}},
      {"extra fields ignored", "a\t！\tcomment\t\n", QuickSymbolMap{{"a", {"！"}}}},
      {"code of 16 letters", code16 + "\tx\n", QuickSymbolMap{{code16, {"x"}}}},
      {"code of 17 letters", code16 + "q\tx\n", ParseError{Kind::bad_line, 1}},
      {"upper-case code", "# c\nAb\tx\n", ParseError{Kind::bad_line, 2}},
      {"digit in code", "a1\tx\n", ParseError{Kind::bad_line, 1}},
      {"blanks around code trimmed, around text kept", " a \t x \n",
       QuickSymbolMap{{"a", {" x "}}}},
      {"no tab", "ax\n", ParseError{Kind::bad_line, 1}},
      {"empty text after tab", "a\t\n", ParseError{Kind::bad_line, 1}},
      {"empty code", "\tx\n", ParseError{Kind::bad_line, 1}},
      {"text of 256 bytes", "a\t" + text256 + "\n", QuickSymbolMap{{"a", {text256}}}},
      {"text of 257 bytes", "a\t" + text256 + "y\n", ParseError{Kind::bad_line, 1}},
      {"bell in text", "a\tx\x07y\n", ParseError{Kind::bad_line, 1}},
      {"C1 control in text", "a\tx\xC2\x85y\n", ParseError{Kind::bad_line, 1}},
      {"delete in text", "a\tx\x7Fy\n", ParseError{Kind::bad_line, 1}},
      {"no-break space accepted", "a\tx\xC2\xA0y\n", QuickSymbolMap{{"a", {"x\xC2\xA0y"}}}},
      {"broken UTF-8 in text", "a\tx\xE4\xB8\n", ParseError{Kind::bad_line, 1}},
      {"repeat stored once, order of first appearance",
       "b\t？\na\t！\na\t？\na\t！\nb\t！\n",
       QuickSymbolMap{{"a", {"！", "？"}}, {"b", {"？", "！"}}}},
      {"byte order of codes", "b\t1\nab\t2\na\t3\n",
       QuickSymbolMap{{"a", {"3"}}, {"ab", {"2"}}, {"b", {"1"}}}},
      {"--- after an entry", "a\t！\n---\n", ParseError{Kind::bad_line, 2}},
      {"... outside the header", "a\t！\n\n...\n", ParseError{Kind::bad_line, 3}},
      {"second header", kHeader + "a\t！\n---\n...\n", ParseError{Kind::bad_line, 7}},
      {"unclosed header with entries", "---\na\t！\n", ParseError{Kind::unclosed_header}},
      {"only header and comments", kHeader + "# none\n\n   \n", ParseError{Kind::no_entries}},
      {"empty text", "", ParseError{Kind::no_entries}},
  };
  for (const Case& c : cases) {
    auto result = parse_quick_symbols(c.text);
    if (const auto* map = std::get_if<QuickSymbolMap>(&c.expected)) {
      // The streamed part runs only when the assertion fails, so error() is not called on a result
      // that holds a map.
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
      // Symbols under one code are compared as a sequence, so a change in their order fails as
      // well.
      EXPECT_EQ(*result, *map) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), std::get<ParseError>(c.expected))
          << c.name << ": " << result.error().message();
    }
  }
}

TEST(QuickSymbols, SizeLimitCountsMarks) {
  // Exactly at the limit: a mark and one long run of entries padded by a
  // comment line; one byte more is refused before anything else is read.
  std::string text = "\xEF\xBB\xBF" "a\t！\n#";
  // The padding extends the comment that '#' opened, so it adds bytes but no entry, and the map
  // still has one code.
  text.append(max_text_bytes - text.size(), 'x');
  ASSERT_EQ(text.size(), max_text_bytes);
  auto ok = parse_quick_symbols(text);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->size(), 1u);
  text.push_back('x');
  auto too_large = parse_quick_symbols(text);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().kind, Kind::too_large);
}

TEST(QuickSymbols, ManyEntriesUnderOneCode) {
  // Repeats are found by set lookup; a large dictionary stays cheap.
  std::string text;
  // The second 10000 lines repeat the first, so half the insertions are duplicates. The text comes
  // to 137780 bytes.
  for (int i = 0; i < 20000; ++i) text += "a\t" + std::to_string(i % 10000) + "\n";
  // Guards the test itself: a text above the limit would be refused as too_large and say nothing
  // about repeats.
  ASSERT_LE(text.size(), max_text_bytes);
  auto map = parse_quick_symbols(text);
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->at("a").size(), 10000u);
  // The last position holds the last new symbol, so order of first appearance survives the
  // repeats.
  EXPECT_EQ(map->at("a")[9999], "9999");
}

}  // namespace
}  // namespace vl_config::quick_symbols
