// Phrase-arc walks that met the end of the input are continued from where
// the end cut them short when the input grows; whatever they continued, a
// start's arcs must be those a fresh walk of the longer input finds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../index/tests/index_fixture.hpp"
#include "../phrase_arc_walk.hpp"
#include "default_data.hpp"
#include "velto/engine/index/index.hpp"

using namespace vl_engine::index;
using vl_engine::search::AbbreviationInputPlan;
using vl_engine::search::PhraseArcWalk;
using vl_engine::search::WalkCut;

namespace {

// What a start keeps from the last walk it was walked or continued on.
struct Kept {
  bool walked = false;
  bool plan_walks = false;
  std::size_t size = 0;  // of the input it was walked on
  std::vector<std::uint8_t> mask;
  std::vector<AbbreviationPhraseArc> arcs;
  std::vector<WalkCut> cuts;
};

struct Counts {
  std::size_t continued = 0;
  std::size_t cuts = 0;
};

// Whether the plan's two walks find a start's arcs, as the search decides.
bool plan_walks(const AbbreviationInputPlan& plan, std::size_t size) {
  return plan.initials_with_partial_tail == 0 && plan.relaxed_initial_steps.size() == size + 1;
}

// Types `input` letter by letter. A start met first is walked afresh; on
// every later letter its cuts are continued when its walks were of the same
// kind and read the same mask, else it is walked afresh. After each letter
// every start's arcs must be the fresh walks' (`shortened`: one plain walk
// with shortened syllables, else the plan's walks). With `kept_walk`, that
// walk (kept from input to input, as a search workspace keeps its own)
// walks every letter, else a new one.
void type_and_compare(const Index& index, const std::string& input, bool shortened, Counts& counts,
                      PhraseArcWalk* kept_walk = nullptr) {
  std::vector<Kept> kept(input.size());
  std::vector<WalkCut> scratch;
  std::vector<AbbreviationPhraseArc> arc_scratch;
  for (std::size_t n = 1; n <= input.size(); ++n) {
    const std::string prefix = input.substr(0, n);
    const AbbreviationInputPlan plan = index.abbreviation->input_plan(prefix);
    const bool with_plan = !shortened && plan_walks(plan, n);
    PhraseArcWalk own_walk(index, *index.abbreviation, prefix);
    if (kept_walk != nullptr) kept_walk->reset(index, *index.abbreviation, prefix, nullptr);
    PhraseArcWalk& walk = kept_walk != nullptr ? *kept_walk : own_walk;
    for (std::size_t s = 0; s < n; ++s) {
      Kept& k = kept[s];
      const bool same_mask =
          !with_plan || (k.mask.size() >= k.size && plan.relaxed_initial_steps.size() >= k.size &&
                         std::equal(k.mask.begin(), k.mask.begin() + static_cast<std::ptrdiff_t>(k.size),
                                    plan.relaxed_initial_steps.begin()));
      if (k.walked && k.plan_walks == with_plan && same_mask) {
        ++counts.continued;
        counts.cuts += k.cuts.size();
        vl_engine::search::resume_arcs(walk, plan, k.arcs, k.cuts, scratch, arc_scratch);
      } else {
        k.arcs.clear();
        k.cuts.clear();
        if (with_plan) {
          vl_engine::search::collect_plan_arcs(walk, s, plan, k.arcs, &k.cuts);
        } else {
          walk.run(s, {.mask = {}, .direct_emission = true, .long_tails = true, .shortened = shortened}, k.arcs,
                   &k.cuts);
          vl_engine::search::sort_and_deduplicate_arcs(k.arcs);
        }
      }
      k.walked = true;
      k.plan_walks = with_plan;
      k.size = n;
      k.mask = with_plan ? plan.relaxed_initial_steps : std::vector<std::uint8_t>{};
      const auto fresh = shortened ? index.sentence_abbreviation_phrase_arcs(prefix, s, true)
                                   : index.sentence_abbreviation_phrase_arcs_for_plan(prefix, s, plan);
      ASSERT_EQ(k.arcs, fresh) << "start " << s << " of '" << prefix << "' typed as '" << input << "'";
    }
  }
}

Index phrase_index() {
  return index_fixture::owned(
      "abcdefghijklmnopqrstuvwxyz'",
      {{"zhong", "中", 9},        {"guo", "国", 9},        {"zi", "字", 9},       {"hua", "华", 9},
       {"xian", "先", 9},         {"xia", "下", 9},        {"sheng", "生", 9},    {"huo", "活", 9},
       {"dong", "动", 9},         {"zhongguo", "中国", 50}, {"zihua", "字画", 40}, {"zhonghua", "中华", 60},
       {"xiansheng", "先生", 30}, {"xianshenghuodong", "先生活动", 20}, {"ren", "人", 9},
       {"min", "民", 9},          {"gong", "共", 9},       {"he", "和", 9},
       {"zhonghuarenmingongheguo", "中华人民共和国", 70}},
      "Morla全拼");
}

}  // namespace

TEST(ContinuedPhraseWalks, EveryKindOfCutOnASmallTable) {
  // Each input stops walks at every kind of place as it grows: inside a
  // syllable (zhon|g), before the h of a two-letter initial (z|h), with a
  // long phrase too long for the input (z h r|m g h g), inside a tail's syllable
  // (huo|dong) and inside its shortened form (don).
  const auto index = phrase_index();
  ASSERT_TRUE(index.abbreviation);
  struct Case {
    std::string input;
    bool shortened;
  };
  const Case cases[] = {{"zhongguo", false},           {"zhhzg", false},          {"xshd", false},
                        {"xianshenghuodong", false},   {"xiashenghuodon", true},  {"xianshenghuodon", true},
                        {"xiansheng'zhonghua", false}, {"zhzhongxshdzh", false}, {"zhrmghg", false},
                        {"zhonghuarmgonghg", false}};
  Counts counts;
  for (const Case& c : cases) type_and_compare(index, c.input, c.shortened, counts);
  EXPECT_GT(counts.continued, 50u);
  EXPECT_GT(counts.cuts, 50u);
}

