// The Duze Z index: virtual rows over a container's base rows, the override
// codes and their shortcut, and equivalence with an owned index over the same
// rows on rime-data-wubi's wubi86.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/table_fixtures.hpp"
#include "wubi86_container.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/table/ling_z.hpp"

namespace {

using vl_engine::index::Index;
using vl_engine::index::IndexEntry;
using vl_table::LingZTable;
using vl_table::mb::Entry;

// Puts a table together from its parts without checking them, so tests can also build broken ones.
// A bucket is a code, a start and a count into row_ids, and each row id names a base row: {"az",
// 0, 3} with row_ids {4, 2, 1} lists base rows 4, 2 and 1 under az.
LingZTable ling_z(std::string alphabet, std::vector<Entry> rows, std::vector<vl_table::ling_z::Bucket> buckets,
                  std::vector<std::uint32_t> row_ids) {
  LingZTable table;
  table.table.alphabet = std::move(alphabet);
  table.table.entries = std::move(rows);
  table.buckets = std::move(buckets);
  table.row_ids = std::move(row_ids);
  return table;
}

std::vector<std::pair<std::string, std::string>> rows_of(const Index& index) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t r = 0; r < index.row_count(); ++r) {
    const IndexEntry e = index.entry(r);
    out.emplace_back(std::string(e.code), std::string(e.word));
  }
  return out;
}

// The rows whose code is exactly `code`, as the start and one past the end: {1, 4} means rows 1, 2
// and 3.
std::pair<std::size_t, std::size_t> run(const Index& index, std::string_view code) {
  const auto found = index.exact_indexes_with_prefix(code);
  return {found.rows.start(), found.rows.end_position()};
}

using Rows = std::vector<std::pair<std::string, std::string>>;

TEST(LingZIndex, NoBucketsShowsTheBaseRows) {
  auto index = Index::from_ling_z_table(ling_z("abz", {{"a", "一", 3}, {"b", "二", 4}}, {}, {}));
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(rows_of(*index), (Rows{{"a", "一"}, {"b", "二"}}));
  EXPECT_TRUE(index->is_ling_z());
  // The third value of a base entry comes out as class_byte, while the weight reads 0.
  EXPECT_EQ(index->entry(1).class_byte, 4);
  EXPECT_EQ(index->entry(1).weight, 0u);
  EXPECT_FALSE(index->mapped_cache_identity());
}

TEST(LingZIndex, ABucketReplacesTheRowsOfItsCode) {
  // Base rows a, az, az, azb, b; bucket az offers rows 4, 2, 1.
  auto index = Index::from_ling_z_table(ling_z(
      "abz", {{"a", "甲", 0}, {"az", "乙", 0}, {"az", "丙", 0}, {"azb", "丁", 0}, {"b", "戊", 0}}, {{"az", 0, 3}},
      {4, 2, 1}));
  ASSERT_TRUE(index) << index.error();
  // Three virtual rows take the place of the two base rows of az, so 5 rows become 6. The bucket's
  // order is kept, ids 4, 2, 1 giving 戊, 丙, 乙, and the rows behind it shift: azb goes from 3 to 4.
  EXPECT_EQ(rows_of(*index),
            (Rows{{"a", "甲"}, {"az", "戊"}, {"az", "丙"}, {"az", "乙"}, {"azb", "丁"}, {"b", "戊"}}));
  EXPECT_EQ(run(*index, "az"), (std::pair<std::size_t, std::size_t>{1, 4}));
  std::vector<std::string> words;
  for (const auto& e : index->candidates("az", true)) words.emplace_back(e.word);
  EXPECT_EQ(words, (std::vector<std::string>{"戊", "丙", "乙"}));
  // The word of base row 4 stands under its own code and under the override.
  EXPECT_TRUE(index->contains("b", "戊"));
  EXPECT_TRUE(index->contains("az", "戊"));
  EXPECT_EQ(run(*index, "azb"), (std::pair<std::size_t, std::size_t>{4, 5}));
  EXPECT_TRUE(index->exact_indexes_with_prefix("a").has_prefix);
}

