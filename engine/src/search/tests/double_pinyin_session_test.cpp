// Double-pinyin keys through an engine session on the default full-pinyin
// table, and what one layout learns seen by another through a real store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "velto/engine/search/query_code_adapter.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/user_data/store.hpp"

using vl_engine::session::Candidate;
using vl_engine::query::PinyinQueryPlan;
using vl_engine::query::QueryCodeAdapter;
using vl_engine::session::Session;
using vl_pinyin_learning::PinyinLearningMapper;

namespace {

// The mapped index is opened on the first call and kept by the static pointer, so the sessions
// here share one read-only table. Whatever differs between two of them comes from their mapper and
// user data.
std::shared_ptr<const vl_engine::index::Index> default_index() {
  static const auto index = [] {
    auto file = vl_index_cache::MappedIndex::open(VELTO_DEFAULT_PINYIN_VLX, std::nullopt, std::nullopt);
    return std::make_shared<const vl_engine::index::Index>(
        vl_engine::index::Index::from_mapped(std::move(file.value())).value());
  }();
  return index;
}

// A layout's mapper as a session on the standard full-pinyin index holds it.
std::shared_ptr<const PinyinLearningMapper> standard_mapper(std::string_view table) {
  auto mapper = PinyinLearningMapper::for_scheme(table);
  // Has to be set before the mapper is moved behind a pointer to const.
  mapper.set_standard_index(true);
  return std::make_shared<const PinyinLearningMapper>(std::move(mapper));
}

// The data must have come through the same mapper, since the adapter built from it turns typed
// keys into the codes that data is looked up by. The check is an EXPECT because ASSERT returns
// without a value and does not compile in a function with a result.
Session session_for(const std::shared_ptr<const PinyinLearningMapper>& mapper, vl_user_data::UserData data) {
  auto session = Session::load_with_index_and_user_data(default_index(), std::move(data));
  EXPECT_TRUE(session.has_value());
  session->set_query_code_adapter(std::make_shared<const QueryCodeAdapter>(mapper));
  return std::move(*session);
}

// What the composition does with typed keys: query the canonical code
// with the adapter's plan, then order by what was learned.
std::vector<Candidate> typed(const Session& session, std::string_view keys) {
  const auto& adapter = *session.query_code_adapter();
  // Plan and code must come from the same keys: uiyj gives the code shiyan, while the plan says
  // how those keys divide. The query gets the plan by address, so it has to live until the call
  // returns.
  const PinyinQueryPlan plan = adapter.query_plan(keys);
  const std::string code = adapter.query_code(keys);
  auto list = session.candidates_for_query_with_order_and_plan(code, keys, false,
                                                               vl_config::ShapeSortOrder::frequency, &plan);
  session.apply_persistent_frequency(code, list);
  // Runs after the frequency order, so that a place set by hand has the last word.
  session.apply_explicit_order(code, list);
  return list;
}

}  // namespace

TEST(DoublePinyinSession, NaturalKeysTypeNihao) {
  Session natural = session_for(standard_mapper("morla-double-natural.vlx"), {});
  const auto list = typed(natural, "nihk");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().text, "你好");
  // Four keys, two to a syllable: ni is spelled alike in both layouts, hao is hk here and hc in
  // flypy.
  EXPECT_EQ(natural.query_code_adapter()->query_syllable_count("nihk"), 2u);
  // The same word through flypy's keys.
  Session flypy = session_for(standard_mapper("morla-double-flypy.vlx"), {});
  EXPECT_EQ(typed(flypy, "nihc").front().text, "你好");
}

TEST(DoublePinyinSession, WhatOneLayoutLearnsAnotherKnows) {
  const char* base = std::getenv("VELTO_TEST_TMP");
  const auto dir = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
                   ("double-pinyin-session-" + std::to_string(::getpid()));
  // Entries left in a directory of the same process number would upset the checks below, which
  // expect exactly one frequency and one order.
  std::filesystem::remove_all(dir);
  const vl_user_data::UserDataStore store(dir, "morla-pinyin");

  const auto natural_mapper = standard_mapper("morla-double-natural.vlx");
  Session natural = session_for(natural_mapper, natural_mapper->runtime_user_data(*store.load()));
  // shi yan is "uiyj" in both layouts; ge ge is "gege".
  const std::string shiyan = natural.query_code_adapter()->query_code("uiyj");
  ASSERT_EQ(shiyan, "shiyan");
  const auto used = typed(natural, "uiyj");
  ASSERT_GE(used.size(), 2u);
  // The second candidate, because the first would lead the list without any learning and prove
  // nothing.
  const Candidate learned = used[1];
  ASSERT_TRUE(natural.record_candidate_use(shiyan, learned).has_value());
  ASSERT_TRUE(natural.record_candidate_use(shiyan, learned).has_value());
  EXPECT_EQ(typed(natural, "uiyj").front().text, learned.text);
  const auto ordered = typed(natural, "gege");
  ASSERT_GE(ordered.size(), 2u);
  // Position 0 is the front. The list in ordered was taken before this call and keeps the
  // unlearned order, which the flypy check below compares against.
  ASSERT_TRUE(natural.set_candidate_order("gege", ordered[1], 0));
  EXPECT_EQ(typed(natural, "gege").front().text, ordered[1].text);

  // The mapper rewrites the session's operations into the form layouts share. Both uses end up in
  // one frequency entry under the full pinyin, while the manual order gets a code naming its
  // layout, which is why only natural finds it again.
  ASSERT_TRUE(store.persist_operations(natural_mapper->canonical_operations(natural.take_pending_operations())));
  const auto stored = store.load();
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->candidate_frequencies.size(), 1u);
  EXPECT_EQ(stored->candidate_frequencies[0].code, "shiyan");
  ASSERT_EQ(stored->candidate_orders.size(), 1u);
  EXPECT_EQ(stored->candidate_orders[0].code, "@velto-pinyin-order-v1/natural/gege");

  // flypy gets the learned use, not natural's manual order.
  const auto flypy_mapper = standard_mapper("morla-double-flypy.vlx");
  Session flypy = session_for(flypy_mapper, flypy_mapper->runtime_user_data(*stored));
  EXPECT_EQ(typed(flypy, "uiyj").front().text, learned.text);
  EXPECT_EQ(typed(flypy, "gege").front().text, ordered[0].text);
  // natural, opened again, has both.
  Session again = session_for(natural_mapper, natural_mapper->runtime_user_data(*stored));
  EXPECT_EQ(typed(again, "uiyj").front().text, learned.text);
  EXPECT_EQ(typed(again, "gege").front().text, ordered[1].text);
  std::filesystem::remove_all(dir);
}
