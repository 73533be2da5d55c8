// The flat word-pair table against a plain map of maps fed the same blocks:
// repeated next words (the later score wins), repeated previous words (the
// later block replaces the earlier whole), rows on both sides of the
// scanned/hashed threshold, and empty blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "velto/engine/word_pair_table.hpp"

namespace vl_engine::grammar {
namespace {

using Reference = std::map<std::string, std::map<std::string, std::int32_t>>;

void expect_same(const WordPairTable& table, const Reference& reference) {
  ASSERT_EQ(table.size(), reference.size());
  std::size_t pairs = 0;
  for (const auto& [previous, nexts] : reference) {
    pairs += nexts.size();
    auto row = table.find_previous(previous);
    ASSERT_TRUE(row.has_value()) << previous;
    EXPECT_EQ(table.pair_count(*row), nexts.size()) << previous;
    for (const auto& [next, score] : nexts) EXPECT_EQ(table.find(previous, next), score) << previous << " " << next;
    EXPECT_FALSE(table.find(previous, "不在表里").has_value());
  }
  EXPECT_EQ(table.total_pairs(), pairs);
  EXPECT_FALSE(table.find_previous("不在表里").has_value());
  // Iteration visits exactly the live blocks.
  Reference seen;
  for (const auto& [previous, nexts] : table) {
    auto& row = seen[std::string(previous)];
    for (const auto& [next, score] : nexts) EXPECT_TRUE(row.emplace(std::string(next), score).second);
  }
  EXPECT_EQ(seen, reference);
}

TEST(WordPairTable, MatchesAMapOfMapsOverRandomBlocks) {
  std::uint32_t state = 7;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const std::string words[] = {"我们", "中国", "人民", "时候", "的确", "一个", "学习", "工作", "生活", "发展",
                               "问题", "社会", "经济", "国家", "世界", "历史", "文化", "科学", "技术", "教育",
                               "a",    "ab",   "abc",  "x"};
  for (int round = 0; round < 200; ++round) {
    WordPairTable::Builder builder;
    Reference reference;
    const int blocks = static_cast<int>(next() % 12);
    for (int b = 0; b < blocks; ++b) {
      const std::string previous = words[next() % 6];  // few previous words: many repeats
      builder.begin_previous(previous);
      auto& row = reference[previous];
      row.clear();
      const int pairs = static_cast<int>(next() % 24);  // scanned and hashed rows
      for (int p = 0; p < pairs; ++p) {
        const std::string& word = words[next() % std::size(words)];
        const auto score = static_cast<std::int32_t>(next() % 2001) - 1000;
        builder.add(word, score);
        row[word] = score;
      }
    }
    const WordPairTable table = std::move(builder).finish();
    ASSERT_NO_FATAL_FAILURE(expect_same(table, reference)) << "round " << round;
  }
}

TEST(WordPairTable, EqualityIgnoresOrderAndReplacedBlocks) {
  WordPairTable::Builder a;
  a.begin_previous("我们");
  a.add("中国", 1);
  a.add("人民", 2);
  a.begin_previous("的");
  WordPairTable::Builder b;
  b.begin_previous("的");
  b.begin_previous("我们");
  b.add("人民", 9);
  b.begin_previous("我们");  // replaces the block above whole
  b.add("人民", 2);
  b.add("中国", 1);
  const WordPairTable left = std::move(a).finish();
  const WordPairTable right = std::move(b).finish();
  EXPECT_EQ(left, right);
  // A previous word without pairs is known, yet gives no score.
  ASSERT_TRUE(right.find_previous("的").has_value());
  EXPECT_FALSE(right.find("的", "中国").has_value());
}

}  // namespace
}  // namespace vl_engine::grammar