TEST(LingZIndex, AnEmptyBucketDropsItsCode) {
  auto index = Index::from_ling_z_table(
      ling_z("abz", {{"a", "甲", 0}, {"az", "乙", 0}, {"b", "丙", 0}}, {{"az", 0, 0}}, {}));
  ASSERT_TRUE(index) << index.error();
  // A bucket with count 0 still overrides: the base row of az is hidden, and b moves from row 2 to
  // row 1.
  EXPECT_EQ(rows_of(*index), (Rows{{"a", "甲"}, {"b", "丙"}}));
  const auto found = index->exact_indexes_with_prefix("az");
  EXPECT_TRUE(found.rows.empty());
  EXPECT_TRUE(index->candidates("az", true).empty());
}

TEST(LingZIndex, BucketsMergeInAlphabetOrderAndAreSearchedInByteOrder) {
  // The alphabet ranks y before b: byte order bz, yz; code order yz, bz.
  auto index = Index::from_ling_z_table(ling_z("yzba", {{"y", "一", 0}, {"yz", "二", 0}, {"b", "三", 0}, {"bz", "四", 0}},
                                               {{"bz", 0, 1}, {"yz", 1, 1}}, {2, 0}));
  ASSERT_TRUE(index) << index.error();
  // Rows follow the alphabet, so the buckets are merged in the opposite order to the one they are
  // stored in. bz starts at 0 and takes base row 2 (三); yz starts at 1 and takes base row 0 (一).
  EXPECT_EQ(rows_of(*index), (Rows{{"y", "一"}, {"yz", "一"}, {"b", "三"}, {"bz", "三"}}));
  EXPECT_EQ(run(*index, "yz"), (std::pair<std::size_t, std::size_t>{1, 2}));
  EXPECT_EQ(run(*index, "bz"), (std::pair<std::size_t, std::size_t>{3, 4}));
  // y and yz rank before b in this alphabet; by bytes neither would.
  EXPECT_EQ(index->lower_bound("b"), 2u);
}

TEST(LingZIndex, SinglesCountEachVirtualRow) {
  auto index = Index::from_ling_z_table(
      ling_z("abcz", {{"ab", "字", 0}, {"ac", "词语", 0}, {"b", "", 0}}, {{"az", 0, 2}}, {0, 1}));
  ASSERT_TRUE(index) << index.error();
  // No base row has the code az, so its bucket adds two rows between ac and b. 字 then counts as a
  // single at row 0 and again at row 2, and the empty word at row 4 counts too, but 词语 does not.
  EXPECT_EQ(rows_of(*index), (Rows{{"ab", "字"}, {"ac", "词语"}, {"az", "字"}, {"az", "词语"}, {"b", ""}}));
  EXPECT_EQ(index->singles, (std::vector<vl_engine::index::RowId>{0, 2, 4}));
  // Tables of texts stay as the base rows gave them.
  EXPECT_EQ(index->full_code.at("字"), "ab");
}

TEST(LingZIndex, ABrokenTableIsAnErrorNotACrash) {
  // Each table breaks one rule, and the error text is compared so that a case cannot pass by
  // failing for another reason. In the first, start 0 with count 2 runs past a single reference.
  // The last two use count 0, which keeps their slices within bounds and leaves only the codes to
  // object to.
  const struct {
    const char* what;
    LingZTable table;
    const char* error;
  } cases[] = {
      {"slice past the references", ling_z("abz", {{"ab", "甲", 0}}, {{"az", 0, 2}}, {0}), "invalid Duze Z bucket bounds"},
      {"reference past the rows", ling_z("abz", {{"ab", "甲", 0}}, {{"az", 0, 1}}, {1}),
       "Duze Z original row ID out of bounds"},
      {"rows out of order", ling_z("abz", {{"b", "甲", 0}, {"a", "乙", 0}}, {}, {}),
       "Ling original records must retain physical code order"},
      {"buckets out of order", ling_z("abz", {{"a", "甲", 0}}, {{"bz", 0, 0}, {"az", 0, 0}}, {}),
       "unordered Duze Z buckets"},
      {"a bucket code without z", ling_z("abz", {{"a", "甲", 0}}, {{"ab", 0, 0}}, {}), "invalid Duze Z alias spelling"},
  };
  for (const auto& c : cases) {
    auto index = Index::from_ling_z_table(c.table);
    ASSERT_FALSE(index) << c.what;
    EXPECT_EQ(index.error(), c.error) << c.what;
  }
}

