// The ordering passes on hand-made lists.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../rerank_window.hpp"
#include "session_fixture.hpp"
#include "test_support/reranker_bundle.hpp"
#include "velto/engine/neural_reranker.hpp"
#include "velto/engine/timing_probe.hpp"

namespace {

using namespace session_fixture;

// The list is taken by value, so a caller can rank the same list again under other settings. Uses
// must be filed under k to count.
std::vector<Candidate> ordered(const Session& s, std::vector<Candidate> list) {
  s.apply_persistent_frequency("k", list);
  return list;
}

// Two recorded uses lift a word, one does not. Lifted words go by count, then by the later last
// use, and the rest follow in list order: thrice has 3, also-twice and twice have 2 each with last
// uses 200 and 100, and once with its single use stays behind never.
TEST(FrequencyOrder, ThresholdTwo) {
  // Rows of the codes beside "k" in byte order must not count for it.
  const auto data = user_data(join({uses("k", "once", 1, 500), uses("k", "twice", 2, 100), uses("k", "thrice", 3, 50),
                                    uses("k", "also-twice", 2, 200), uses("kk", "never", 9, 900),
                                    uses("j", "once", 9, 900), uses("K", "once", 9, 900)}));
  const Session s = session(table("k", {}), data);
  EXPECT_EQ(texts(ordered(s, main_candidates({"never", "once", "twice", "thrice", "also-twice"}))),
            (std::vector<std::string>{"thrice", "also-twice", "twice", "never", "once"}));
  // Learned under another code, a word does not move.
  std::vector<Candidate> other = main_candidates({"never", "thrice"});
  s.apply_persistent_frequency("x", other);
  EXPECT_EQ(texts(other), (std::vector<std::string>{"never", "thrice"}));
}

// With phrase frequency alone, one-character texts hold their slots and longer words are ranked
// among the slots they already fill. Here a and d stay at 0 and 2, while ef with 5 uses and bc
// with none share slots 1 and 3, so ef takes 1.
TEST(FrequencyOrder, PhraseFrequencyMovesOnlyWords) {
  const auto data = user_data(uses("k", "ef", 5));
  Session s = session(table("k", {}), data);
  s.set_persistent_frequency(false);
  s.set_phrase_frequency(true);
  const auto list = main_candidates({"a", "bc", "d", "ef"});
  // Letters stand in for characters here: a one-byte text is one character.
  EXPECT_EQ(texts(ordered(s, list)), (std::vector<std::string>{"a", "ef", "d", "bc"}));
  // Phrase frequency is still on at this point, so this shows that persistent frequency takes
  // precedence: ef now passes the single character a as well.
  s.set_persistent_frequency(true);
  EXPECT_EQ(texts(ordered(s, list)), (std::vector<std::string>{"ef", "a", "bc", "d"}));
  s.set_persistent_frequency(false);
  s.set_phrase_frequency(false);
  EXPECT_EQ(texts(ordered(s, list)), (std::vector<std::string>{"a", "bc", "d", "ef"}));
}

// Forty entries matter because common library sorts handle short lists in a way that happens to
// keep equal elements in order, which would hide an unstable sort.
TEST(FrequencyOrder, ALongListSortsStably) {
  std::vector<vl_user_data::UserDataOperation> operations;
  std::vector<Candidate> list;
  for (int i = 0; i < 40; ++i) {
    const std::string word = "w" + std::to_string(i);
    list.push_back(Candidate{word, CandidateSource::MainIndex});
    if (i % 3 == 0) {
      // Multiples of 3 get 2 or 3 uses by parity: w0 gets 2, w3 gets 3, w6 gets 2. The last use is
      // 7 throughout, so within a count nothing but the list order can decide.
      const auto more = uses("k", word, 2 + i % 2, 7);
      operations.insert(operations.end(), more.begin(), more.end());
    }
  }
  const Session s = session(table("k", {}), user_data(operations));
  const auto result = texts(ordered(s, list));
  // Count 3 (odd multiples of 3) first, then count 2, then the rest, each
  // group in list order.
  std::vector<std::string> expected;
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < 40; ++i) {
      const int group = i % 3 != 0 ? 2 : (i % 2 == 1 ? 0 : 1);
      if (group == pass) expected.push_back("w" + std::to_string(i));
    }
  }
  EXPECT_EQ(result, expected);
}

TEST(Promotion, WordToTheFront) {
  auto list = main_candidates({"a", "b", "c", "b"});
  Session::apply_promotion(list, "b");
  EXPECT_EQ(texts(list), (std::vector<std::string>{"b", "a", "c", "b"}));
  Session::apply_promotion(list, "z");
  Session::apply_promotion(list, std::nullopt);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"b", "a", "c", "b"}));
}

