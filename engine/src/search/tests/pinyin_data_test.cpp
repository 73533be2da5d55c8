// The pinyin lookups on the default table compiled from Debian's rime data.
#include <gtest/gtest.h>

#include "velto/engine/index/index.hpp"

using namespace vl_engine::index;
using vl_engine::query::PinyinQueryPlan;

namespace {

// Built on the first call and kept for the rest of the run, so the two tests read one shared
// index; the const reference keeps them from changing it for each other.
const Index& default_index() {
  static const Index index = [] {
    auto file = vl_index_cache::MappedIndex::open(VELTO_DEFAULT_PINYIN_VLX, std::nullopt, std::nullopt);
    return Index::from_mapped(std::move(file.value())).value();
  }();
  return index;
}

}  // namespace

TEST(DefaultPinyinData, FrequencyOrderAndPlans) {
  const auto& index = default_index();
  const auto nihao = index.candidates_with_order("nihao", false, vl_config::ShapeSortOrder::frequency);
  ASSERT_FALSE(nihao.empty());
  EXPECT_EQ(nihao.front().word, "你好");

  // Ends 4 and 7 cut the input as xian + zai. Position 3 lies inside the first syllable, so a row
  // coded xia may not be consumed as a prefix although it spells the first three letters.
  const auto plan = PinyinQueryPlan::fixed_syllables("xianzai", {4, 7}, false);
  const auto prefixes = index.consumable_prefix_entries_for_query("xianzai", false, 50, &plan);
  ASSERT_FALSE(prefixes.empty());
  for (const auto& e : prefixes) EXPECT_EQ(e.code, "xian") << e.word;
  const auto xia = index.candidates("xia", false);
  ASSERT_FALSE(xia.empty());
  // A word coded xia does not fill the syllable xian that spans 0..4.
  EXPECT_FALSE(index.pinyin_word_matches_plan(xia.front().word, plan, 0, 4, false));
  EXPECT_TRUE(index.pinyin_word_matches_plan("现在", plan, 0, 7, false));
  EXPECT_TRUE(index.is_complete_full_pinyin_syllable("zhuang"));
  EXPECT_FALSE(index.is_complete_full_pinyin_syllable("zhg"));
}

TEST(DefaultPinyinData, AbbreviationGroupsAndNineKeys) {
  const auto& index = default_index();
  ASSERT_TRUE(index.abbreviation.has_value());
  const auto& a = *index.abbreviation;
  EXPECT_TRUE(a.well_formed());
  bool found = false;
  // The key reads the initials in base 27 with a as 1, starting from 2: (2 * 27 + 26) * 27 + 7 =
  // 2167 for z and g.
  for (const auto& phrase : a.group(2167)) found = found || index.entry(phrase.index).word == "中国";
  EXPECT_TRUE(found) << "zg groups hold 中国";
  const auto zg = a.input_plan("zg");
  EXPECT_EQ(zg.required_initials, 2u);

  ASSERT_TRUE(index.t9.has_value());
  const auto& t9 = *index.t9;
  auto find = [&](std::string_view reading) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < t9.syllables.size(); ++i) {
      if (t9.syllables[i].reading == reading) return i;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(find("a") && find("ou"));
  EXPECT_EQ(t9.syllables[*find("a")].digits, "2");
  EXPECT_EQ(t9.syllables[*find("ou")].digits, "68");
  // Digits 0 and 1 carry no letters, so the check starts at 2.
  for (std::size_t d = 2; d < 10; ++d) EXPECT_FALSE(t9.by_first_digit[d].empty()) << d;
  EXPECT_GT(t9.base, 10);
}
