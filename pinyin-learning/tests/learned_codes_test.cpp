/*
 * Checks how learned words move between the codes a layout types and the canonical pinyin they are
 * stored under. On the way in, canonical_operations turns typed keys into pinyin; on the way out,
 * runtime_user_data gives rows the code the current layout looks up, using the syllables found in
 * its index. Usage counts and user entries are shared between layouts in this way, while candidate
 * order is kept per layout under a prefix with the scheme's name. The last test runs the full path
 * through a store on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_index.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/store.hpp"

using namespace vl_pinyin_learning;
using namespace vl_user_data;

namespace {

using fake_index::FakeIndex;

// Single-character rows of each layout's own index: the same syllables
// under the layout's keys.
const FakeIndex kNaturalIndex{{{"vs", "中"}, {"go", "国"}, {"xw", "夏"}, {"xm", "先"}, {"n", "嗯"},
                               {"xi", "西"}, {"aj", "安"}, {"ni", "你"}}};
const FakeIndex kFlypyIndex{{{"vs", "中"}, {"go", "国"}, {"ni", "你"}}};

// The mapper learns from the index which syllable each code stands for, so runtime_code can cut a
// code only into syllables that have a row there. The natural index has no row for hao, which one
// case below relies on.
PinyinLearningMapper natural() { return PinyinLearningMapper::for_table("morla-double-natural.vlx", kNaturalIndex); }
PinyinLearningMapper flypy() { return PinyinLearningMapper::for_table("morla-double-flypy.vlx", kFlypyIndex); }
// This table is no double-pinyin layout: codes stay as they are even though the index passed in
// holds key codes.
PinyinLearningMapper full() { return PinyinLearningMapper::for_table("morla-full-pinyin.vlx", kNaturalIndex); }

// Builds a per-layout order code, the prefix followed by for example natural/vsgo. The slash is
// part of the format: runtime_code leaves a prefixed code without it alone.
std::string order(std::string_view scheme, std::string_view code) {
  return std::string(kPinyinOrderPrefix) + std::string(scheme) + "/" + std::string(code);
}

std::filesystem::path scratch_directory(const std::string& name) {
  return vl_base::testing::scratch_dir("pinyin-learning", name);
}

}  // namespace

TEST(RuntimeCode, CutsCanonicalCodesIntoTheLayoutsKeys) {
  const auto mapper = natural();
  struct Case {
    std::string code;
    std::string_view word;
    std::string expected;
  };
  // A cut is used when its pieces cover the code and their number equals that of the Han
  // characters in the word; otherwise the code comes back unchanged. An order code loses its
  // prefix under its own layout, and a code of another layout keeps it.
  const Case cases[] = {
      {"zhongguo", "中国", "vsgo"},
      {"zhong", "中", "vs"},
      {"zhongguo", "中", "zhongguo"},    // one character needs one piece
      {"zhongguo", "中国X", "vsgo"},     // only Han characters count
      {"zhong", "zhong", "zhong"},       // no Han character
      {"zhōng", "中", "zhōng"},          // not ASCII
      {"xian", "西安", "xwn"},           // longest piece first: xia + n before xi + an
      {"xian", "先", "xm"},
      {"xian", "西安人", "xian"},        // three characters cannot come from four letters as known syllables
      {"zhongguo", "", "zhongguo"},
      {"", "中", ""},
      {"nihao", "你好", "nihao"},        // hao is no known syllable here
      {order("natural", "vsgo"), "中国", "vsgo"},
      {order("natural", ""), "中国", ""},
      {order("flypy", "vsgo"), "中国", order("flypy", "vsgo")},
      {std::string(kPinyinOrderPrefix) + "natural", "中", std::string(kPinyinOrderPrefix) + "natural"},
      {std::string(600, 'a'), "中", std::string(600, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(mapper.runtime_code(c.code, c.word), c.expected) << c.code << " " << c.word;

  EXPECT_EQ(flypy().runtime_code(order("natural", "vsgo"), "中国"), order("natural", "vsgo"));
  EXPECT_EQ(full().runtime_code(order("natural", "vsgo"), "中国"), order("natural", "vsgo"));
  EXPECT_EQ(full().runtime_code("zhongguo", "中国"), "zhongguo");
  // Without the map of for_table nothing is cut.
  EXPECT_EQ(PinyinLearningMapper::for_scheme("morla-double-natural.vlx").runtime_code("zhong", "中"), "zhong");
}

TEST(CanonicalOperations, StoreCanonicalCodesAndPerLayoutOrder) {
  const auto mapper = natural();
  // The kinds of operation are listed side by side because each carries a code that has to be
  // mapped. Words, counts and times pass unchanged, the reset marker included.
  const std::vector<UserDataOperation> queued = {
      SetCommonOverride{"VSgo", "中国", true},
      SetManualPromotion{"vsgo", "中国"},
      SuppressCandidate{"nihk", "你好"},
      AddUserEntry{"vsgo", "中国"},
      RemoveUserEntry{"vsgo", std::string(kResetPromotionMarker)},
      RecordCandidateUse{"vsgo", "中国", 1700000000},
      MergeCandidateFrequency{"vsgo", "中国", 3, 1700000001},
      SetCandidateOrder{"vsgo", "中国", 2},
  };
  // The order row keeps the typed keys vsgo under the layout's prefix instead of becoming pinyin,
  // so that reordering in one layout does not change another.
  const std::vector<UserDataOperation> stored = {
      SetCommonOverride{"vsguo", "中国", true},  // "VS" is outside the table: decoded by the rules, then lower-cased
      SetManualPromotion{"zhongguo", "中国"},
      SuppressCandidate{"nihao", "你好"},
      AddUserEntry{"zhongguo", "中国"},
      RemoveUserEntry{"zhongguo", std::string(kResetPromotionMarker)},
      RecordCandidateUse{"zhongguo", "中国", 1700000000},
      MergeCandidateFrequency{"zhongguo", "中国", 3, 1700000001},
      SetCandidateOrder{order("natural", "vsgo"), "中国", 2},
  };
  EXPECT_EQ(mapper.canonical_operations(queued), stored);

  // A full-pinyin mapper canonicalises order codes too, without a prefix.
  EXPECT_EQ(full().canonical_operations({SetCandidateOrder{"Ni'Hao", "你好", 1}}),
            (std::vector<UserDataOperation>{SetCandidateOrder{"nihao", "你好", 1}}));

  // Standard-index mode: codes are canonical already; only order changes.
  auto standard = natural();
  // Decoding is switched off in this mode: zhongguo is pinyin already, and reading it as key pairs
  // would spoil the code.
  standard.set_standard_index(true);
  EXPECT_EQ(standard.canonical_operations({RecordCandidateUse{"zhongguo", "中国", 5}, SetCandidateOrder{"zhongguo", "中国", 0}}),
            (std::vector<UserDataOperation>{RecordCandidateUse{"zhongguo", "中国", 5},
                                            SetCandidateOrder{order("natural", "zhongguo"), "中国", 0}}));
  // This entry point does not even lower-case the code, unlike the canonical_operations call above
  // that turns Ni'Hao into nihao.
  EXPECT_EQ(full().canonical_operations_from_standard_index({SetCandidateOrder{"Ni", "你", 0}}),
            (std::vector<UserDataOperation>{SetCandidateOrder{"Ni", "你", 0}}));
}

TEST(RuntimeUserData, ViewsAnswerLookupsByRuntimeCode) {
  UserData stored;
  stored.candidate_frequencies = {{"zhongguo", "中国", 4, 10}, {"xian", "先", 1, 11}};
  stored.candidate_orders = {{order("flypy", "vsgo"), "中国", 0},
                             {order("natural", "vsgo"), "中国", 1},
                             {order("natural", "zhongguo"), "中国", 2},
                             {"a", "啊", 0}};
  stored.user_entries = {{"zhongguo", "中国"}};
  stored.sort_rows();

  const UserData keys = natural().runtime_user_data(stored);
  ASSERT_NE(keys.candidate_frequency("vsgo", "中国"), nullptr);
  EXPECT_EQ(keys.candidate_frequency("vsgo", "中国")->count, 4u);
  EXPECT_NE(keys.candidate_frequency("xm", "先"), nullptr);
  EXPECT_TRUE(keys.has_user_entry("vsgo", "中国"));
  // Three order rows share the word 中国. The natural row for vsgo is found without its prefix,
  // while the flypy row with position 0 keeps its own and so cannot be taken for it.
  EXPECT_EQ(keys.candidate_order("vsgo", "中国"), 1u);
  EXPECT_EQ(keys.candidate_order("zhongguo", "中国"), 2u) << "kept under its canonical code, where keys never meet it";
  EXPECT_EQ(keys.candidate_order(order("flypy", "vsgo"), "中国"), 0u);

  auto standard_mapper = natural();
  standard_mapper.set_standard_index(true);
  const UserData standard = standard_mapper.runtime_user_data(stored);
  EXPECT_NE(standard.candidate_frequency("zhongguo", "中国"), nullptr);
  EXPECT_EQ(standard.candidate_frequency("vsgo", "中国"), nullptr);
  EXPECT_EQ(standard.candidate_order("zhongguo", "中国"), 2u);
  EXPECT_EQ(standard.candidate_order("vsgo", "中国"), 1u);
  EXPECT_EQ(standard.candidate_order("a", "啊"), 0u);
  // Taking prefixes off changes how the codes sort, so the rows of the view have to be in order of
  // code, position and word again.
  EXPECT_TRUE(std::is_sorted(standard.candidate_orders.begin(), standard.candidate_orders.end(),
                             [](const CandidateOrder& a, const CandidateOrder& b) {
                               return std::tie(a.code, a.position, a.word) < std::tie(b.code, b.position, b.word);
                             }));
  // A full-pinyin mapper leaves every row as stored.
  EXPECT_EQ(full().runtime_user_data_for_standard_index(stored), stored);
}

TEST(RuntimeUserData, RowsThatComeToShareAKeyAreBothKept) {
  UserData stored;
  // vs is already a key code and stays, while zhong is cut to vs, so two rows meet on one key.
  // Their counts, 7 and 1, are not added together.
  stored.candidate_frequencies = {{"vs", "中", 7, 2}, {"zhong", "中", 1, 1}};
  const UserData view = natural().runtime_user_data(stored);
  ASSERT_EQ(view.candidate_frequencies.size(), 2u);
  EXPECT_EQ(view.candidate_frequencies[0].code, "vs");
  EXPECT_EQ(view.candidate_frequencies[1].code, "vs");
  EXPECT_EQ(view.candidate_frequencies[0].count, 7u) << "stable: the first stored row stays first";
}

TEST(LearnedCodes, OneStoreServesEveryLayout) {
  const auto dir = scratch_directory("round-trip");
  const UserDataStore store(dir, "morla-pinyin");

  // A natural session searching its own index flushes a use and an order.
  const auto written = natural().canonical_operations(
      {RecordCandidateUse{"vsgo", "中国", 1700000000}, SetCandidateOrder{"vsgo", "中国", 0}});
  ASSERT_TRUE(store.persist_operations(written).has_value());
  // So does a natural session on the standard full-pinyin index.
  auto standard = natural();
  standard.set_standard_index(true);
  ASSERT_TRUE(store.persist_operations(standard.canonical_operations({SetCandidateOrder{"zhongguo", "中国", 3}}))
                  .has_value());

  const auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // The typed code vsgo was stored as zhongguo, a form that does not depend on the layout that
  // recorded the use.
  ASSERT_EQ(loaded->candidate_frequencies.size(), 1u);
  EXPECT_EQ(loaded->candidate_frequencies[0].code, "zhongguo");
  std::vector<std::string> order_codes;
  for (const auto& row : loaded->candidate_orders) order_codes.push_back(row.code);
  // Both order rows belong to natural but hold different codes, so the session on its own keys and
  // the one on the standard index do not overwrite each other.
  EXPECT_EQ(order_codes, (std::vector<std::string>{order("natural", "vsgo"), order("natural", "zhongguo")}));

  // A flypy session sees the learned word under its own keys and none of
  // natural's order rows.
  const UserData view = flypy().runtime_user_data(*loaded);
  // flypy reaches the word by cutting zhongguo with the syllables of its own index. The count is 1
  // because one use was recorded.
  ASSERT_NE(view.candidate_frequency("vsgo", "中国"), nullptr);
  EXPECT_EQ(view.candidate_frequency("vsgo", "中国")->count, 1u);
  EXPECT_FALSE(view.candidate_order("vsgo", "中国").has_value());
  EXPECT_FALSE(view.candidate_order("zhongguo", "中国").has_value());
  // The natural session gets its order back under the code it typed.
  EXPECT_EQ(natural().runtime_user_data(*loaded).candidate_order("vsgo", "中国"), 0u);
  EXPECT_EQ(standard.runtime_user_data(*loaded).candidate_order("zhongguo", "中国"), 3u);
  std::filesystem::remove_all(dir);
}
