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
TEST(TextSet, AnswersAsAReferenceSetAcrossGrowthAndClears) {
  std::vector<std::string> texts = {"", "的", "中国", "中国人", "zhongguo", "一二三四五六七八九十"};
  for (int i = 0; i < 600; ++i) texts.push_back("词" + std::to_string(i));
  std::mt19937 rng(7);
  TextSet set;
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

}  // namespace
}  // namespace vl_engine
