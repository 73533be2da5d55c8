// The rankings the sentence search keeps per group of arcs and grammar
// context: whatever the table keeps or replaces, a ranking it answers is the
// one stored last for that group and context, and it never holds more than
// its fixed table.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "../sentence_beam.hpp"

using vl_engine::index::beam::GroupRankings;

namespace {

// A ranking that differs for every (group, context).
GroupRankings::Ranking ranking_of(std::uint64_t group, std::uint32_t context) {
  GroupRankings::Ranking ranking;
  ranking.count = static_cast<std::uint8_t>(1 + (group + context) % GroupRankings::kArcs);
  for (std::size_t k = 0; k < ranking.count; ++k) {
    ranking.arc[k] = static_cast<std::uint16_t>((group * 7 + context + k) % 300);
    ranking.score[k] = static_cast<std::int64_t>(group * 1000003 + context * 31 + k) * (k % 2 == 0 ? 1 : -1);
  }
  return ranking;
}

bool same(const GroupRankings::Ranking& a, const GroupRankings::Ranking& b) {
  if (a.count != b.count) return false;
  for (std::size_t k = 0; k < a.count; ++k) {
    if (a.arc[k] != b.arc[k] || a.score[k] != b.score[k]) return false;
  }
  return true;
}

}  // namespace

TEST(GroupRankings, AnswersWhatWasStoredLastForThatGroupAndContextOnly) {
  struct Key {
    std::uint64_t group;
    std::uint32_t context;
  };
  // Initials are named past the numbers of phrase groups, in the top bit.
  const Key keys[] = {{1, 0}, {1, 1}, {2, 0}, {std::uint64_t{1} << 63 | 'b' << 8, 5},
                      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint32_t>::max()}};
  GroupRankings rankings;
  EXPECT_EQ(rankings.find(1, 0), nullptr);  // nothing before the first store
  for (const Key& key : keys) rankings.store(key.group, key.context, ranking_of(key.group, key.context));
  for (const Key& key : keys) {
    const auto* found = rankings.find(key.group, key.context);
    ASSERT_NE(found, nullptr) << key.group << "/" << key.context;
    EXPECT_TRUE(same(*found, ranking_of(key.group, key.context))) << key.group << "/" << key.context;
  }
  EXPECT_EQ(rankings.find(2, 1), nullptr);
  EXPECT_EQ(rankings.find(3, 0), nullptr);
  EXPECT_EQ(rankings.find(std::uint64_t{1} << 63 | 'b' << 8, 4), nullptr);
  EXPECT_EQ(rankings.size(), std::size(keys));

  // Stored again, the new ranking replaces the old one in its slot.
  rankings.store(1, 1, ranking_of(9, 9));
  ASSERT_NE(rankings.find(1, 1), nullptr);
  EXPECT_TRUE(same(*rankings.find(1, 1), ranking_of(9, 9)));
  EXPECT_EQ(rankings.size(), std::size(keys));

  rankings.clear();
  EXPECT_EQ(rankings.size(), 0u);
  for (const Key& key : keys) EXPECT_EQ(rankings.find(key.group, key.context), nullptr);
}

TEST(GroupRankings, StaysInItsTableAndNeverAnswersWrongAcrossManyRankings) {
  GroupRankings rankings;
  const std::uint64_t groups = GroupRankings::kSlots;  // eight times the table in all
  const std::uint32_t contexts = 8;
  for (std::uint64_t group = 1; group <= groups; ++group) {
    for (std::uint32_t context = 0; context < contexts; ++context) {
      rankings.store(group, context, ranking_of(group, context));
      const auto* found = rankings.find(group, context);
      ASSERT_NE(found, nullptr);
      ASSERT_TRUE(same(*found, ranking_of(group, context)));
      ASSERT_LE(rankings.size(), GroupRankings::kSlots);
    }
  }
  EXPECT_EQ(rankings.size(), GroupRankings::kSlots);  // every slot holds a ranking by now
  std::size_t answered = 0;
  for (std::uint64_t group = 1; group <= groups; ++group) {
    for (std::uint32_t context = 0; context < contexts; ++context) {
      if (const auto* found = rankings.find(group, context)) {
        ASSERT_TRUE(same(*found, ranking_of(group, context))) << group << "/" << context;
        ++answered;
      }
    }
  }
  // What the table holds is found, and nothing twice.
  EXPECT_EQ(answered, rankings.size());
}
