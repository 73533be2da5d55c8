// What the text importers share: decoding bytes to text, rows to a Varive
// table, and the report of skipped rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/table_fixtures.hpp"
#include "velto/table/text_import.hpp"

namespace {

using vl_table::ImportError;
using vl_table::import::decode_text_table;
using vl_table::import::RankedRow;
using vl_table::import::ShapeImportReport;
using vl_table::import::table_from_ranked_rows;
using vl_table::mb::Entry;

// Checks the steps that text importers share: decode_text_table turns bytes into UTF-8 text,
// table_from_ranked_rows turns rows into table entries, and ShapeImportReport collects skipped
// rows. The row step merges repeated texts within a code, groups by code, orders by weight and
// scales weights into flag bytes. Without ranking, the order within a code and the weights play no
// part in the flags. Each step is called directly here, without an importer.
TEST(TextDecoding, ByteOrderMarksAndFaults) {
  // Texts with zero bytes inside need the explicit length, or the string would end at the first
  // zero. Literals such as "\xFE" "a" are split because a hex escape would otherwise take the "a"
  // as another digit.
  const struct {
    const char* what;
    std::string bytes;
    std::string text;  // or the TextEncoding message
    bool ok;
  } cases[] = {
      {"empty", "", "", true},
      {"one byte is never a mark", "\xFF", "invalid utf-8 sequence of 1 bytes from index 0", false},
      {"FF FE alone", "\xFF\xFE", "", true},
      {"FF FE and one byte", "\xFF\xFE" "a", "UTF-16 字节数不是偶数", false},
      {"little endian", std::string("\xFF\xFE" "a\0\x2D\x4E", 6), "a中", true},
      {"big endian", std::string("\xFE\xFF\0a\xD8\x41\xDE\xC8", 8), "a𠛈", true},
      {"a second mark stays", std::string("\xFF\xFE\xFF\xFE" "a\0", 6), "\uFEFFa", true},
      {"lone surrogate", std::string("\xFF\xFE\x41\xD8" "a\0", 6), "invalid utf-16: lone surrogate found", false},
      {"lone low surrogate", std::string("\xFE\xFF\xDC\x00", 4), "invalid utf-16: lone surrogate found", false},
      {"UTF-8", "---\nname: 五笔", "---\nname: 五笔", true},
      // One UTF-8 mark is dropped, so a first line of "---" still counts.
      {"UTF-8 mark", "\xEF\xBB\xBF---\n", "---\n", true},
      {"only the first UTF-8 mark", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\uFEFFx", true},
      {"C3 28", "\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 0", false},
      {"truncated three-byte", "ab\xE4\xB8", "incomplete utf-8 byte sequence from index 2", false},
      {"broken three-byte", "ab\xE4\xB8x", "invalid utf-8 sequence of 2 bytes from index 2", false},
      {"surrogate in UTF-8", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0", false},
      {"overlong", "a\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 1", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", false},
  };
  for (const auto& c : cases) {
    auto text = decode_text_table(c.bytes);
    if (c.ok) {
      ASSERT_TRUE(text) << c.what << ": " << text.error().message();
      EXPECT_EQ(*text, c.text) << c.what;
    } else {
      ASSERT_FALSE(text) << c.what;
      // The index in a UTF-8 message is where the faulty sequence starts, so "ab" in front gives
      // 2. The same two bytes count as incomplete at the end of the text but as invalid when
      // another character follows.
      EXPECT_EQ(text.error(), ImportError::text_encoding(c.text)) << c.what;
    }
  }
  EXPECT_EQ(decode_text_table("\xFF\xFE" "a").error().message(), "文本编码无法读取：UTF-16 字节数不是偶数");
}

// A refused table is recorded as a failure and comes back as an empty list, so the test goes on.
std::vector<Entry> entries_of(std::vector<RankedRow> rows, bool rank = true, std::string alphabet = "abc") {
  auto table = table_from_ranked_rows("d", std::move(rows), alphabet, {"p11+p21"}, rank);
  EXPECT_TRUE(table) << table.error().message();
  return table ? table->entries : std::vector<Entry>{};
}

TEST(RowsToTable, RepeatedTextsMergeIntoTheFirstRow) {
  // With 甲 lifted to 9, 乙 is scaled against that: 17 + 1416 / 9 = 174, rounded down.
  const std::vector<RankedRow> rows = {{"ab", "甲", 5}, {"ab", "乙", 6}, {"ab", "甲", 9}};
  // Ranking: the repeat lifts the first row's weight to 9, which then leads.
  EXPECT_EQ(entries_of(rows), (std::vector<Entry>{{"ab", "甲", 253}, {"ab", "乙", 17 + 6 * 236 / 9}}));
  // Without ranking: the first row stays as it was, the repeat is dropped.
  EXPECT_EQ(entries_of(rows, false), (std::vector<Entry>{{"ab", "甲", 100}, {"ab", "乙", 100}}));
  // A heavier repeat also brings its mark.
  EXPECT_EQ(entries_of({{"a", "甲", 1}, {"a", "甲", 2, true}}), (std::vector<Entry>{{"a", "甲", 254}}));
}

TEST(RowsToTable, GroupsInCodeByteOrderHeaviestFirstStable) {
  // "ab" belongs between "a" and "b", since codes compare byte by byte and not by length. 三 and 四
  // weigh the same and keep their input order.
  const std::vector<RankedRow> rows = {{"b", "一", 3}, {"ab", "二", 3}, {"b", "三", 7}, {"b", "四", 7}, {"a", "五", 0}};
  const auto entries = entries_of(rows);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.code + e.text);
  EXPECT_EQ(order, (std::vector<std::string>{"a五", "ab二", "b三", "b四", "b一"}));
}

TEST(RowsToTable, WeightsScaleIntoFlagBytes) {
  const std::vector<RankedRow> rows = {{"a", "一", 1000}, {"b", "二", 1}, {"c", "三", 0},
                                       {"c", "四", 500}, {"c", "五", 999}};
  const auto entries = entries_of(rows);
  auto flag_of = [&](const std::string& text) {
    for (const auto& e : entries) {
      if (e.text == text) return static_cast<int>(e.flag);
    }
    // No flag byte can be -1, so a missing text cannot pass as a match.
    return -1;
  };
  EXPECT_EQ(flag_of("一"), 253);
  // 1 * 236 / 1000 rounds down to 0, and the base of 17 still keeps this row apart from one with
  // weight 0.
  EXPECT_EQ(flag_of("二"), 17);
  EXPECT_EQ(flag_of("三"), 0);
  EXPECT_EQ(flag_of("四"), 17 + 118);
  EXPECT_EQ(flag_of("五"), 17 + 235);
  // Weights near the top of 64 bits scale without overflow.
  const auto huge = entries_of({{"a", "一", UINT64_MAX}, {"b", "二", UINT64_MAX / 2}});
  EXPECT_EQ(huge[0].flag, 253);
  // Half of an odd maximum is rounded down, so the share is just under one half and gives 117,
  // where 500 of 1000 gives 118. The product with 236 does not fit in 64 bits.
  EXPECT_EQ(huge[1].flag, 17 + 117);
}

TEST(RowsToTable, Refusals) {
  EXPECT_EQ(table_from_ranked_rows("d", {}, "abc", {}, true).error(), ImportError::no_entries());
  // The row list is empty here too, so the alphabet is checked before the rows.
  EXPECT_EQ(table_from_ranked_rows("d", {}, "aBc", {}, true).error(), ImportError::invalid_alphabet("aBc"));
  // Both "ad" and "ae" use undeclared letters, and the error names the first.
  auto outside = table_from_ranked_rows("d", {{"ab", "一", 0}, {"ad", "二", 0}, {"ae", "三", 0}}, "abc", {}, true);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "编码 \"ad\" 无法导入：编码包含字母表未声明的字符");
}

TEST(ImportReport, SamplesAndSummary) {
  ShapeImportReport report;
  EXPECT_EQ(report.display_summary(), "");
  report.skip(12, "ab", "缺少 text 文字列");
  report.skip(13, "\t\t", "缺少 code 编码列");
  report.skip(14, std::string(60, 'x'), "编码长度超过 255");
  report.skip(15, "d", "r");
  report.skip(16, "e", "r");
  EXPECT_EQ(report.skipped, 5u);
  ASSERT_EQ(report.samples.size(), 3u);
  // Nothing is left of this code once its tabs are removed, so it is shown as missing.
  EXPECT_EQ(report.samples[1].code, "<缺少编码>");
  EXPECT_EQ(report.samples[2].code, std::string(48, 'x'));
  EXPECT_EQ(report.display_summary(), "第 12 行编码 \"ab\"：缺少 text 文字列；第 13 行编码 \"<缺少编码>\"：缺少 code 编码列；"
                                      "第 14 行编码 \"" + std::string(48, 'x') + "\"：编码长度超过 255");

  ShapeImportReport wide;
  wide.skip(1, "a\tb\r中" + std::string(50, 'y'), "r");
  // Control characters go before the cut to 48, and the cut counts characters, not bytes: 3 for
  // "ab中" and 45 of the "y".
  EXPECT_EQ(wide.samples[0].code, "ab中" + std::string(45, 'y'));
}

}  // namespace
