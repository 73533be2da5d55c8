#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "velto/engine/text_set.hpp"

namespace vl_engine {
namespace {

// Against an ordered set as the reference: inserts of repeated texts (the
// empty one too), lookups of present and absent texts, growth well past the
// first capacity, and clears between rounds that keep the capacity.
template <typename Set>
class TextSets : public ::testing::Test {};
using SetKinds = ::testing::Types<TextSet, CopiedTextSet>;
TYPED_TEST_SUITE(TextSets, SetKinds);

TYPED_TEST(TextSets, AnswersAsAReferenceSetAcrossGrowthAndClears) {
  std::vector<std::string> texts = {"", "的", "中国", "中国人", "zhongguo", "一二三四五六七八九十"};
  for (int i = 0; i < 600; ++i) texts.push_back("词" + std::to_string(i));
  std::mt19937 rng(7);
  TypeParam set;
  for (const std::size_t round_size : {3u, 50u, 700u, 10u, 0u, 300u}) {
    SCOPED_TRACE(round_size);
    set.clear();
    std::set<std::string> reference;
    for (std::size_t i = 0; i < round_size; ++i) {
      const std::string& text = texts[rng() % texts.size()];
      ASSERT_EQ(set.insert(text), reference.insert(text).second) << text;
      const std::string& probe = texts[rng() % texts.size()];
      ASSERT_EQ(set.contains(probe), reference.contains(probe)) << probe;
    }
    EXPECT_EQ(set.size(), reference.size());
    for (const std::string& text : texts) ASSERT_EQ(set.contains(text), reference.contains(text)) << text;
  }
}

// A copied set answers for texts whose strings moved or died after they
// went in: short strings' bytes move with them as a growing list moves its
// candidates.
TEST(CopiedTextSet, KeepsTextsWhoseStringsMovedOrDied) {
  CopiedTextSet set;
  std::vector<std::string> list;
  for (int i = 0; i < 200; ++i) {
    list.push_back("词" + std::to_string(i));  // short: kept inside the string
    ASSERT_TRUE(set.insert(list.back()));
  }
  for (std::string& text : list) text.assign(text.size(), 'x');
  list.clear();
  list.shrink_to_fit();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(set.contains("词" + std::to_string(i))) << i;
  EXPECT_FALSE(set.contains("xxxxx"));
  EXPECT_FALSE(set.insert(std::string("词7")));
  EXPECT_EQ(set.size(), 200u);
  set.clear();
  EXPECT_FALSE(set.contains("词7"));
  EXPECT_TRUE(set.insert(std::string("词7")));
}

}  // namespace
}  // namespace vl_engine
