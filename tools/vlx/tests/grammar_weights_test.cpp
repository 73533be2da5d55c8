/*
 * Checks weight re-scaling from the arithmetic on single weights, through re-scaling and code
 * dropping on small tables, to the finished default table on disk. That table is read back record
 * by record to see that codes are sorted heaviest first and the dropped codes are gone, and the
 * command-line tool is run on it. When a default grammar is configured, expected weights are
 * recomputed from the source dictionary and compared.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <limits>
#include <set>
#include <string>

#include "grammar_weights.hpp"
#include "velto/base/io.hpp"
#include "velto/index_cache/vlx.hpp"

namespace vl_vlx_tool {
namespace {

using vl_engine::grammar::Grammar;

TEST(GrammarWeights, RescaleFollowsTheInWordScore) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t weight;
    std::int64_t inner;
    std::uint32_t expected;
  };
  // The expected values fit weight · 2^(9 − 3 · inner / 256): 64 units of inner score take 0.75
  // off the exponent, so 768 units bring it to 0. A negative score raises it above 9.
  for (const Case& c : {
           Case{100, 0, 51200},        // single characters: × 2^9
           Case{100, 64, 30444},       // one binary order of in-word evidence: × 2^8.25 = 30443.7, rounded
           Case{100, 768, 100},        // 12 orders fold to 9: unchanged
           Case{100, -64, 86108},      // × 2^9.75
           Case{3, 32, 1184},          // 3 · 2^8.625 = 1184.4, rounded
           Case{1, 1000, 0},           // rounds to nothing
           Case{0, -100000, 0},
           Case{kMax, 0, kMax},        // capped
           Case{1, -1000000, kMax},
       }) {
    EXPECT_EQ(rescale_weight(c.weight, c.inner), c.expected) << c.weight << " " << c.inner;
  }
}

TEST(GrammarWeights, RescaledRowsAreReorderedHeaviestFirst) {
  // The -128 pair raises the exponent by 1.5 to 10.5, and the 64 pair lowers it by 0.75 to 8.25.
  auto grammar = Grammar::parse("中\t国\t-128\n中\t学\t64\n");
  ASSERT_TRUE(grammar.has_value());
  Table table;
  // 种果 starts ahead of 中国 with 120 against 100. Re-scaling turns the pair round, so the test fails
  // if the rows keep their old order.
  table.rows = {
      {"zhong", "中", 10, kSingleCharacterClass},
      {"zhongguo", "种果", 120, kWordClass},
      {"zhongguo", "中国", 100, kWordClass},
      {"zhongxue", "中学", 90, kWordClass},
  };
  vl_index_cache::Digest grammar_digest;
  grammar_digest.fill(0x5a);
  rescale_weights(table, *grammar, grammar_digest);
  EXPECT_EQ(table.model_digest, std::optional(grammar_digest));
  ASSERT_EQ(table.rows.size(), 4u);
  EXPECT_EQ(table.rows[0].text, "中");
  EXPECT_EQ(table.rows[0].weight, 5120u);
  // 中国 gains (2^10.5 · 100 = 144815.5), 种果 keeps the plain factor (2^9 · 120).
  EXPECT_EQ(table.rows[1].text, "中国");
  // 2^10.5 · 100 is about 144815.47, so rounding goes down.
  EXPECT_EQ(table.rows[1].weight, 144815u);
  EXPECT_EQ(table.rows[2].text, "种果");
  EXPECT_EQ(table.rows[2].weight, 61440u);
  EXPECT_EQ(table.rows[3].weight, 27399u);  // 2^8.25 · 90 = 27399.3
}

TEST(GrammarWeights, DropCodesRemovesWholeCodesOnly) {
  Table table;
  // m stands twice, so four codes remove five rows. ma and hma contain dropped codes without being
  // equal to one, and the survivors keep their order.
  for (const char* code : {"m", "ma", "n", "ng", "ni", "hm", "hma", "m"}) table.rows.push_back({code, "字", 1, kWordClass});
  EXPECT_EQ(drop_codes(table, {"m", "n", "ng", "hm"}), 5u);
  std::vector<std::string> left;
  for (const auto& row : table.rows) left.push_back(row.code);
  EXPECT_EQ(left, (std::vector<std::string>{"ma", "ni", "hma"}));
}

// The records of `code` in file order.
std::vector<vl_index_cache::Record> rows_with_code(const vl_index_cache::IndexView& view, std::string_view code) {
  std::vector<vl_index_cache::Record> out;
  // Scans the whole view, which finds the rows even if the code order is wrong.
  for (std::uint32_t i = 0; i < view.count(); ++i) {
    const auto record = view.entry_unchecked(i);
    if (record.code == code) out.push_back(record);
  }
  return out;
}

TEST(GrammarWeights, DefaultTableFollowsTheDeploymentRules) {
  auto mapped = vl_index_cache::MappedIndex::open(VELTO_DEFAULT_PINYIN_VLX, std::nullopt, std::nullopt);
  ASSERT_TRUE(mapped.has_value()) << mapped.error().message();
  const auto view = mapped->view();
  std::set<std::string> codes;
  // Heaviest first within every code, not only the ones named below: the
  // source lists some codes lightest first.
  std::size_t out_of_order = 0;
  for (std::uint32_t i = 0; i < view.count(); ++i) {
    const auto record = view.entry_unchecked(i);
    codes.emplace(record.code);
    if (i > 0) {
      const auto before = view.entry_unchecked(i - 1);
      // Comparing neighbours suffices while the rows of one code stand together; equal weights
      // pass.
      if (before.code == record.code && before.weight < record.weight) ++out_of_order;
    }
  }
  EXPECT_EQ(out_of_order, 0u);
  for (const char* dropped : {"m", "n", "ng", "hm"}) EXPECT_FALSE(codes.contains(dropped)) << dropped;
  EXPECT_TRUE(codes.contains("ma"));

  for (const auto& [code, least] : {std::pair{"shi", 2u}, std::pair{"ta", 2u}, std::pair{"nihao", 1u}}) {
    const auto rows = rows_with_code(view, code);
    // The minimum keeps the loop below from passing on an empty list; it takes two rows to make
    // one comparison.
    ASSERT_GE(rows.size(), least) << code;
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i - 1].weight, rows[i].weight) << code << " row " << i;
  }

  // `verify` accepts the file.
  const std::string command = std::string(VELTO_VLX_TOOL) + " verify '" + VELTO_DEFAULT_PINYIN_VLX + "' >/dev/null";
  const int status = std::system(command.c_str());
  // system returns a wait status, so the exit code means something only after a normal exit.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

#if defined(VELTO_DEFAULT_GRAMMAR)
  // Weights are the source weights re-scaled by the default grammar.
  auto source = read_rime_dict("/usr/share/rime-data/pinyin_simp.dict.yaml", kPinyinAlphabet);
  ASSERT_TRUE(source.has_value());
  auto text = vl_base::read_file(VELTO_DEFAULT_GRAMMAR, std::uint64_t{1} << 30);
  ASSERT_TRUE(text.has_value());
  auto grammar = Grammar::parse(*text);
  ASSERT_TRUE(grammar.has_value());
  for (const auto& [code, word] : {std::pair{"ta", "他"}, std::pair{"nihao", "你好"}, std::pair{"shijian", "时间"}}) {
    std::uint32_t source_weight = 0;
    for (const auto& row : source->rows) {
      // The source may list a reading more than once, and order_rows keeps the heaviest, so the
      // maximum is the weight to re-scale.
      if (row.code == code && row.text == word) source_weight = std::max(source_weight, row.weight);
    }
    // A zero weight stays zero whatever the factor and would prove nothing about the grammar.
    ASSERT_GT(source_weight, 0u) << word;
    const auto rows = rows_with_code(view, code);
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.text == word; });
    ASSERT_NE(it, rows.end()) << word;
    EXPECT_EQ(it->weight, rescale_weight(source_weight, grammar->prepare_segment(word).inner_score)) << word;
  }
#endif
}

}  // namespace
}  // namespace vl_vlx_tool