TEST(ContinuedPhraseWalks, RealSentencesOnTheDefaultData) {
  // Typed sentences, and the same with initials standing for whole phrases
  // between them, so that the plan's masks and walks change as they grow.
  const auto& index = default_data::pinyin_index();
  ASSERT_TRUE(index.abbreviation);
  std::ifstream in(std::filesystem::path(VELTO_SOURCE_DIR) / "mobile-core/tests/data/typed_sentences.txt");
  std::vector<std::string> sentences;
  for (std::string line; std::getline(in, line) && sentences.size() < 12;) sentences.push_back(line);
  ASSERT_EQ(sentences.size(), 12u);
  const std::string initials[] = {"bjdx", "zgrm", "wmyq", "dzh", "jtqx", "sh"};
  Counts counts;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    type_and_compare(index, sentences[i], false, counts);
    type_and_compare(index, initials[i % std::size(initials)] + sentences[i].substr(0, 12), false, counts);
  }
  type_and_compare(index, sentences[0] + sentences[1], true, counts);
  EXPECT_GT(counts.continued, 1000u);
  EXPECT_GT(counts.cuts, 1000u);
}

TEST(ContinuedPhraseWalks, RememberedEmissionsOverIndexesInTurn) {
  // One walk that remembers what each sequence of held tokens emitted walks
  // real sentences (its table and the ring of rows behind it fill and come
  // round many times), then the small table, whose syllable numbers and
  // phrases differ for the same letters, then the default data again: every
  // start's arcs must still be a fresh walk's.
  const auto& index = default_data::pinyin_index();
  const auto small = phrase_index();
  ASSERT_TRUE(index.abbreviation);
  ASSERT_TRUE(small.abbreviation);
  std::ifstream in(std::filesystem::path(VELTO_SOURCE_DIR) / "mobile-core/tests/data/typed_sentences.txt");
  std::vector<std::string> sentences;
  for (std::string line; std::getline(in, line) && sentences.size() < 30;) sentences.push_back(line);
  ASSERT_EQ(sentences.size(), 30u);
  PhraseArcWalk walk;
  walk.remember_emissions();
  Counts counts;
  for (const std::string& sentence : sentences) type_and_compare(index, sentence, false, counts, &walk);
  const auto filled = walk.emission_counts();
  EXPECT_GT(filled.found, 1000u);
  EXPECT_GT(filled.rows_kept, 2 * 8192u);
  for (const std::string input : {"zhzhongxshdzh", "zhrmghg", "zhonghuarmgonghg", "xshd"}) {
    type_and_compare(small, input, false, counts, &walk);
  }
  for (const std::string input : {"zhrmghg", "bjdxzgrmzhonghuarenmingongheguo", "xshd"}) {
    type_and_compare(index, input, false, counts, &walk);
  }
  EXPECT_GT(walk.emission_counts().found, filled.found);
}

TEST(ContinuedPhraseWalks, NewArcsMergeAsAFreshSortWouldLeaveThem) {
  // Kept arcs (sorted, one per end and row) and the new ones a continued
  // walk appends, in walk order: the merge must leave what sorting and
  // deduplicating them all together leaves.
  using Arcs = std::vector<AbbreviationPhraseArc>;
  struct Case {
    const char* name;
    Arcs kept;
    Arcs found;
  };
  const Case cases[] = {
      {"nothing new", {{3, 1, 1}, {4, 2, 1}}, {}},
      {"nothing kept", {}, {{5, 2, 1}, {4, 9, 2}, {5, 2, 1}}},
      {"all after", {{3, 1, 1}, {4, 2, 1}}, {{6, 1, 2}, {5, 7, 1}}},
      {"same end, later row", {{3, 1, 1}, {4, 2, 1}}, {{4, 3, 1}, {5, 1, 1}}},
      {"between", {{2, 5, 1}, {4, 2, 1}, {6, 1, 1}}, {{5, 8, 1}, {3, 3, 2}, {7, 1, 1}}},
      {"before all", {{4, 2, 1}, {5, 3, 1}}, {{1, 9, 1}, {2, 9, 1}}},
      {"last kept again, more initials", {{3, 1, 1}, {4, 2, 1}}, {{4, 2, 3}, {5, 1, 1}}},
      {"last kept again, fewer initials", {{3, 1, 1}, {4, 2, 2}}, {{5, 1, 1}, {4, 2, 1}}},
      {"earlier kept again", {{3, 1, 2}, {4, 2, 1}, {5, 5, 1}}, {{3, 1, 1}, {4, 2, 4}, {6, 6, 6}}},
      {"found twice", {{3, 1, 1}}, {{2, 4, 3}, {2, 4, 1}, {2, 4, 2}}},
      {"the same arc", {{3, 1, 1}, {4, 2, 1}}, {{3, 1, 1}}},
  };
  Arcs scratch;
  for (const Case& c : cases) {
    Arcs expected = c.kept;
    expected.insert(expected.end(), c.found.begin(), c.found.end());
    vl_engine::search::sort_and_deduplicate_arcs(expected);
    Arcs got = c.kept;
    got.insert(got.end(), c.found.begin(), c.found.end());
    vl_engine::search::merge_new_arcs(got, c.kept.size(), scratch);
    EXPECT_EQ(got, expected) << c.name;
  }
}
