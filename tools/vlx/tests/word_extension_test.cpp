#include "word_extension.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vl_vlx_tool {
namespace {

const TableRow* find_row(const Table& table, std::string_view code, std::string_view text) {
  for (const TableRow& row : table.rows) {
    if (row.code == code && row.text == text) return &row;
  }
  return nullptr;
}

// A table with the syllables ni, hao, tuo, fang, lue, zhan, xing and a few
// words whose weights make the calibration easy to follow.
Table fixture_table() {
  Table table;
  table.description = "Morla全拼";
  for (const char* syllable : {"ni", "hao", "tuo", "fang", "lue", "zhan", "xing"}) {
    table.rows.push_back(TableRow{syllable, std::string("字") + syllable, 10, kSingleCharacterClass});
  }
  table.rows.push_back(TableRow{"nihao", "你好", 800, kWordClass});
  table.rows.push_back(TableRow{"zhanlue", "战略", 200, kWordClass});
  table.rows.push_back(TableRow{"xingfang", "行方", 4, kWordClass});
  table.rows.push_back(TableRow{"hangfang", "行方", 1, kWordClass});  // a second reading
  table.rows.push_back(TableRow{"fangxing", "方形", 0, kWordClass});
  order_rows(table);
  return table;
}

TEST(WordExtension, AddsOnlyWordsTheTableLacksSpelledWithItsSyllables) {
  auto words = parse_extension_words(
      "你好\tni'hao\t-2\n"          // both lists: calibration only
      "战略\tzhan'lve\t-3\n"         // both lists
      "拖放\ttuo'fang\t-4\n"         // added
      "方略\tfang'lve\t-5\n"         // added, lve written lue
      "行方\thang'fang\t-4\n"        // both lists (under another reading): calibration only
      "好\thao\t-1\n"                // one character
      "拖A\ttuo'fang\t-4\n"          // not all Han
      "拖放放\ttuo'fang\t-4\n"        // syllables and characters differ in number
      "拖鞋\ttuo'xie\t-4\n"           // xie is not a syllable of the table
      "放行\tfang'xing\t-\n"          // unknown to the model: the fallback weight
      "方形\tfang'xing\t-6\n");       // weight 0 in the table: no calibration, not added
  ASSERT_TRUE(words.has_value()) << words.error();
  Table table = fixture_table();
  const std::size_t before = table.rows.size();
  const auto digest_before = table.source_digest;
  const auto report = extend_table(table, *words, "list", "00ff");

  // Calibration over 你好, 战略 and 行方 (its heaviest reading, 4): log2(800) + 2·log2(10) = 16.29,
  // log2(200) + 3·log2(10) = 17.61 and log2(4) + 4·log2(10) = 15.29; the median is 你好's.
  const double l10 = std::log2(10.0);
  const double shift = std::log2(800.0) + 2 * l10;
  EXPECT_EQ(report.calibration_words, 3u);
  EXPECT_NEAR(report.shift, shift, 1e-9);
  // Word weights 0, 1, 4, 200, 800: the 10th percentile by nearest rank is the first.
  EXPECT_EQ(report.fallback_weight, 0u);

  EXPECT_EQ(report.added, 3u);
  EXPECT_EQ(report.added_unknown, 1u);
  EXPECT_EQ(table.rows.size(), before + 4) << "方略 under fanglue and fanglve";
  const TableRow* tuofang = find_row(table, "tuofang", "拖放");
  ASSERT_NE(tuofang, nullptr);
  EXPECT_EQ(tuofang->weight, static_cast<std::uint32_t>(std::llround(std::exp2(-4 * l10 + shift))));
  EXPECT_EQ(tuofang->class_byte, kWordClass);
  const TableRow* fanglue = find_row(table, "fanglue", "方略");
  const TableRow* fanglve = find_row(table, "fanglve", "方略");
  ASSERT_NE(fanglue, nullptr);
  ASSERT_NE(fanglve, nullptr);
  EXPECT_EQ(fanglve->weight, fanglue->weight);
  ASSERT_NE(find_row(table, "fangxing", "放行"), nullptr);
  EXPECT_EQ(find_row(table, "hangfang", "行方")->weight, 1u);
  EXPECT_EQ(find_row(table, "tuofang", "拖A"), nullptr);
  EXPECT_NE(table.description.find("list 3 词"), std::string::npos) << table.description;
  EXPECT_NE(table.source_digest, digest_before) << "a widened table is not its dictionary";
}

TEST(WordExtension, FallbackWeightIsTheTenthPercentileOfWordWeights) {
  Table table;
  table.rows.push_back(TableRow{"ni", "你", 5, kSingleCharacterClass});
  table.rows.push_back(TableRow{"hao", "好", 5, kSingleCharacterClass});
  for (std::uint32_t w = 1; w <= 20; ++w) {
    table.rows.push_back(TableRow{"nihao", "词" + std::to_string(w), w * 10, kWordClass});
  }
  order_rows(table);
  auto words = parse_extension_words("泥蚝\tni'hao\t-\n");
  ASSERT_TRUE(words.has_value());
  const auto report = extend_table(table, *words, "list", "00");
  EXPECT_EQ(report.fallback_weight, 20u);  // rank ceil(20 / 10) = 2 of 10, 20, …
  ASSERT_NE(find_row(table, "nihao", "泥蚝"), nullptr);
  EXPECT_EQ(find_row(table, "nihao", "泥蚝")->weight, 20u);
  EXPECT_EQ(report.shift, 0) << "no shared words: no shift";
}

TEST(WordExtension, MalformedListsNameTheLine) {
  struct Case {
    const char* text;
    const char* message_start;
  };
  for (const Case& c : {
           Case{"你好\tni'hao\n", "line 1: expected"},
           Case{"你好\tni'hao\t-1\n\n拖\ttuo\n", "line 3: expected"},
           Case{"你好\tni'hao\t-1\n\tni\t-1\n", "line 2: the word"},
           Case{"你好\tni''hao\t-1\n", "line 1: a syllable"},
           Case{"你好\tNi'hao\t-1\n", "line 1: a syllable"},
           Case{"你好\tni'hao\tx\n", "line 1: the probability"},
           Case{"你好\tni'hao\t0.5\n", "line 1: the probability"},
           Case{"你好\tni'hao\tnan\n", "line 1: the probability"},
           Case{"\xff\tni\t-1\n", "line 1: the word"},
       }) {
    const auto words = parse_extension_words(c.text);
    ASSERT_FALSE(words.has_value()) << c.text;
    EXPECT_TRUE(words.error().starts_with(c.message_start)) << words.error();
  }
  const auto ok = parse_extension_words("你好\tni'hao\t-1.5e0\n\n略\tlve\t-");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].syllables, std::vector<std::string>{"lue"});
  EXPECT_FALSE((*ok)[1].log10_probability.has_value());
}

}  // namespace
}  // namespace vl_vlx_tool