// Supplemental words are gathered in their own order behind a number of the other words. The
// standard pinyin supplemental source does not count as supplemental here, so p stays between a
// and b.
TEST(SupplementalPostposition, SupplementalWordsAfterThePostposedPosition) {
  Session s = session(table("k", {}));
  s.set_supplemental_postposition(true);
  const std::vector<Candidate> list{{"s1", CandidateSource::Supplemental}, {"a", CandidateSource::MainIndex},
                                    {"p", CandidateSource::StandardPinyinSupplemental},
                                    {"s2", CandidateSource::Supplemental}, {"b", CandidateSource::UserEntry},
                                    {"c", CandidateSource::MainIndex}};
  auto moved = list;
  s.apply_supplemental_postposition(moved);
  EXPECT_EQ(moved, list) << "no supplemental lexicon: nothing moves";

  s.set_supplemental_indexes({table("k", {})});
  s.apply_supplemental_postposition(moved);
  EXPECT_EQ(texts(moved), (std::vector<std::string>{"a", "p", "b", "c", "s1", "s2"}));

  s.set_postpose_position(1);
  // Position 1 is counted from zero among the words that stay: a is 0 and p is 1, so s1 and s2
  // come in right after p. The list is restored first because the earlier call already rearranged
  // it.
  moved = list;
  s.apply_supplemental_postposition(moved);
  EXPECT_EQ(texts(moved), (std::vector<std::string>{"a", "p", "s1", "s2", "b", "c"}));

  auto only = main_candidates({"x", "y"}, CandidateSource::Supplemental);
  s.apply_supplemental_postposition(only);
  EXPECT_EQ(texts(only), (std::vector<std::string>{"x", "y"}));
}

