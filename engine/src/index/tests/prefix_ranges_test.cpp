// The remembered prefix ranges answer every piece of every query exactly as
// the index's own lookups do, however the query changes between questions.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "index_fixture.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/index/prefix_ranges.hpp"
#include "velto/engine/search/query_plan.hpp"

using namespace vl_engine::index;
using namespace index_fixture;
using vl_engine::query::PinyinQueryPlan;

namespace {

// Every piece of `query`, asked of `ranges` in the order typing asks (each
// start with growing ends), against Index::prefixed_indexes and
// Index::exact_indexes_with_prefix.
void expect_same_answers(const Index& index, PrefixRanges& ranges, const std::string& query) {
  SCOPED_TRACE(query);
  for (std::size_t from = 0; from < query.size(); ++from) {
    for (std::size_t to = from + 1; to <= query.size(); ++to) {
      const std::string piece = query.substr(from, to - from);
      const EntryIndexes prefixed = index.prefixed_indexes(piece);
      const EntryIndexes remembered = ranges.prefixed(index, query, from, to);
      EXPECT_EQ(remembered.start(), prefixed.start()) << piece;
      EXPECT_EQ(remembered.end_position(), prefixed.end_position()) << piece;
      const ExactRun exact = index.exact_indexes_with_prefix(piece);
      const ExactRun run = ranges.exact(index, query, from, to);
      EXPECT_EQ(run.rows.start(), exact.rows.start()) << piece;
      EXPECT_EQ(run.rows.end_position(), exact.rows.end_position()) << piece;
      EXPECT_EQ(run.has_prefix, exact.has_prefix) << piece;
    }
  }
}

// Typing, taking back, changing a letter in the middle, starting over, and
// bytes outside the alphabet, also after the point where no code begins
// with the piece any more.
const std::vector<std::string> kTyped = {
    "n",        "ni",          "nih",         "niha",       "nihao",   "nihaoma", "nihaom", "nihaozhongguo",
    "nihaozhu", "zhongguoren", "zhangguoren", "xi'an",      "xian",    "ni2hao",  "nihao",  "a",
    "zzzzzz",   "qianjiawanhu", "qianjiawanhuzhongguorenmin", "lv",    "lve",     "NIHAO",  "nihao",
    "zhongguozz", "zhongguozz2zz", "zhongguozzqzz",
};

TEST(PrefixRanges, DefaultPinyinTableAnswersLikeTheIndex) {
  auto file = vl_index_cache::MappedIndex::open_deployed(VELTO_DEFAULT_PINYIN_VLX);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  const Index index = Index::from_mapped_exact_queries(std::move(*file));
  PrefixRanges ranges;
  for (const std::string& query : kTyped) expect_same_answers(index, ranges, query);
}

TEST(PrefixRanges, SmallTablesAndAnotherIndexInBetween) {
  const std::vector<Row> rows{{"a", "甲", 1},   {"ab", "乙", 2},  {"ab", "丙", 3},  {"abc", "丁", 4}, {"abd", "戊", 5},
                              {"abdc", "己", 6}, {"b", "庚", 7},  {"ba", "辛", 8},  {"c", "壬", 9},   {"cc", "癸", 1}};
  const Index in_memory = owned("abcd", rows);
  const Index on_file = mapped("abcd", rows);
  const Index empty = owned("abcd", {});
  PrefixRanges ranges;
  // One PrefixRanges asked of several indexes in turn, with bytes outside
  // the alphabet and past every code.
  for (const char* const query : {"abdc", "abdcc", "ab", "ab2c", "abd", "cca", "dd", "abdc"}) {
    expect_same_answers(in_memory, ranges, query);
    expect_same_answers(on_file, ranges, query);
    expect_same_answers(empty, ranges, query);
  }
  ranges.clear();
  expect_same_answers(on_file, ranges, "abdcab");
}

// The range of each prefix one byte longer than a prefix of letters, from
// that prefix's range, against a scan of every row: rows ending at the
// shorter prefix, rows that differ at the new byte on both sides of it, a
// new byte outside the alphabet, and prefixes no code begins with (which
// still have their place in the order).
TEST(PrefixRanges, OneByteLongerRangeIsTheRowsWithThatByte) {
  const std::vector<Row> rows{{"a", "甲", 1},   {"aa", "乙", 1},  {"aad", "丙", 1}, {"ab", "丁", 2},  {"ab", "戊", 3},
                              {"aba", "己", 4}, {"abb", "庚", 5}, {"abbd", "辛", 6}, {"abd", "壬", 7}, {"ac", "癸", 8},
                              {"acd", "子", 9}, {"b", "丑", 1},   {"bd", "寅", 2},  {"bdd", "卯", 3}, {"d", "辰", 4}};
  const std::string letters = "abcd";
  std::vector<std::string> prefixes{""};
  for (std::size_t length = 1; length <= 3; ++length) {
    const std::size_t before = prefixes.size();
    for (std::size_t i = 0; i < before; ++i) {
      if (prefixes[i].size() + 1 != length) continue;
      for (const char c : letters + "23") prefixes.push_back(prefixes[i] + c);
    }
  }
  for (const Index& index : {owned(letters, rows), mapped(letters, rows)}) {
    const std::size_t n = index.row_count();
    std::size_t checked_nonempty = 0;
    for (const std::string& prefix : prefixes) {
      if (prefix.empty()) continue;
      const std::string shorter = prefix.substr(0, prefix.size() - 1);
      // Only a prefix of letters has its rows together.
      if (shorter.find_first_not_of(letters) != std::string::npos) continue;
      SCOPED_TRACE(prefix);
      const PrefixRange within = shorter.empty() ? PrefixRange{0, n} : index.prefix_range_within(shorter, {0, n});
      const PrefixRange got = index.prefix_range_one_longer(prefix, within);
      std::size_t first = n;
      std::size_t last = 0;
      std::size_t below = 0;
      for (std::size_t p = 0; p < n; ++p) {
        const std::string_view code = index.code_at(p);
        if (code.starts_with(prefix)) {
          first = std::min(first, p);
          last = p + 1;
        } else if (index.code_less(code, prefix)) {
          ++below;
        }
      }
      if (first == n) {
        EXPECT_EQ(got.start, below);
        EXPECT_EQ(got.end, below);
      } else {
        ++checked_nonempty;
        EXPECT_EQ(got.start, first);
        EXPECT_EQ(got.end, last);
        EXPECT_EQ(last - first, std::size_t(std::ranges::count_if(rows, [&](const Row& r) {
                    return r.code.starts_with(prefix);
                  })));
      }
    }
    EXPECT_EQ(checked_nonempty, 13u);  // every beginning of up to three bytes of a code
  }
}

// (word, code) of each row, in order.
std::vector<std::pair<std::string, std::string>> described(const std::vector<IndexEntry>& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const IndexEntry& row : rows) out.emplace_back(row.word, row.code);
  return out;
}

