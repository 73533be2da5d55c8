/*
 * Tests the dictionary reader on a fixture file, on short inline texts and on the luna_pinyin
 * dictionary installed on Debian. Rows are compared in file order with their text, joined code and
 * weight, and the counters show how many lines were passed over. The inline texts cover header
 * forms, line endings and weight clamping.
 */
#include <gtest/gtest.h>

#include "rime_dict.hpp"

using namespace vl_vlx_tool;

namespace {
const std::string kDir = VELTO_VLX_TEST_DATA;
}

TEST(RimeDict, ReadsEveryRowFormOfTheFixture) {
  auto dict = read_rime_dict(kDir + "/mini.dict.yaml", "abcdefghijklmnopqrstuvwxyz");
  ASSERT_TRUE(dict.has_value()) << dict.error();
  EXPECT_EQ(dict->name, "mini");
  EXPECT_EQ(dict->version, "0.2");
  struct Want { const char* text; const char* code; std::uint32_t weight; };
  // The three 好 rows stay apart: the reader drops no repeats, and merging them is left to
  // order_rows.
  const Want want[] = {{"你", "ni", 100},      {"你好", "nihao", 20728}, {"尼", "ni", 5},
                       {"好", "hao", 90},      {"好", "hao", 30},        {"好", "hao", 9000},
                       {"丁", "ding", 9993},   {"丁", "zheng", 7},       {"〇", "ling", 0},
                       {"中国", "zhongguo", 106588}};
  // Stops before the loop can index past the end of a shorter list.
  ASSERT_EQ(dict->rows.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(dict->rows[i].text, want[i].text) << i;
    EXPECT_EQ(dict->rows[i].code, want[i].code) << i;
    EXPECT_EQ(dict->rows[i].weight, want[i].weight) << i;
  }
  EXPECT_EQ(dict->skipped_code, 1u) << "zhi2 holds a digit";
  EXPECT_EQ(dict->skipped_malformed, 3u) << "no code column, empty code, unreadable weight";
}

TEST(RimeDict, HeaderForms) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::size_t rows;
  };
  // The checks after the loop pick cases 2, 4 and 5 by position, so new cases belong at the end.
  const Case cases[] = {
      {"no header at all", "a\tb\t3\n", true, 1},
      {"header without end", "---\nname: x\n", false, 0},
      {"declared columns", "---\nname: x\ncolumns:\n  - code\n  - text\n...\nni\t你\n", true, 1},
      {"columns without code", "---\ncolumns:\n  - text\n...\n你\n", false, 0},
      {"CRLF lines", "---\r\nname: x\r\n...\r\n你\tni\t7\r\n", true, 1},
      {"huge weight clamps", "你\tni\t99999999999\n", true, 1},
  };
  for (const auto& c : cases) {
    auto dict = parse_rime_dict(c.text, "abcdefghijklmnopqrstuvwxyz");
    ASSERT_EQ(dict.has_value(), c.ok) << c.name;
    // A refused text has no rows to read.
    if (!c.ok) continue;
    ASSERT_EQ(dict->rows.size(), c.rows) << c.name;
  }
  auto columns = parse_rime_dict(cases[2].text, "abcdefghijklmnopqrstuvwxyz");
  // The header declares code before text, so the fields have to follow the declared columns and
  // not the default order.
  EXPECT_EQ(columns->rows[0].text, "你");
  EXPECT_EQ(columns->rows[0].code, "ni");
  auto crlf = parse_rime_dict(cases[4].text, "abcdefghijklmnopqrstuvwxyz");
  // A carriage return left on the line would end up in the name.
  EXPECT_EQ(crlf->name, "x");
  EXPECT_EQ(crlf->rows[0].weight, 7u);
  auto huge = parse_rime_dict(cases[5].text, "abcdefghijklmnopqrstuvwxyz");
  // 99999999999 is above 4294967295, the largest 32-bit weight.
  EXPECT_EQ(huge->rows[0].weight, UINT32_MAX);
}

TEST(RimeDict, DebianLunaPinyinWithPercentAndMissingWeights) {
  auto dict = read_rime_dict("/usr/share/rime-data/luna_pinyin.dict.yaml", "abcdefghijklmnopqrstuvwxyz");
  ASSERT_TRUE(dict.has_value()) << dict.error();
  EXPECT_EQ(dict->name, "luna_pinyin");
  // An exact count, tied to the installed dictionary; other data needs a new number.
  EXPECT_EQ(dict->rows.size(), 70759u);
  EXPECT_EQ(dict->skipped_code, 1u);
  EXPECT_EQ(dict->skipped_malformed, 0u);
  // Percentages are read in hundredths, so 99.93% is 9993. Starting from 0, a missing reading
  // fails the checks below.
  std::uint32_t ding = 0;
  std::uint32_t zheng = 0;
  for (const auto& r : dict->rows) {
    if (r.text == "丁" && r.code == "ding") ding = r.weight;
    if (r.text == "丁" && r.code == "zheng") zheng = r.weight;
  }
  EXPECT_EQ(ding, 9993u) << "99.93%";
  EXPECT_EQ(zheng, 7u) << "0.07%";
}