// ---- Real data --------------------------------------------------------------

TEST(LingZIndexRealData, Wubi86AnswersAsItsMaterialisedRows) {
  const wubi86_container::Container container = wubi86_container::build();
  if (container.bytes.empty()) GTEST_SKIP() << "rime-data-wubi is not installed";
  EXPECT_EQ(container.buckets, 15'413u);
  auto parsed = LingZTable::parse(container.bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  auto ling_z_index = Index::from_ling_z_table(std::move(*parsed));
  ASSERT_TRUE(ling_z_index) << ling_z_index.error();
  // The same rows written out in full go into an ordinary index, whose answers are the reference
  // for the rest of the test.
  vl_table::mb::Table materialised;
  materialised.alphabet = "abcdefghijklmnopqrstuvwxyz";
  materialised.entries = container.materialised;
  const Index owned = Index::build(std::move(materialised));
  ASSERT_EQ(ling_z_index->row_count(), owned.row_count());

  // A set, so that a code shared by several rows is asked only once.
  std::set<std::string> codes;
  for (const auto& e : container.materialised) codes.insert(e.code);
  for (std::string absent : {"zzzz", "azzz", "qz", "a", "wqvbx"}) codes.insert(absent);
  for (const auto& code : codes) {
    ASSERT_EQ(ling_z_index->candidates(code, true), owned.candidates(code, true)) << code;
    ASSERT_EQ(ling_z_index->exact_indexes_with_prefix(code).has_prefix,
              owned.exact_indexes_with_prefix(code).has_prefix) << code;
  }
  // The loops add 26 letters and 676 pairs; with these two and the five longer ones that makes 709
  // prefixes, z being asked twice.
  std::vector<std::string> prefixes = {"", "z"};
  for (char a = 'a'; a <= 'z'; ++a) {
    prefixes.emplace_back(1, a);
    for (char b = 'a'; b <= 'z'; ++b) prefixes.push_back({a, b});
  }
  for (std::string three : {"wqv", "azb", "khl", "ggg", "yzu"}) prefixes.push_back(three);
  using vl_config::ShapeSortOrder;
  for (const auto& prefix : prefixes) {
    for (auto order : {ShapeSortOrder::fixed, ShapeSortOrder::frequency}) {
      ASSERT_EQ(ling_z_index->prefix_entries_with_order(prefix, true, 20, order),
                owned.prefix_entries_with_order(prefix, true, 20, order))
          << prefix;
    }
    ASSERT_EQ(ling_z_index->completion_entries(prefix, true, 20), owned.completion_entries(prefix, true, 20)) << prefix;
    ASSERT_EQ(ling_z_index->has_longer_code(prefix, true), owned.has_longer_code(prefix, true)) << prefix;
  }
  for (std::string pattern : {"a?", "?z", "wq?b", "??", "kh?g", "az?"}) {
    ASSERT_EQ(ling_z_index->wildcard_candidates(pattern, U'?', true, 50), owned.wildcard_candidates(pattern, U'?', true, 50))
        << pattern;
  }
  // This compares how many singles there are, not which rows they are.
  EXPECT_EQ(ling_z_index->singles.size(), owned.singles.size());
}

}  // namespace