// Syllable plans a query may be typed under: none, every letter its own
// syllable, and syllables of two letters (the last one shorter), so that
// the same prefix rows meet plans that keep some and drop others.
std::vector<std::optional<PinyinQueryPlan>> plans_for(const std::string& query) {
  std::vector<std::optional<PinyinQueryPlan>> plans{std::nullopt};
  if (query.empty()) return plans;
  for (const std::size_t step : {1u, 2u}) {
    std::vector<std::size_t> ends;
    for (std::size_t end = step; end < query.size(); end += step) ends.push_back(end);
    ends.push_back(query.size());
    plans.push_back(PinyinQueryPlan::fixed_syllables(query, std::move(ends), false));
  }
  return plans;
}

// The consumable prefix lookups of `query` of both kinds and both scopes,
// with and without syllable plans, with the ranges' remembered prefix rows,
// against the same lookups without them; each is asked twice so that the
// second answer comes from what the first one remembered. Small limits end
// the merge of the remembered rows before every prefix end is used up.
void expect_same_consumables(const Index& index, PrefixRanges& ranges, const std::string& query) {
  SCOPED_TRACE(query);
  for (const auto& plan : plans_for(query)) {
    const PinyinQueryPlan* p = plan ? &*plan : nullptr;
    for (int round = 0; round < 2; ++round) {
      for (const std::uint64_t limit : {1u, 3u, 60u, 200u}) {
        for (const bool all_characters : {false, true}) {
          EXPECT_EQ(described(index.consumable_prefix_entries_for_query(query, all_characters, limit, p, &ranges)),
                    described(index.consumable_prefix_entries_for_query(query, all_characters, limit, p)))
              << "all characters " << all_characters << ", limit " << limit << ", plan "
              << (p ? p->syllable_ends->front() : 0);
          EXPECT_EQ(described(index.consumable_prefix_single_character_entries_for_query(query, all_characters,
                                                                                          limit, p, &ranges)),
                    described(index.consumable_prefix_single_character_entries_for_query(query, all_characters,
                                                                                          limit, p)))
              << "single characters, all characters " << all_characters << ", limit " << limit << ", plan "
              << (p ? p->syllable_ends->front() : 0);
        }
      }
    }
  }
}

TEST(PrefixRanges, ConsumablePrefixRowsAnswerLikeFreshLookups) {
  auto file = vl_index_cache::MappedIndex::open_deployed(VELTO_DEFAULT_PINYIN_VLX);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  const Index index = Index::from_mapped_exact_queries(std::move(*file));
  PrefixRanges ranges;
  std::size_t with_rows = 0;
  for (const std::string& query : kTyped) {
    expect_same_consumables(index, ranges, query);
    if (!index.consumable_prefix_entries_for_query(query, false, 200, nullptr).empty()) ++with_rows;
  }
  EXPECT_GT(with_rows, kTyped.size() / 2);

  // Another index asked in between with the same queries; 你 comes at two
  // prefix ends (its better row stays) and ties 呢 on weight (the lower row
  // goes first).
  const std::vector<Row> rows{{"n", "你", 1},     {"ni", "尼", 2}, {"nih", "呢", 3},
                              {"nihao", "你好", 4}, {"zh", "之", 5}, {"nih", "你", 3}};
  const Index small = owned("abcdefghijklmnopqrstuvwxyz", rows);
  for (const char* const query : {"nihaoma", "nihaozhongguo", "nih"}) {
    expect_same_consumables(small, ranges, query);
    expect_same_consumables(index, ranges, query);
  }
  EXPECT_EQ(described(small.consumable_prefix_entries_for_query("nihaoma", false, 10, nullptr, &ranges)),
            (std::vector<std::pair<std::string, std::string>>{{"你好", "nihao"}, {"呢", "nih"}, {"你", "nih"}, {"尼", "ni"}}));
}

}  // namespace