TEST(ExplicitOrder, StoredPositions) {
  struct Case {
    std::vector<vl_user_data::UserDataOperation> positions;
    std::vector<std::string> expected;
  };
  using Order = vl_user_data::SetCandidateOrder;
  // In the first row b takes slot 0 and c the next free one, 1, and the words without a position
  // fill the gaps in list order. In the third b takes 3 and c, finding nothing from 3 on, falls
  // back to 0. The large position does not fit a signed 32-bit integer, so handling it as one
  // could put a at the front. A word missing from the list, such as z, takes no slot.
  const Case cases[] = {
      {{Order{"k", "c", 0}, Order{"k", "b", 0}}, {"b", "c", "a", "d"}},  // equal positions: smaller text first
      {{Order{"k", "a", 4000000000u}}, {"b", "c", "d", "a"}},             // past the end: last
      {{Order{"k", "b", 3}, Order{"k", "c", 3}}, {"c", "a", "d", "b"}},   // no free slot from 3 on: the first free one
      {{Order{"k", "d", 1}, Order{"x", "a", 3}}, {"a", "d", "b", "c"}},   // other codes do not count
      {{Order{"k", "z", 0}}, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    const Session s = session(table("k", {}), user_data(c.positions));
    auto list = main_candidates({"a", "b", "c", "d"});
    s.apply_explicit_order("k", list);
    EXPECT_EQ(texts(list), c.expected);
  }
}

// The answer is a list of indexes into the offered words and fills the slots those words came
// from. For m1, m2 and m3 in slots 0, 1 and 3 the answer 2, 1, 0 gives m3, m2 and m1, and u stays
// in slot 2.
TEST(NeuralRerank, OnlyMainIndexCandidatesInTheWindow) {
  auto list = std::vector<Candidate>{{"m1", CandidateSource::MainIndex},
                                     {"m2", CandidateSource::MainIndex},
                                     {"u", CandidateSource::UserEntry},
                                     {"m3", CandidateSource::MainIndex}};
  std::vector<std::string> offered;
  auto reverse = [&](std::span<const std::string_view> words) -> std::optional<std::vector<std::size_t>> {
    offered.assign(words.begin(), words.end());
    std::vector<std::size_t> order(words.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
    return order;
  };
  EXPECT_TRUE(vl_engine::session::rerank_leading_main_candidates(list, 6, reverse));
  EXPECT_EQ(offered, (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(texts(list), (std::vector<std::string>{"m3", "m2", "u", "m1"}));

  // The reranker's limit narrows the window; one main word is not offered.
  EXPECT_TRUE(vl_engine::session::rerank_leading_main_candidates(list, 2, reverse));
  EXPECT_EQ(texts(list), (std::vector<std::string>{"m2", "m3", "u", "m1"}));
  auto single = std::vector<Candidate>{{"m", CandidateSource::MainIndex}, {"u", CandidateSource::UserEntry}};
  offered.clear();
  EXPECT_FALSE(vl_engine::session::rerank_leading_main_candidates(single, 6, reverse));
  EXPECT_TRUE(offered.empty());

  // Past six candidates nothing is offered; no answer or a broken one changes nothing.
  auto long_list = main_candidates({"a", "b", "c", "d", "e", "f", "g"});
  EXPECT_TRUE(vl_engine::session::rerank_leading_main_candidates(long_list, 100, reverse));
  EXPECT_EQ(texts(long_list), (std::vector<std::string>{"f", "e", "d", "c", "b", "a", "g"}));
  auto none = [](std::span<const std::string_view>) -> std::optional<std::vector<std::size_t>> { return std::nullopt; };
  // Repeated indexes are no permutation: applying 0, 0 would show a twice and lose b.
  auto repeated = [](std::span<const std::string_view>) -> std::optional<std::vector<std::size_t>> {
    return std::vector<std::size_t>{0, 0};
  };
  auto pair = main_candidates({"a", "b"});
  EXPECT_FALSE(vl_engine::session::rerank_leading_main_candidates(pair, 6, none));
  EXPECT_FALSE(vl_engine::session::rerank_leading_main_candidates(pair, 6, repeated));
  EXPECT_EQ(texts(pair), (std::vector<std::string>{"a", "b"}));

  // Without a reranker the session's pass leaves the list alone.
  const Session s = session(table("k", {}));
  auto kept = main_candidates({"b", "a"});
  s.apply_neural_rerank("k", kept);
  EXPECT_EQ(texts(kept), (std::vector<std::string>{"b", "a"}));
}

// A label without an entry counts as zero, so a test can take a baseline before the first event
// and then compare differences.
std::uint64_t probe_count(std::string_view label) {
  for (const auto& e : vl_engine::probe::entries()) {
    if (e.label == label) return e.count;
  }
  return 0;
}

// The favoured character lifts 你好, the one main candidate that contains it, over 你. The other main
// candidates follow in their old order.
TEST(NeuralRerank, ABundleFavouringOneWordMovesItAheadOfTheMainCandidates) {
  using vl_engine::neural_reranker::NeuralReranker;
  namespace label = vl_engine::probe::label;
  auto load = [](float gate) {
    auto model = NeuralReranker::from_bytes(
        vl_engine::test_support::write_bundle(vl_engine::test_support::favouring_bundle(U'好', gate)));
    // Thrown because a fatal gtest assertion needs a function returning void, and this one returns
    // the model.
    if (!model) throw std::runtime_error(model.error().message);
    return *model;
  };
  // 号 appears twice with different sources, so the text alone cannot tell whether the user entry
  // kept slot 1; the source check below does.
  auto list = [] {
    return std::vector<Candidate>{{"你", CandidateSource::MainIndex},
                                  {"号", CandidateSource::UserEntry},
                                  {"号", CandidateSource::MainIndex},
                                  {"你好", CandidateSource::MainIndex}};
  };

  Session s = session(table("k", {}));
  auto unchanged = list();
  s.apply_neural_rerank("nihao", unchanged);
  EXPECT_EQ(texts(unchanged), (std::vector<std::string>{"你", "号", "号", "你好"})) << "no bundle";

  s.set_neural_reranker(load(0.0f));
  vl_engine::probe::ENABLED = true;
  const std::uint64_t calls = probe_count(label::rerank_calls);
  const std::uint64_t words = probe_count(label::rerank_candidates);
  const std::uint64_t changed = probe_count(label::rerank_changed_first);
  auto favoured = list();
  s.apply_neural_rerank("nihao", favoured);
  vl_engine::probe::ENABLED = false;
  // The main-index slots 0, 2 and 3 take 你好, 你 and 号; the user entry stays.
  EXPECT_EQ(texts(favoured), (std::vector<std::string>{"你好", "号", "你", "号"}));
  EXPECT_EQ(favoured[1].source, CandidateSource::UserEntry);
  EXPECT_EQ(probe_count(label::rerank_calls), calls + 1);
  EXPECT_EQ(probe_count(label::rerank_candidates), words + 3);
  EXPECT_EQ(probe_count(label::rerank_changed_first), changed + 1);
  EXPECT_GT(probe_count(label::rerank_inference), 0u);

  // A gate above the margin keeps the order.
  s.set_neural_reranker(load(100.0f));
  auto gated = list();
  s.apply_neural_rerank("nihao", gated);
  EXPECT_EQ(texts(gated), (std::vector<std::string>{"你", "号", "号", "你好"}));
}

// Length is counted in characters, not bytes: 你 takes three bytes in UTF-8 and is still single.
// Both groups keep their list order, 你 before 好 and 你们 before 好的.
TEST(StaticOrder, SingleCharactersFirst) {
  auto list = main_candidates({"你们", "你", "好的", "好"});
  Session::apply_shape_static_order(vl_config::ShapeSortOrder::frequency, list);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"你们", "你", "好的", "好"}));
  Session::apply_shape_static_order(vl_config::ShapeSortOrder::single_first, list);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"你", "好", "你们", "好的"}));
}

}  // namespace
