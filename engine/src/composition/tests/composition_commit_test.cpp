/*
 * Drives a Composition through short typing runs and checks what it shows, commits and stores.
 * Keys go in one by one; the open code becomes text when a candidate is locked or selected or a
 * sentence symbol closes it, and locked segments leave together with the last piece. Edits and
 * learning are read back from the session as queued operations, coiner state or a changed
 * candidate list. The tests share no composition, but inside one test the calls build on each
 * other, so their order matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "composition_fixture.hpp"

using namespace composition_fixture;
using vl_engine::composition::CommittedCandidate;
using vl_engine::composition::SegmentObservation;
using vl_engine::composition::SelectOrLockStatus;

namespace {

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";
const std::string kFullPinyin = "Morla全拼";

// The cast takes one byte per key, so `keys` must be ASCII. ASSERT_TRUE needs a void function and
// leaves only this helper: after a refused key the calling test still runs on.
void push(Composition& c, std::string_view keys) {
  for (char k : keys) ASSERT_TRUE(c.push_code(static_cast<char32_t>(k))) << k;
}

const std::pair<std::string_view, std::string_view> kParen{"（", "）"};

}  // namespace

TEST(CompositionLocking, LockedSegmentsCommitWithTheLastSelection) {
  Composition c = compose(kLetters, {{"ni", "你"}, {"hao", "好"}, {"hao", "号"}}, pinyin_config(), kFullPinyin);
  push(c, "nihao");
  // The 2 is the length of "ni", the part of the code the segment takes, so "hao" stays open.
  c.lock_candidate(Candidate{"你", CandidateSource::MainIndex}, "ni", 2, false);
  EXPECT_EQ(c.code(), "hao");
  // full_code joins the codes of the locked segments with the open one, while the preedit shows
  // the locked part as text.
  EXPECT_EQ(c.full_code(), "nihao");
  EXPECT_EQ(c.preedit_text(), "你hao");
  EXPECT_EQ(texts(c.candidate_page().candidates), (std::vector<std::string>{"好", "号"}));
  // Candidates are now looked up for "hao" alone, so number 2 is 号. The locked 你 goes in front of
  // it, giving 你号.
  const auto result = c.select_number_or_lock(2);
  ASSERT_EQ(result.status, SelectOrLockStatus::Committed);
  EXPECT_EQ(*result.committed, (CommittedCandidate{"你号", CandidateSource::MainIndex}));
  EXPECT_TRUE(c.is_empty());
  // Both pieces were learned under their own codes.
  EXPECT_NE(c.session().user_data().candidate_frequency("ni", "你"), nullptr);
  EXPECT_NE(c.session().user_data().candidate_frequency("hao", "号"), nullptr);
}

TEST(CompositionLocking, UnlockingPutsTheCodeBackInFront) {
  Composition c = compose(kLetters, {{"ni", "你"}}, pinyin_config(), kFullPinyin);
  push(c, "nihao");
  c.lock_candidate(Candidate{"你", CandidateSource::MainIndex}, "ni", 2, false);
  EXPECT_TRUE(c.unlock_previous_segment());
  EXPECT_EQ(c.code(), "nihao");
  EXPECT_TRUE(c.locked_segments().empty());
  // The only segment was already given back, so there is nothing left to unlock.
  EXPECT_FALSE(c.unlock_previous_segment());

  // A shape table has no sentence pieces to take back.
  Composition shape = compose("ab", {{"a", "工"}});
  push(shape, "a");
  EXPECT_EQ(shape.select_number_or_lock(1).status, SelectOrLockStatus::Committed);
  // The first selection emptied the code, so the same number now has nothing to pick.
  EXPECT_EQ(shape.select_number_or_lock(1).status, SelectOrLockStatus::Missing);
}

TEST(CompositionLocking, UnlockingClosesAnOpenAuxiliarySegment) {
  auto session = session_fixture::session(session_fixture::table(kLetters, {{"ni", "你"}}));
  session.set_query_code_adapter(session_fixture::adapter("morla-double-natural.vlx"));
  // The slash opens the auxiliary part: in "ni/m" the code is "ni" and m is held as an auxiliary
  // letter.
  session.set_pinyin_auxiliary(std::make_shared<const session_fixture::AnyAuxiliary>(), U'/');
  Composition c = compose(std::move(session), pinyin_config());
  push(c, "ni/m");
  c.lock_candidate(Candidate{"你", CandidateSource::MainIndex}, "ni", 2, false);
  ASSERT_EQ(c.locked_segments().size(), 1u);
  // The segment remembers the raw keys, not just the "ni" it was locked under; unlocking needs
  // them to rebuild the auxiliary part.
  EXPECT_EQ(c.locked_segments()[0].auxiliary_raw, "ni/m");
  EXPECT_FALSE(c.auxiliary());
  push(c, "hc");
  EXPECT_TRUE(c.unlock_previous_segment());
  // Without the apostrophe, h would be read as a second auxiliary letter.
  EXPECT_EQ(c.current_input(), "ni/m'hc");
  // The code leaves out slash, auxiliary letter and apostrophe: "ni" comes from the segment, "hc"
  // from the later keys.
  EXPECT_EQ(c.code(), "nihc");
  EXPECT_EQ(c.auxiliary()->codes, (std::vector<std::string>{"m"}));
}

TEST(CompositionSymbols, BufferedPairsWaitBehindTheCaret) {
  Composition c = compose("hsu", {{"shu", "书"}});
  // The pair names the closing symbol. 《 goes before the caret and 》 is held as the tail, so
  // letters typed next land between them.
  c.buffer_sentence_symbol("《", std::pair{std::string_view("《"), std::string_view("》")});
  push(c, "shu");
  EXPECT_EQ(c.preedit_text(), "《shu》");
  EXPECT_EQ(c.symbol_tail(), "》");
  // Typing the closing symbol steps over the waiting one.
  c.buffer_sentence_symbol("》", std::pair{std::string_view("《"), std::string_view("》")});
  // Stepping over also settles the open code: 书 replaces "shu", and 》 moves from the tail into the
  // text, so it is not doubled.
  EXPECT_EQ(c.symbol_tail(), "");
  EXPECT_EQ(c.preedit_text(), "《书》");
  const auto done = c.finalize_locked_text();
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, (CommittedCandidate{"《书》", CandidateSource::MainIndex}));
  EXPECT_TRUE(c.is_empty());
}

TEST(CompositionSymbols, BackspaceTakesTheWaitingClosingSymbolToo) {
  Composition c = compose("a", {});
  c.buffer_sentence_symbol("（", kParen);
  EXPECT_EQ(c.preedit_text(), "（）");
  // One backspace removes both halves, since the closing one was added without a key of its own.
  EXPECT_TRUE(c.backspace());
  EXPECT_EQ(c.preedit_text(), "");
  EXPECT_TRUE(c.is_empty());
  // A plain symbol is typed over when it waits.
  c.buffer_sentence_symbol("，", std::nullopt);
  EXPECT_EQ(c.finalize_sentence()->text, "，");
  EXPECT_FALSE(c.finalize_sentence());
}

TEST(CompositionSymbols, SentenceTailLocksRawTextWithoutCandidates) {
  Composition c = compose("abc", {{"ab", "工"}});
  push(c, "ac");
  // No row matches "ac", so there is no candidate to lock. The letters are kept as typed, marked
  // Synthetic, and the symbol becomes a segment of its own, which makes two.
  c.buffer_sentence_symbol("。", std::nullopt);
  ASSERT_EQ(c.locked_segments().size(), 2u);
  EXPECT_EQ(c.locked_segments()[0].text, "ac");
  EXPECT_EQ(c.locked_segments()[0].source, CandidateSource::Synthetic);
  EXPECT_EQ(c.commit_code_text(), "ac。");
  // A non-empty code keeps the sentence open.
  push(c, "b");
  EXPECT_FALSE(c.finalize_locked_text());
}

TEST(CompositionEdits, NumbersOffThePageChangeNothing) {
  std::vector<Row> rows;
  for (const char* w : {"一", "二", "三", "四", "五", "六"}) rows.push_back({"a", w});
  // Six rows are loaded, yet number 6 must fail below, so the test relies on the default page
  // showing fewer than six. Numbers count from 1, and a move to the same place is refused too.
  Composition c = compose("a", rows);
  push(c, "a");
  EXPECT_FALSE(c.reorder_candidate(2, 2));
  EXPECT_FALSE(c.reorder_candidate(1, 6));
  EXPECT_FALSE(c.reorder_candidate(0, 1));
  EXPECT_FALSE(c.select_number(0));
  EXPECT_FALSE(c.select_number(6));
  EXPECT_FALSE(c.delete_candidate(9));
  EXPECT_TRUE(c.session().pending_operations().empty());
  EXPECT_EQ(c.code(), "a");
}

TEST(CompositionEdits, ReorderStoresTheOrderOfTheCode) {
  Composition c = compose("a", {{"a", "一"}, {"a", "二"}, {"a", "三"}});
  push(c, "a");
  const auto moved = c.reorder_candidate(3, 1);
  ASSERT_TRUE(moved);
  // Positions are given from 1 but returned from 0: moving 3 to 1 answers 三 with index 0.
  EXPECT_EQ(*moved, (std::pair<std::string, std::size_t>{"三", 0}));
  EXPECT_EQ(texts(c.visible_candidates()), (std::vector<std::string>{"三", "一", "二"}));
}

TEST(CompositionEdits, DeletePromoteAndToggleGoThroughTheSession) {
  Composition c = compose("a", {{"a", "一"}, {"a", "二"}, {"a", "三"}});
  push(c, "a");
  EXPECT_EQ(c.delete_candidate(2), "二");
  // Each number refers to the list left by the edit before it: with 二 gone, promoting 2 means 三,
  // which toggling 1 then hits again.
  EXPECT_EQ(texts(c.visible_candidates()), (std::vector<std::string>{"一", "三"}));
  EXPECT_EQ(c.promote_candidate(2), (std::pair<std::string, bool>{"三", false}));
  EXPECT_EQ(texts(c.visible_candidates()), (std::vector<std::string>{"三", "一"}));
  EXPECT_EQ(c.toggle_candidate_common(1), (std::pair<std::string, std::uint8_t>{"三", 0}));
  // Not common any more: the default lookup set hides it.
  EXPECT_EQ(texts(c.visible_candidates()), (std::vector<std::string>{"一"}));
}

TEST(CompositionEdits, DateTimeCandidatesAreNeverEdited) {
  // The config supplies 今天 for the date, so "date" gets a candidate that stands in no table row.
  // The edits below aim at number 1 and must queue nothing.
  Composition c = compose("adet", {{"date", "日"}}, shape_config([](auto& r) { r.quick_datetime.date = {"今天"}; }));
  push(c, "date");
  EXPECT_FALSE(c.delete_candidate(1));
  EXPECT_FALSE(c.toggle_candidate_common(1));
  EXPECT_FALSE(c.promote_candidate(1));
  EXPECT_TRUE(c.session().pending_operations().empty());
}

TEST(CompositionPreedit, ShowsSegmentsThenInputThenSymbols) {
  Composition empty = compose("a", {});
  EXPECT_EQ(empty.preedit_text(), "");
  // The description selects a profile in which & is input but is not shown as such: the preedit
  // draws _ and the committed code text has a space.
  Composition smzm = compose("ab&", {}, shape_config(), "[velto-input-profile:smzm-v1]");
  push(smzm, "a&b");
  EXPECT_EQ(smzm.preedit_text(), "a_b");
  EXPECT_EQ(smzm.commit_code_text(), "a b");
}

TEST(ContinuousPinyinObservation, OnlyShortRunsOfSeveralSegmentsMakePhrases) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> segments;  // (text, code)
    bool offered;
  };
  const std::vector<Case> cases = {
      {{{"你", "ni"}, {"好", "hao"}}, true},
      {{{"你", "ni"}, {"好", "hao"}, {"吗", "ma"}}, true},
      {{{"你好吗", "nihaoma"}}, false},                                           // one segment
      {{{"你好", "nihao"}, {"吗", "ma"}, {"中国", "zhongguo"}}, false},           // five characters
      {{{"你", "ni"}, {"，", ""}, {"好", "hao"}}, false},                        // cut by a symbol
  };
  for (const Case& k : cases) {
    Composition c = compose(kLetters, {{"ni", "你"}, {"hao", "好"}, {"ma", "吗"}}, pinyin_config(), kFullPinyin);
    std::vector<SegmentObservation> observed;
    for (const auto& [text, code] : k.segments) observed.push_back({text, code, false});
    c.observe_continuous_pinyin_segment_slice(observed);
    // Lengths add up over the segments: 你, 好, 吗 make three characters and pass, while 你好, 吗, 中国
    // make five and do not. The segment with an empty code is the symbol that breaks the run.
    EXPECT_EQ(!c.session().coiner().phrase_map.empty(), k.offered) << k.segments.front().first;
    EXPECT_TRUE(c.session().coiner().recent.empty());  // the run always ends
  }
}

namespace {

std::vector<Candidate> named(std::initializer_list<const char*> words) {
  std::vector<Candidate> out;
  for (const char* w : words) out.push_back(Candidate{w, CandidateSource::MainIndex});
  return out;
}

std::string layout(const std::vector<Candidate>& list) {
  std::string out;
  for (const Candidate& c : list) out += c.text;
  return out;
}

// The pending user-data operations as "Kind code word" lines.
std::vector<std::string> queued(const Composition& c) {
  std::vector<std::string> out;
  for (const auto& op : c.session().pending_operations()) {
    out.push_back(std::string(vl_user_data::operation_kind_name(op.kind())) + " " + op.code() + " " + op.word());
  }
  return out;
}

// Compares the whole line of kind, code and word, so other queued operations neither satisfy nor
// disturb the check.
bool queued_kind(const Composition& c, std::string_view line) {
  const auto all = queued(c);
  return std::find(all.begin(), all.end(), line) != all.end();
}

// Characters 一 to 三 with full codes axxx to cxxx; committing 一 then 二
// one by one makes the provisional phrase 一二 under axbx.
Composition learning(vl_config::AutoPhraseMode mode, std::uint32_t save_after) {
  // With completion off, "axbx" does not bring up longer codes, which helps the tests expect a
  // single candidate. shape_config calls the lambda at once, so it may hold the parameters by
  // reference.
  return compose("abcx", {{"axxx", "一"}, {"bxxx", "二"}, {"cxxx", "三"}}, shape_config([&](auto& r) {
                   r.shape_completion_candidates = false;
                   r.auto_learn = mode;
                   r.auto_phrase_save_after = save_after;
                 }));
}

// Commits 一 and 二 as single characters and types the phrase's code.
void coin_and_type_phrase(Composition& c) {
  // The order of the commits sets the phrase: ax from 一 and bx from 二 give axbx. That code is left
  // typed but not committed, ready for the caller to select.
  push(c, "axxx");
  ASSERT_TRUE(c.select_number(1));
  push(c, "bxxx");
  ASSERT_TRUE(c.select_number(1));
  push(c, "axbx");
}

}  // namespace

TEST(PinyinPageAssembly, LaterPagesMixSingleCharactersAndWords) {
  // W = first-page words (upper case), R = more words, G = single characters.
  struct Case {
    std::size_t page_size;
    std::vector<Candidate> rest;
    std::vector<Candidate> singles;
    // Neighbouring literals merge into one string, so the pieces only mark the pages for the
    // reader. With page size 4, two places go to singles and two to words; x is the only word, so
    // single 2 fills the gap and gives "01x2".
    std::string expected;  // after the first page "AB"
  };
  const std::vector<Case> cases = {
      // Page 2: two singles, three words; then five singles; then the rest.
      {5, named({"x", "y", "z"}), named({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}),
       "AB" "01xyz" "23456" "789"},
      // Page size 2: one single, one word per page.
      {2, named({"x", "y"}), named({"0", "1", "2"}), "AB" "0x" "1y" "2"},
      // Page size 1: alternating, starting with a single; leftovers at the end.
      {1, named({"x"}), named({"0", "1", "2"}), "AB" "0x" "12"},
      {1, named({"x", "y", "z"}), named({"0"}), "AB" "0x" "yz"},
      // No rest words: the singles simply follow; no singles: the words do.
      {5, {}, named({"0", "1"}), "AB" "01"},
      {5, named({"x", "y"}), {}, "AB" "xy"},
      // Words run out: the page is filled with singles.
      {4, named({"x"}), named({"0", "1", "2", "3", "4", "5"}), "AB" "01x2" "345"},
  };
  for (const Case& k : cases) {
    std::vector<Candidate> words = named({"A", "B"});
    vl_engine::composition::append_pinyin_words_and_singles_by_page(words, std::vector<Candidate>(k.rest),
                                                                    std::vector<Candidate>(k.singles), k.page_size);
    EXPECT_EQ(layout(words), k.expected) << "page size " << k.page_size;
  }
}

TEST(CompositionLearning, ProvisionalPhraseSavedAfterEnoughSelections) {
  // Coining counts one use; the selection a second.
  for (const std::uint32_t save_after : {2u, 3u}) {
    Composition c = learning(vl_config::AutoPhraseMode::save_selected, save_after);
    coin_and_type_phrase(c);
    const auto visible = c.visible_candidates();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0], (Candidate{"一二", CandidateSource::ProvisionalPhrase}));
    // Committed with neither flag: still counted under save_selected.
    const auto done = c.commit_candidate(visible[0], false, false);
    EXPECT_EQ(done, (CommittedCandidate{"一二", CandidateSource::ProvisionalPhrase}));
    // Two uses reach a threshold of 2 but not of 3, so the entry is queued in the first round
    // only.
    EXPECT_EQ(queued_kind(c, "AddUserEntry axbx 一二"), save_after == 2) << save_after;
  }
}

TEST(CompositionLearning, PagedSelectionSavesOnlyPagedPhrases) {
  {
    // Both blocks use the same mode and threshold and differ just in the last argument of
    // commit_candidate, so the paged flag alone decides whether the phrase is saved.
    Composition c = learning(vl_config::AutoPhraseMode::paged_selection, 2);
    coin_and_type_phrase(c);
    const auto visible = c.visible_candidates();
    ASSERT_EQ(visible.size(), 1u);
    c.commit_candidate(visible[0], false, false);
    EXPECT_FALSE(queued_kind(c, "AddUserEntry axbx 一二"));
  }
  {
    Composition c = learning(vl_config::AutoPhraseMode::paged_selection, 2);
    coin_and_type_phrase(c);
    const auto visible = c.visible_candidates();
    ASSERT_EQ(visible.size(), 1u);
    c.commit_candidate(visible[0], false, true);  // chosen from a later page
    EXPECT_TRUE(queued_kind(c, "AddUserEntry axbx 一二"));
  }
}

TEST(CompositionLearning, PagedWordsOfTwoToFourCharactersBecomeUserEntries) {
  struct Case {
    std::string word;
    bool paged;
    vl_config::AutoPhraseMode mode;
    bool added;
  };
  using M = vl_config::AutoPhraseMode;
  const std::vector<Case> cases = {
      {"一二三", true, M::save_selected, true},
      {"一二三", false, M::save_selected, false},  // not paged
      {"一二三", true, M::disabled, false},
      {"一二三四五", true, M::save_selected, false},  // too long
      {"甲乙", true, M::paged_selection, false},      // a row of the table already
  };
  for (const Case& k : cases) {
    Composition c = compose("abc", {{"abc", "甲乙"}}, shape_config([&](auto& r) {
                              r.shape_completion_candidates = false;
                              r.auto_learn = k.mode;
                            }));
    push(c, "abc");
    // The candidate is made by hand and need not be on the page; the typed "abc" is still open and
    // becomes the code of the new entry.
    c.commit_candidate(Candidate{k.word, CandidateSource::Supplemental}, false, k.paged);
    EXPECT_EQ(queued_kind(c, "AddUserEntry abc " + k.word), k.added) << k.word << " paged " << k.paged;
  }
}
