// The pinyin candidate list over a small full-pinyin table, and what a
// chosen pinyin candidate consumes and teaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "composition_fixture.hpp"

using namespace composition_fixture;
using vl_engine::composition::CommittedCandidate;
using vl_engine::composition::SelectOrLockStatus;

namespace {

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

// Each row is a code, a text and a weight. The weights decide the order of homophones: 吗 at 100
// lists before 妈 at 90, and the selection test depends on that when it picks number 2.
Composition full_pinyin(const std::function<void(vl_config::RuntimeConfig&)>& edit = {}) {
  return compose(kLetters,
                 {{"ni", "你", 1000},
                  {"hao", "好", 1000},
                  {"nihao", "你好", 5000},
                  {"ma", "吗", 100},
                  {"ma", "妈", 90},
                  {"me", "么", 80},
                  {"zhong", "中", 9},
                  {"zhi", "之", 8},
                  {"guo", "国", 9},
                  {"zhongguo", "中国", 50}},
                 pinyin_config(edit), "Morla全拼");
}

// An ASSERT macro returns from the function it stands in, so this helper has to be void, and a
// refused key stops the pushing without stopping the calling test.
void push(Composition& c, std::string_view keys) {
  for (char k : keys) ASSERT_TRUE(c.push_code(static_cast<char32_t>(k))) << k;
}

// A missing text gives the list's size rather than a failure. Callers lean on that: `.at()` then
// throws, and a number made by adding one falls past the end of the page.
std::size_t position_of(const std::vector<Candidate>& list, std::string_view text) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].text == text) return i;
  }
  return list.size();
}

// (text, consumed bytes) of each visible candidate.
std::vector<std::pair<std::string, std::size_t>> consumed(const Composition& c) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const Candidate& cand : c.visible_candidates()) {
    // The consumed length is worked out from the size of the candidate's own lookup code, so the
    // code has to be fetched first. Entries keep the order of the visible list, so a position
    // found there also indexes this result.
    const std::string code = c.candidate_lookup_code_with_exact_words(cand, nullptr);
    out.emplace_back(cand.text, c.candidate_consumed_input_len(cand, code.size()));
  }
  return out;
}

}  // namespace

TEST(PinyinCandidates, SentencesWordsAndConsumablePrefixes) {
  Composition c = full_pinyin();
  push(c, "nihaoma");
  const auto list = c.visible_candidates();
  // Whole sentences consume everything; a prefix word only its syllables.
  const auto eaten = consumed(c);
  // The syllables ni, hao and ma take 2 + 3 + 2 bytes: the sentence eats all 7, 你好 the first 5 and
  // 你 the first 2.
  EXPECT_EQ(eaten.at(position_of(list, "你好吗")).second, 7u);
  EXPECT_EQ(eaten.at(position_of(list, "你好")).second, 5u);
  EXPECT_EQ(eaten.at(position_of(list, "你")).second, 2u);
  EXPECT_LT(position_of(list, "你好吗"), position_of(list, "你好"));
  // The code of a chosen sentence is its path's code.
  EXPECT_EQ(c.candidate_lookup_code_with_exact_words(list.at(position_of(list, "你好")), nullptr), "nihao");

  // An exact candidate consumes the whole code, even over two syllables.
  c.cancel();
  push(c, "nihao");
  EXPECT_EQ(consumed(c).front(), (std::pair<std::string, std::size_t>{"你好", 5}));
}

TEST(PinyinCandidates, InitialsAloneGiveNoSentences) {
  // The input zh begins both zhong and zhi. Whichever way the setting stands, it must count as one
  // initial and never be split into z and h to build a longer text.
  for (bool abbreviations : {false, true}) {
    Composition c = full_pinyin([&](auto& r) { r.lexicon_abbreviations = abbreviations; });
    push(c, "zh");
    for (const Candidate& cand : c.visible_candidates()) {
      EXPECT_EQ(vl_base::scalar_count(cand.text), 1u) << cand.text;
    }
  }
  // Two initials spell a sentence only with abbreviations on; then the
  // sentence comes first.
  Composition off = full_pinyin([](auto& r) { r.lexicon_abbreviations = false; });
  push(off, "zg");
  EXPECT_TRUE(off.visible_candidates().empty());
  // No edit is passed, so this half relies on pinyin_config leaving abbreviations on.
  Composition on = full_pinyin();
  push(on, "zg");
  const auto list = on.visible_candidates();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().text, "中国");
  // The lookup code is the full spelling from the table, not the two letters typed.
  EXPECT_EQ(on.candidate_lookup_code_with_exact_words(list.front(), nullptr), "zhongguo");
}

TEST(PinyinSelection, LockTheFrontThenCommitBothTexts) {
  Composition c = full_pinyin();
  push(c, "nihaoma");
  const auto page = c.candidate_page();
  // Selection numbers start at 1 while positions start at 0. A text that is not on the page would
  // give size + 1, which the next assertion stops.
  const std::size_t number = position_of(page.candidates, "你好") + 1;
  ASSERT_LE(number, page.candidates.size());
  // 你好 covers only 5 of the 7 bytes, so the choice locks a segment and leaves ma to be chosen;
  // nothing is committed yet.
  const auto locked = c.select_number_or_lock(number);
  ASSERT_EQ(locked.status, SelectOrLockStatus::Locked);
  EXPECT_EQ(c.code(), "ma");
  EXPECT_EQ(c.full_code(), "nihaoma");
  EXPECT_EQ(c.preedit_text(), "你好ma");
  ASSERT_EQ(c.locked_segments().size(), 1u);
  EXPECT_EQ(c.locked_segments()[0].lookup_code, "nihao");
  EXPECT_EQ(texts(c.candidate_page().candidates), (std::vector<std::string>{"吗", "妈"}));

  // Number 2 is 妈 on the page just checked. It uses up the remaining code, so this call commits
  // the locked text and the new one joined together.
  const auto done = c.select_number_or_lock(2);
  ASSERT_EQ(done.status, SelectOrLockStatus::Committed);
  EXPECT_EQ(*done.committed, (CommittedCandidate{"你好妈", CandidateSource::MainIndex}));
  EXPECT_TRUE(c.is_empty());
  // Each segment is learned under its own code, so the user data has to be looked up by nihao and
  // ma, not by the whole nihaoma.
  EXPECT_NE(c.session().user_data().candidate_frequency("nihao", "你好"), nullptr);
  EXPECT_NE(c.session().user_data().candidate_frequency("ma", "妈"), nullptr);
  // Two segments of three characters were offered to the phrase maker.
  EXPECT_FALSE(c.session().coiner().phrase_map.empty());
}

TEST(PinyinSelection, UnlockingAndSentenceTails) {
  Composition c = full_pinyin();
  push(c, "nihaoma");
  ASSERT_TRUE(c.lock_candidate_for_editing(position_of(c.candidate_page().candidates, "你") + 1));
  EXPECT_EQ(c.code(), "haoma");
  EXPECT_TRUE(c.unlock_previous_segment());
  EXPECT_EQ(c.code(), "nihaoma");
  // A sentence symbol locks the rest through the first candidates.
  c.buffer_sentence_symbol("，", std::nullopt);
  // Had the unlock above left 你 behind, it would still be the first segment here; instead the
  // whole input was converted again as 你好吗.
  EXPECT_TRUE(c.code().empty());
  ASSERT_EQ(c.locked_segments().size(), 2u);
  EXPECT_EQ(c.locked_segments()[0].text, "你好吗");
  const auto done = c.finalize_locked_text();
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, (CommittedCandidate{"你好吗，", CandidateSource::MainIndex}));
}
