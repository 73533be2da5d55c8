/*
 * Checks how keys typed under a pinyin scheme become a query plan: a mapper chosen by table name
 * decodes the keys, and the adapter returns the text with the syllable ends found on the way.
 * Double pinyin yields ends, full pinyin plain text without them. The later tests use such a plan
 * on the default table and build a mapper from an index of raw key codes.
 */
#include "velto/engine/search/query_code_adapter.hpp"

#include <gtest/gtest.h>

#include "velto/engine/index/index.hpp"

using vl_engine::index::Index;
using vl_engine::query::PinyinQueryPlan;
using vl_engine::query::QueryCodeAdapter;
using vl_pinyin_learning::PinyinLearningMapper;

namespace {

// The adapter shares ownership of its mapper, so the one made here lives on in the returned
// object.
QueryCodeAdapter adapter_for(std::string_view table) {
  return QueryCodeAdapter(std::make_shared<const PinyinLearningMapper>(PinyinLearningMapper::for_scheme(table)));
}

const Index& default_index() {
  static const Index index = [] {
    auto file = vl_index_cache::MappedIndex::open(VELTO_DEFAULT_PINYIN_VLX, std::nullopt, std::nullopt);
    return Index::from_mapped(std::move(file.value())).value();
  }();
  return index;
}

}  // namespace

TEST(QueryCodeAdapter, DoublePinyinPlansCarryTheSyllableEnds) {
  const QueryCodeAdapter natural = adapter_for("morla-double-natural.vlx");
  struct Case {
    std::string_view keys;
    std::string input;
    std::optional<std::vector<std::size_t>> ends;
    bool lone_initial;
  };
  // hk decodes to hao, so the syllables of nihk end at 2 and 5, counted in the decoded text and
  // not in keys. A single h left over is a syllable of its own, marked as a lone initial.
  const Case cases[] = {
      {"nihk", "nihao", std::vector<std::size_t>{2, 5}, false},
      {"nih", "nih", std::vector<std::size_t>{2, 3}, true},
      {"VSgo", "VSguo", std::vector<std::size_t>{2, 5}, false},  // decoded text unfiltered
      {"", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const PinyinQueryPlan plan = natural.query_plan(c.keys);
    EXPECT_EQ(plan.input, c.input) << c.keys;
    EXPECT_EQ(plan.syllable_ends, c.ends) << c.keys;
    EXPECT_EQ(plan.lone_initial, c.lone_initial) << c.keys;
    EXPECT_FALSE(plan.auxiliary.has_value());
    EXPECT_FALSE(plan.boundaries_only);
    EXPECT_EQ(natural.query_syllable_count(c.keys),
              c.ends ? std::optional<std::size_t>(c.ends->size()) : std::nullopt)
        << c.keys;
  }
  // The plan keeps VSguo as decoded; query_code lowers it.
  EXPECT_EQ(natural.query_code("VSgo"), "vsguo");
  // vs stands for zhong and go for guo. Offset 6 lies inside guo (5..8), and a pair of keys is
  // counted whole, so 4 keys are consumed.
  EXPECT_EQ(natural.raw_consumed_len("vsgo", 6), 4u);
  EXPECT_EQ(natural.toned_keymap(), nullptr);
}

TEST(QueryCodeAdapter, AnEmptySyllableDropsThePlansEnds) {
  auto custom = PinyinLearningMapper::for_custom_schema("eraser", "preedit_format:\n  - xform/^zz$//\n");
  ASSERT_TRUE(custom.has_value());
  const QueryCodeAdapter adapter(std::make_shared<const PinyinLearningMapper>(*std::move(custom)));
  // ab ends at 2 and the erased zz would end at 2 again; ends must rise strictly, so the plan
  // gives them up.
  const PinyinQueryPlan plan = adapter.query_plan("abzz");
  EXPECT_EQ(plan.input, "ab");
  EXPECT_FALSE(plan.syllable_ends.has_value());
  EXPECT_FALSE(adapter.query_syllable_count("abzz").has_value());
}

TEST(QueryCodeAdapter, FullPinyinPlansAreThePlainCanonicalCode) {
  const QueryCodeAdapter full = adapter_for("morla-full-pinyin.vlx");
  const PinyinQueryPlan plan = full.query_plan("Ni'Hao");
  EXPECT_EQ(plan.input, "nihao");
  EXPECT_FALSE(plan.syllable_ends.has_value());
  EXPECT_FALSE(plan.lone_initial);
  EXPECT_FALSE(full.query_syllable_count("nihao").has_value());
  EXPECT_FALSE(full.allows_raw_code_char(U';'));
  // The semicolon is a code key under this double pinyin scheme, unlike under full pinyin.
  EXPECT_TRUE(adapter_for("morla-double-mspy.vlx").allows_raw_code_char(U';'));
}

TEST(QueryCodeAdapter, NaturalKeysFindWordsOfTheDefaultTable) {
  const QueryCodeAdapter natural = adapter_for("morla-double-natural.vlx");
  const auto& index = default_index();
  const PinyinQueryPlan plan = natural.query_plan("nihk");
  const auto nihao = index.candidates_with_order(natural.query_code("nihk"), false, vl_config::ShapeSortOrder::frequency);
  ASSERT_FALSE(nihao.empty());
  EXPECT_EQ(nihao.front().word, "你好");
  EXPECT_TRUE(index.pinyin_word_matches_plan("你好", plan, 0, 5, false));
  // One character cannot fill the two syllables of 0..5.
  EXPECT_FALSE(index.pinyin_word_matches_plan("你", plan, 0, 5, false));
}

TEST(QueryCodeAdapter, ForTableReadsTheEnginesIndex) {
  vl_table::mb::Table table;
  table.alphabet = "abcdefghijklmnopqrstuvwxyz;";
  for (auto [code, word] : {std::pair{"vs", "中"}, std::pair{"vs", "钟"}, std::pair{"go", "国"},
                            std::pair{"vsgo", "中国"}}) {
    table.entries.push_back({code, word, 16});
  }
  const Index index = Index::build(table);
  const auto mapper = PinyinLearningMapper::for_table("morla-double-natural.vlx", index);
  ASSERT_NE(mapper.runtime_key("zhong"), nullptr);
  EXPECT_EQ(*mapper.runtime_key("zhong"), "vs");
  EXPECT_EQ(*mapper.runtime_key("guo"), "go");
  // 5 is the length of zhong, not of its two keys vs.
  EXPECT_EQ(mapper.longest_runtime_key(), 5u);
}
