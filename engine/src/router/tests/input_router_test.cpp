// The input router driven by scripted keys over small tables: each script
// is a table of key presses and releases with the outcome each gives and
// the preedit afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "../../composition/tests/composition_fixture.hpp"
#include "velto/engine/router/input_router.hpp"

using namespace vl_engine::router;
using composition_fixture::pinyin_config;
using composition_fixture::shape_config;
using index_fixture::Row;
namespace o = vl_engine::router::outcome;

namespace {

constexpr Key kSpace = key_of(SpecialKey::Space);
constexpr Key kEnter = key_of(SpecialKey::Enter);
constexpr Key kEsc = key_of(SpecialKey::Escape);
constexpr Key kDel = key_of(SpecialKey::Delete);
constexpr Key kLShift = key_of(SpecialKey::LShift);
constexpr Key kPageDown = key_of(SpecialKey::PageDown);
constexpr Key kBackspace = key_of(SpecialKey::Backspace);
constexpr Key kLeft = key_of(SpecialKey::Left);
constexpr Key kLCtrl = key_of(SpecialKey::LCtrl);
// Dictionary candidates carry the main index as their source; continuations taken from the
// association list are expected as synthetic.
constexpr auto kMain = vl_engine::session::CandidateSource::MainIndex;
constexpr auto kSynthetic = vl_engine::session::CandidateSource::Synthetic;

// Each row is code, text and weight. The weights under "a" fall from 100 to 70, which fixes the
// order 工, 式, 戈, 匚 that the digit tests rely on. "abcd" is the one code that continues "ab", and
// no code starts with q, w or z; several tests need those letters to lead nowhere, so new rows
// must keep clear of them.
const std::vector<Row> kShapeRows = {
    {"a", "工", 100}, {"a", "式", 90}, {"a", "戈", 80}, {"a", "匚", 70},
    {"abcd", "四码", 50}, {"e", "一", 100}, {"ni", "你", 100},
};

// Builds a router without a pinyin table. A failed build throws, because the ASSERT macros need a
// function returning void; GoogleTest reports the exception as a failure of the calling test.
InputRouter make_router(const std::vector<Row>& rows, vl_config::RuntimeConfig config) {
  auto session = session_fixture::session(session_fixture::table("abcdefghijklmnopqrstuvwxyz", rows));
  auto router = InputRouter::with_runtime_config_and_pinyin_config(std::move(session), std::nullopt,
                                                                    std::move(config), std::nullopt);
  if (!router) throw std::runtime_error(router.error().message());
  return std::move(*router);
}

// One scripted key, the outcome it must give and the preedit that must be left after it.
struct Step {
  enum Kind { Press, Release } kind = Press;
  KeyEvent event;
  RouteOutcome expected;
  std::string preedit;
};

// Leaving out the preedit is still a check: the step then expects an empty one. Steps that leave a
// code standing must name it.
Step press(Key key, RouteOutcome expected, std::string preedit = "") {
  return Step{Step::Press, KeyEvent{key}, std::move(expected), std::move(preedit)};
}
Step press(KeyEvent event, RouteOutcome expected, std::string preedit = "") {
  return Step{Step::Press, event, std::move(expected), std::move(preedit)};
}
// Modifier flags are absent here because run() hands release_key() the key alone.
Step release(Key key, RouteOutcome expected, std::string preedit = "") {
  return Step{Step::Release, KeyEvent{key}, std::move(expected), std::move(preedit)};
}

// Makes a failed comparison readable. The variant index comes first, since some outcomes hold no
// text at all; the requires tests then add the text, or the candidate with its symbol, for those
// alternatives that have such members.
std::string describe(const RouteOutcome& outcome) {
  return std::visit(
      [&](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        std::string out = "outcome #" + std::to_string(outcome.index());
        if constexpr (requires { o.text; }) out += " \"" + o.text + "\"";
        if constexpr (requires { o.candidate; }) out += " \"" + o.candidate + "\" + \"" + o.symbol + "\"";
        (void)sizeof(T);
        return out;
      },
      outcome);
}

// Plays the steps in order on the router it is given and does not reset it, so a second script on
// the same router starts from the state the first one left. A mismatch does not stop the script;
// later failures may merely follow from the first, which is the one to look at.
void run(InputRouter& router, const char* name, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const RouteOutcome got = s.kind == Step::Press ? router.route(s.event) : router.release_key(s.event.key);
    EXPECT_EQ(got, s.expected) << name << " step " << i << ": got " << describe(got) << ", expected "
                               << describe(s.expected);
    EXPECT_EQ(router.preedit_text(), s.preedit) << name << " step " << i;
  }
}

// A Shift press is consumed without a decision; the release makes it. With no key in between it is
// a tap and toggles English, but after Shift+A the release is passed on and the mode stays. The
// script goes on with a tap that turns English off, and the final "a" proves it by composing
// again.
TEST(InputRouter, ShiftTapTogglesEnglishButShiftAsModifierDoesNot) {
  auto router = make_router(kShapeRows, shape_config());
  run(router, "tap",
      {press(KeyEvent{kLShift, false, true}, o::Consumed{}), release(kLShift, o::EnglishModeChanged{true}),
       press(U'a', o::NotHandled{}),  // English: the application types
       press(KeyEvent{kLShift, false, true}, o::Consumed{}),
       press(KeyEvent{U'A', false, true}, o::NotHandled{}),  // Shift used as a modifier
       release(kLShift, o::NotHandled{}), press(KeyEvent{kLShift, false, true}, o::Consumed{}),
       release(kLShift, o::EnglishModeChanged{false}), press(U'a', o::Consumed{}, "a")});
  EXPECT_FALSE(router.english_mode());
}

// While Delete is down, a digit deletes instead of selecting. Deleting the third candidate 戈 moves
// 匚 up from fourth to third, so the same digit 3 commits 匚 once Delete has been released. The code
// "a" stays in the preedit throughout, and a repeated Delete press must not end the held state.
TEST(InputRouter, HeldDeleteKeyWithADigitDeletesThatCandidate) {
  auto router = make_router(kShapeRows, shape_config());
  run(router, "held",
      {press(U'a', o::Consumed{}, "a"), press(kDel, o::Consumed{}, "a"),
       press(kDel, o::Consumed{}, "a"),  // the held key repeats
       press(U'3', o::CandidateDeleted{"戈"}, "a"), press(kDel, o::Consumed{}, "a"),
       release(kDel, o::Consumed{}, "a"),
       press(U'3', o::CommitCandidate{"匚", vl_engine::session::CandidateSource::MainIndex})});
}

TEST(InputRouter, DeletionOfferWaitsForEnterOrEsc) {
  auto router = make_router(kShapeRows, shape_config());
  const KeyEvent ctrl_minus{U'-', true, false};
  // Esc answers the offer before it touches the composition: "e" is still there afterwards, and
  // the next Enter commits it as a code.
  run(router, "offer",
      {press(U'a', o::Consumed{}, "a"), press(kSpace, o::CommitCandidate{"工", vl_engine::session::CandidateSource::MainIndex}),
       press(ctrl_minus, o::DeletionOffered{"工", o::DeletionOffered::kCandidate}),
       press(U'e', o::Consumed{}, "e"),  // other keys type while the offer waits
       press(kEsc, o::DeletionDismissed{}, "e"), press(kEnter, o::CommitCode{"e"})});
  // Runs on the same router and relies on the dismissed offer having deleted nothing, so that 工 is
  // still first. After the confirmation, Space on "a" gives 式, the next by weight.
  run(router, "confirm",
      {press(U'a', o::Consumed{}, "a"), press(kSpace, o::CommitCandidate{"工", vl_engine::session::CandidateSource::MainIndex}),
       press(ctrl_minus, o::DeletionOffered{"工", o::DeletionOffered::kCandidate}),
       press(kEnter, o::CandidateSuppressed{"工"}), press(U'a', o::Consumed{}, "a"),
       press(kSpace, o::CommitCandidate{"式", vl_engine::session::CandidateSource::MainIndex})});
}

TEST(InputRouter, CharacterCommits) {
  {
    // The letter U+0041 is committed at once as U+FF21, its full-width form.
    auto router = make_router(kShapeRows, shape_config([](auto& c) { c.symbols_full_width = true; }));
    run(router, "full width", {press(U'A', o::CommitDirect{"Ａ"})});
  }
  {
    auto router = make_router(kShapeRows, shape_config());
    // A full stop right after a digit stays ASCII, as in a decimal number. The exception holds for
    // one key: the second full stop has no digit before it and becomes "。".
    run(router, "digit then full stop", {press(U'1', o::CommitDirect{"1"}), press(U'.', o::CommitDirect{"."}),
                                         press(U'.', o::CommitSymbol{"。"})});
  }
  {
    auto router = make_router(kShapeRows, shape_config([](auto& c) { c.first_candidate_commit_code_length = 5; }));
    // The limit is 5 and "abcd" has four letters, so nothing happens until "e" arrives. That key
    // commits the first candidate of "abcd" and starts the next code with itself, which is why the
    // step leaves "e" and not an empty preedit.
    run(router, "fifth letter",
        {press(U'a', o::Consumed{}, "a"), press(U'b', o::Consumed{}, "ab"), press(U'c', o::Consumed{}, "abc"),
         press(U'd', o::Consumed{}, "abcd"),
         press(U'e', o::CommitCandidate{"四码", vl_engine::session::CandidateSource::MainIndex}, "e")});
  }
  {
    auto router = make_router(kShapeRows, shape_config());
    // Number 0 has nothing to commit when no code has been typed.
    EXPECT_EQ(router.select_candidate(0), RouteOutcome{o::NotHandled{}});
  }
  {
    // No code starts with "q": at the clear length the code is thrown away.
    auto router = make_router(kShapeRows, shape_config([](auto& c) { c.clear_code_length = 2; }));
    // "qq" reaches the clear length of 2 and is dropped, leaving an empty preedit. "ab" is just as
    // long but still leads to "abcd", so it stays.
    run(router, "clear length", {press(U'q', o::Consumed{}, "q"), press(U'q', o::Consumed{}),
                                 press(U'a', o::Consumed{}, "a"), press(U'b', o::Consumed{}, "ab")});
  }
}

TEST(InputRouter, PunctuationPairsAndSentenceSymbols) {
  {
    // With smart symbols off a quote is not paired; the two presses alternate between the opening
    // and the closing form.
    auto router = make_router(kShapeRows, shape_config([](auto& c) { c.symbols_smart = false; }));
    run(router, "quotes", {press(U'"', o::CommitSymbol{"“"}), press(U'"', o::CommitSymbol{"”"})});
  }
  {
    auto router = make_router(kShapeRows, shape_config());
    // Both halves are committed by one key. The first Enter steps over the closing half and uses
    // up the pair, so the second Enter goes to the application.
    run(router, "pair", {press(U'(', o::CommitPair{"（）", 1}), press(kEnter, o::StepOverPair{1}),
                         press(kEnter, o::NotHandled{})});
  }
  {
    auto router = make_router(kShapeRows, shape_config([](auto& c) { c.punctuation_commit = true; }));
    // The comma commits the first candidate and its own Chinese form in a single outcome, so the
    // application receives both together.
    run(router, "topping", {press(U'a', o::Consumed{}, "a"),
                            press(U',', o::CommitPunctuation{"工", vl_engine::session::CandidateSource::MainIndex, "，"})});
  }
  {
    auto router = make_router(kShapeRows, shape_config());
    // Without punctuation commit the symbol joins the sentence behind the
    // first candidate, and nothing is committed until Enter.
    run(router, "buffered", {press(U'a', o::Consumed{}, "a"), press(U',', o::Consumed{}, "工，"),
                             press(kEnter, o::CommitCandidate{"工，", vl_engine::session::CandidateSource::MainIndex})});
  }
}

TEST(InputRouter, QuickSymbols) {
  auto config = shape_config([](auto& c) { c.quick_symbols.enabled = true; });
  auto router = make_router(kShapeRows, config);
  // The dictionary is left at its default, where "a" must have one symbol and no longer code after
  // it; that is what lets the letter commit without a selection key.
  run(router, "letter", {press(U';', o::Consumed{}, ";"), press(U'a', o::CommitSymbol{"！"})});
  // The trigger typed twice commits its own Chinese symbol. Starting again from ";" also shows
  // that the previous commit closed the quick symbol entry.
  run(router, "twice", {press(U';', o::Consumed{}, ";"), press(U';', o::CommitSymbol{"；"})});
}

// Committing 你 opens a list of the twelve phrases that start with it, and the digit 0 means
// something different at each page size.
TEST(InputRouter, AssociationsPageAndDigitZero) {
  std::vector<Row> rows = {{"ni", "你", 100}};
  const char* tails[] = {"们", "好", "的", "说", "看", "想", "要", "在", "是", "去", "来", "会"};
  // The codes run from "nixa" to "nixl" and the weights from 90 down to 79. The falling weights
  // keep the list in the order of tails, which the last check needs when it expects tails[9].
  for (int i = 0; i < 12; ++i) rows.push_back(Row{"nix" + std::string(1, static_cast<char>('a' + i)), std::string("你") + tails[i], static_cast<std::uint32_t>(90 - i)});
  auto router = make_router(rows, shape_config([](auto& c) { c.phrase_association = true; }));
  run(router, "commit", {press(U'n', o::Consumed{}, "n"), press(U'i', o::Consumed{}, "ni"),
                         press(kSpace, o::CommitCandidate{"你", vl_engine::session::CandidateSource::MainIndex})});
  ASSERT_TRUE(router.associations_shown());
  EXPECT_EQ(router.candidate_page().total, 12u);
  // Two pages forward from the first reach the third, which holds the remaining 12 - 10 = 2 items.
  // Paging leaves the preedit empty, as the list is not a composition.
  run(router, "paging", {press(kPageDown, o::Consumed{}), press(kPageDown, o::Consumed{})});
  const auto page = router.candidate_page();
  EXPECT_EQ(page.page_number, 3u);
  EXPECT_EQ(page.candidates.size(), 2u);
  // At page size 5, 0 drops the list and is routed as usual.
  run(router, "zero", {press(U'0', o::CommitDirect{"0"})});
  EXPECT_FALSE(router.associations_shown());

  // At page size 10, 0 selects the tenth item.
  auto ten = make_router(rows, shape_config([](auto& c) {
    c.phrase_association = true;
    c.page_size = 10;
  }));
  // The item commits just the continuation 去, not 你去, because 你 has already reached the
  // application.
  run(ten, "page size 10",
      {press(U'n', o::Consumed{}, "n"), press(U'i', o::Consumed{}, "ni"), press(kSpace, o::CommitCandidate{"你", kMain}),
       press(U'0', o::CommitCandidate{tails[9], kSynthetic})});
}

// Adds a small pinyin table to the shape table. Both hold 你 under "ni", while "hao" exists in the
// pinyin table alone, so a test can tell which of the two answered.
InputRouter make_router_with_pinyin(vl_config::RuntimeConfig config) {
  auto main = session_fixture::session(session_fixture::table("abcdefghijklmnopqrstuvwxyz", kShapeRows));
  auto pinyin = session_fixture::session(
      session_fixture::table("abcdefghijklmnopqrstuvwxyz", {{"ni", "你", 100}, {"hao", "好", 100}}));
  auto router = InputRouter::with_runtime_config_and_pinyin_config(std::move(main), std::move(pinyin),
                                                                    std::move(config), pinyin_config());
  if (!router) throw std::runtime_error(router.error().message());
  return std::move(*router);
}

TEST(InputRouter, TemporaryPinyinReturnsAfterTheConfiguredCommits) {
  const auto pinyin_commit = RouteOutcome{o::CommitCandidate{"你", vl_engine::session::CandidateSource::MainIndex}};
  {
    auto router = make_router_with_pinyin(shape_config([](auto& c) {
      c.pinyin_switch_auto_return = true;
      c.pinyin_switch_auto_return_after = 1;
    }));
    // The backquote enters the temporary mode. With a limit of 1, the first commit brings the
    // router back to Normal without a further key.
    run(router, "auto return", {press(U'`', o::ModeChanged{RouterMode::TemporaryPinyin}),
                                press(U'n', o::Consumed{}, "n"), press(U'i', o::Consumed{}, "ni")});
    EXPECT_EQ(router.route(KeyEvent{kSpace}), pinyin_commit);
    EXPECT_EQ(router.mode(), RouterMode::Normal);
  }
  {
    auto router = make_router_with_pinyin(shape_config([](auto& c) { c.pinyin_switch_auto_return = false; }));
    // Without automatic return the commit leaves the mode as it is, and Esc is needed to leave.
    // Esc does so here in one press because the commit has emptied the composition.
    run(router, "stays", {press(U'`', o::ModeChanged{RouterMode::TemporaryPinyin}), press(U'n', o::Consumed{}, "n"),
                          press(U'i', o::Consumed{}, "ni")});
    EXPECT_EQ(router.route(KeyEvent{kSpace}), pinyin_commit);
    EXPECT_EQ(router.mode(), RouterMode::TemporaryPinyin);
    EXPECT_EQ(router.route(KeyEvent{kEsc}), RouteOutcome{o::ModeChanged{RouterMode::Normal}});
  }
  {
    // Counted commits: the second returns.
    auto router = make_router_with_pinyin(shape_config([](auto& c) {
      c.pinyin_switch_auto_return = true;
      c.pinyin_switch_auto_return_after = 2;
    }));
    // After the first commit the mode must still be pinyin: "hao" is not in the shape table, so 好
    // could not come from there. The second commit reaches the limit of 2.
    run(router, "second commit returns",
        {press(U'`', o::ModeChanged{RouterMode::TemporaryPinyin}), press(U'n', o::Consumed{}, "n"),
         press(U'i', o::Consumed{}, "ni"), press(kSpace, pinyin_commit), press(U'h', o::Consumed{}, "h"),
         press(U'a', o::Consumed{}, "ha"), press(U'o', o::Consumed{}, "hao"),
         press(kSpace, o::CommitCandidate{"好", vl_engine::session::CandidateSource::MainIndex})});
    EXPECT_EQ(router.mode(), RouterMode::Normal);
  }
}

// Suppression has to hit the table that the word came from. The automatic return has put the
// router back into Normal before Ctrl+- is pressed, so the current mode cannot tell which table
// that was.
TEST(InputRouter, WordDeletionOfATemporaryPinyinCommitSuppressesItInThePinyinTable) {
  // Both tables hold 你 under "ni"; the word was chosen in temporary pinyin.
  auto router = make_router_with_pinyin(shape_config([](auto& c) {
    c.pinyin_switch_auto_return = true;
    c.pinyin_switch_auto_return_after = 1;
  }));
  run(router, "offer and confirm",
      {press(U'`', o::ModeChanged{RouterMode::TemporaryPinyin}), press(U'n', o::Consumed{}, "n"),
       press(U'i', o::Consumed{}, "ni"), press(kSpace, o::CommitCandidate{"你", kMain}),
       press(KeyEvent{U'-', true, false}, o::DeletionOffered{"你", o::DeletionOffered::kCandidate}),
       press(kEnter, o::CandidateSuppressed{"你"})});
  run(router, "the shape table keeps it", {press(U'n', o::Consumed{}, "n"), press(U'i', o::Consumed{}, "ni")});
  ASSERT_FALSE(router.candidate_page().candidates.empty());
  EXPECT_EQ(router.candidate_page().candidates.front().text, "你");
  // Esc first clears the "ni" left by the previous script; the backquote then switches modes with
  // no code standing.
  run(router, "gone from pinyin", {press(kEsc, o::Consumed{}), press(U'`', o::ModeChanged{RouterMode::TemporaryPinyin}),
                                   press(U'n', o::Consumed{}, "n"), press(U'i', o::Consumed{}, "ni")});
  // An empty page passes as well, since 你 is the sole entry that this pinyin table has for "ni".
  for (const auto& candidate : router.candidate_page().candidates) EXPECT_NE(candidate.text, "你");
}

// Here the main table itself is a pinyin one, built with the pinyin configuration and no second
// session. Number 0 is refused while nothing is typed; with "ni" typed it commits the letters and
// empties the composition.
TEST(InputRouter, SelectZeroCommitsAPinyinCodeAsTyped) {
  auto session = session_fixture::session(
      session_fixture::table("abcdefghijklmnopqrstuvwxyz", {{"ni", "你", 100}}, "Morla全拼"));
  auto built = InputRouter::with_runtime_config_and_pinyin_config(std::move(session), std::nullopt, pinyin_config(),
                                                                   std::nullopt);
  ASSERT_TRUE(built);
  InputRouter& router = *built;
  EXPECT_EQ(router.select_candidate(0), RouteOutcome{o::NotHandled{}});
  router.route(KeyEvent{U'n'});
  router.route(KeyEvent{U'i'});
  const RouteOutcome got = router.select_candidate(0);
  // The type is asserted before std::get, which would throw on another outcome and hide the
  // description of what was returned.
  ASSERT_TRUE(std::holds_alternative<o::CommitCode>(got)) << describe(got);
  EXPECT_EQ(std::get<o::CommitCode>(got).text, "ni");
  EXPECT_TRUE(router.composition().is_empty());
}

// Covers the length limit of a quick symbol code from both sides: a code that just fits, and a
// letter too many.
TEST(InputRouter, QuickSymbolCodeStopsGrowingButStillLooksUp) {
  auto config = shape_config([](auto& c) {
    c.quick_symbols.enabled = true;
    // Each line holds a code, a tab and a symbol; repeating a code adds another symbol to it. The
    // 15-letter code has two symbols and a longer code after it, so it must not commit by itself
    // on the way to 16 letters.
    c.quick_symbols.dictionary = "aaaaaaaaaaaaaaaa\t★\naaaaaaaaaaaaaaa\t☆\naaaaaaaaaaaaaaa\t◇\n";
  });
  auto router = make_router(kShapeRows, config);
  std::vector<Step> steps = {press(U';', o::Consumed{}, ";")};
  std::string code;
  for (int i = 0; i < 15; ++i) {
    code += 'a';
    steps.push_back(press(U'a', o::Consumed{}, ";" + code));
  }
  // The 16th letter makes a unique code: committed at once.
  steps.push_back(press(U'a', o::CommitSymbol{"★"}));
  run(router, "sixteen", steps);
  // With the 16-letter code already typed, a 17th is not appended, and the
  // check for a unique code runs again.
  auto two = shape_config([](auto& c) {
    c.quick_symbols.enabled = true;
    // Two symbols share the 16-letter code, so it is never unique and the entry stays open for the
    // extra letter.
    c.quick_symbols.dictionary = "aaaaaaaaaaaaaaaa\t★\naaaaaaaaaaaaaaaa\t☆\n";
  });
  auto router2 = make_router(kShapeRows, two);
  std::vector<Step> steps2 = {press(U';', o::Consumed{}, ";")};
  // The expected preedit grows to 16 letters and then stands still: for i = 16 the minimum of 17
  // and 16 is 16. The 17th press is nevertheless consumed.
  for (int i = 0; i < 17; ++i) steps2.push_back(press(U'a', o::Consumed{}, ";" + std::string(std::min(i + 1, 16), 'a')));
  // The lookup still works after the dropped letter, so the digit 2 picks the second symbol in
  // dictionary order.
  steps2.push_back(press(U'2', o::CommitSymbol{"☆"}));
  run(router2, "seventeen", steps2);
}

TEST(InputRouter, TemporaryEnglish) {
  auto router = make_router(kShapeRows, shape_config([](auto& c) { c.key_bindings.switch_key = "Tab"; }));
  const Key tab = key_of(SpecialKey::Tab);
  // Space is part of the text in this mode and does not select; Enter commits what was typed. The
  // next script can enter the mode with Tab again, so the commit has ended it.
  run(router, "commit",
      {press(tab, o::ModeChanged{RouterMode::TemporaryEnglish}), press(U'h', o::Consumed{}, "h"),
       press(kSpace, o::Consumed{}, "h "), press(U'i', o::Consumed{}, "h i"), press(kEnter, o::CommitEnglish{"h i"})});
  // With no text typed, Enter commits nothing and just returns to Normal.
  run(router, "empty enter", {press(tab, o::ModeChanged{RouterMode::TemporaryEnglish}),
                              press(kEnter, o::ModeChanged{RouterMode::Normal})});
  // Esc drops the typed "x". The "e" that follows goes into an ordinary composition, not into
  // English text.
  run(router, "escape", {press(tab, o::ModeChanged{RouterMode::TemporaryEnglish}), press(U'x', o::Consumed{}, "x"),
                         press(kEsc, o::ModeChanged{RouterMode::Normal}), press(U'e', o::Consumed{}, "e")});
  // Resetting the input context drops typed English text, and says so
  // (a fresh router: nothing else was committed in this context).
  auto quiet = make_router(kShapeRows, shape_config([](auto& c) { c.key_bindings.switch_key = "Tab"; }));
  run(quiet, "abandoned", {press(tab, o::ModeChanged{RouterMode::TemporaryEnglish}), press(U'x', o::Consumed{}, "x")});
  // The first call reports true because it discards "x"; the second finds nothing left to drop and
  // reports false.
  EXPECT_TRUE(quiet.abandon_context_state());
  EXPECT_EQ(quiet.preedit_text(), "");
  EXPECT_EQ(quiet.mode(), RouterMode::Normal);
  EXPECT_FALSE(quiet.abandon_context_state());
}

TEST(InputRouter, AutomaticEnglishAfterAPrefix) {
  // Codes made only of letters that lead nowhere are not viable.
  auto router = make_router(kShapeRows, shape_config([](auto& c) { c.auto_english_prefixes = {"www"}; }));
  // The third "w" completes the prefix and commits all three letters as English. From then on keys
  // such as "." pass to the application, until Enter brings the router back to Normal.
  run(router, "prefix", {press(U'w', o::Consumed{}, "w"), press(U'w', o::Consumed{}, "ww"),
                         press(U'w', o::CommitEnglish{"www"}), press(U'.', o::NotHandled{}),
                         press(kEnter, o::ModeChanged{RouterMode::Normal})});
  EXPECT_EQ(router.mode(), RouterMode::Normal);
  // While the typed code can still lead to a candidate it does not start:
  // "ab" extends to "abcd".
  auto viable = make_router(kShapeRows, shape_config([](auto& c) { c.auto_english_prefixes = {"ab"}; }));
  // The prefix is complete at "ab", yet the composition goes on to "abc", so a configured prefix
  // cannot cut off a code that is in the table.
  run(viable, "viable", {press(U'a', o::Consumed{}, "a"), press(U'b', o::Consumed{}, "ab"),
                         press(U'c', o::Consumed{}, "abc")});
}

TEST(InputRouter, TextRetractionOfferWaitsForEnterOrEsc) {
  auto router = make_router(kShapeRows, shape_config());
  const KeyEvent ctrl_backspace{kBackspace, true, false};
  const RouteOutcome commit_gong = o::CommitCandidate{"工", kMain};
  const RouteOutcome offered = o::DeletionOffered{"工", o::DeletionOffered::kText};
  // The offer outlives the "e" typed after it. Enter then answers the offer and not the
  // composition: 工 is retracted while "e" stays, and the following Esc clears that code.
  run(router, "confirm",
      {press(U'a', o::Consumed{}, "a"), press(kSpace, commit_gong),
       press(kLCtrl, o::NotHandled{}),  // holding Ctrl changes no text
       press(ctrl_backspace, offered), press(U'e', o::Consumed{}, "e"),
       press(kEnter, o::RetractText{"工"}, "e"),  // the composition stays
       press(kEsc, o::Consumed{})});
  // Esc uses up the offer. The Enter after it finds neither an offer nor a code and passes to the
  // application.
  run(router, "dismiss",
      {press(U'a', o::Consumed{}, "a"), press(kSpace, commit_gong), press(ctrl_backspace, offered),
       press(kEsc, o::DeletionDismissed{}), press(kEnter, o::NotHandled{})});
  // The retraction removes text before the caret, so it is only offered and
  // only taken while the commit is still the last text the application got.
  run(router, "key passed on first",
      {press(U'a', o::Consumed{}, "a"), press(kSpace, commit_gong), press(kLeft, o::NotHandled{}),
       press(ctrl_backspace, o::NotHandled{})});
  // Committing 一 puts new text after 工 and cancels the waiting offer. Enter is then an ordinary
  // key, and no deletion text is left pending.
  run(router, "other text follows the offer",
      {press(U'a', o::Consumed{}, "a"), press(kSpace, commit_gong), press(ctrl_backspace, offered),
       press(U'e', o::Consumed{}, "e"), press(kSpace, o::CommitCandidate{"一", kMain}), press(kEnter, o::NotHandled{})});
  EXPECT_FALSE(router.pending_deletion_text());
  // Losing the old offer does not block a new one: the offer is now for 一, the latest commit.
  run(router, "the new commit is offered",
      {press(U'e', o::Consumed{}, "e"), press(kSpace, o::CommitCandidate{"一", kMain}),
       press(ctrl_backspace, o::DeletionOffered{"一", o::DeletionOffered::kText}), press(kEnter, o::RetractText{"一"})});
}

// Characters 一 and 二 with full codes axxx and bxxx: committing them one
// after the other saves the automatic phrase 一二 at once.
const std::vector<Row> kLearningRows = {{"axxx", "一", 100}, {"bxxx", "二", 100}, {"bxcx", "二三", 90}};

// A phrase is saved after a single use, so one pass over the keys is enough to learn it.
// Completion candidates are off, which keeps longer codes out of the candidates while a code is
// still being typed.
vl_config::RuntimeConfig learning_config(bool associations) {
  return shape_config([&](auto& c) {
    c.shape_completion_candidates = false;
    c.auto_learn = vl_config::AutoPhraseMode::save_selected;
    c.auto_phrase_save_after = 1;
    c.phrase_association = associations;
  });
}

// Types each full code and commits it with Space. No other key may come between the two
// characters, as they have to be adjacent commits for the phrase 一二 to be learned.
std::vector<Step> commit_one_then_two() {
  return {press(U'a', o::Consumed{}, "a"), press(U'x', o::Consumed{}, "ax"), press(U'x', o::Consumed{}, "axx"),
          press(U'x', o::Consumed{}, "axxx"), press(kSpace, o::CommitCandidate{"一", kMain}),
          press(U'b', o::Consumed{}, "b"), press(U'x', o::Consumed{}, "bx"), press(U'x', o::Consumed{}, "bxx"),
          press(U'x', o::Consumed{}, "bxxx"), press(kSpace, o::CommitCandidate{"二", kMain})};
}

TEST(InputRouter, BackspaceUndoesTheLatestAutomaticPhrase) {
  auto router = make_router(kLearningRows, learning_config(false));
  run(router, "commits", commit_one_then_two());
  ASSERT_TRUE(router.composition().session().has_recent_auto_phrase());
  // The first Backspace withdraws the phrase and removes its last character
  // as a plain Backspace would; the second goes to the application.
  run(router, "undo", {press(kBackspace, o::RetractText{"二"}), press(kBackspace, o::NotHandled{})});
  // "axbx" joins the first two letters of each character's full code, "ax" and "bx". Taking the
  // phrase back must also remove its saved entry.
  EXPECT_FALSE(router.composition().session().user_data().has_user_entry("axbx", "一二"));

  // A key that the association list takes gives up the undo like any other
  // key: after the continuation is committed, Backspace must not remove a
  // character of it in the phrase's name.
  auto listed = make_router(kLearningRows, learning_config(true));
  run(listed, "commits", commit_one_then_two());
  ASSERT_TRUE(listed.associations_shown());
  // The list after 二 comes from the row 二三, so item 1 is the continuation 三. The digit is taken by
  // the list, and still the Backspace after it must be an ordinary one.
  run(listed, "association then Backspace",
      {press(U'1', o::CommitCandidate{"三", kSynthetic}), press(kBackspace, o::NotHandled{})});
}

// No code in this table starts with z, which leaves a lone "z" free to mean "repeat".
TEST(InputRouter, SpaceRepeatsTheLastCommitAfterZ) {
  auto config = shape_config([](auto& c) { c.repeat_input = true; });
  auto router = make_router(kShapeRows, config);
  // The repeat gives the same kind of outcome as the original: a candidate comes back as
  // CommitCandidate with its source, and a code committed by Enter comes back as CommitCode.
  run(router, "repeat",
      {press(U'a', o::Consumed{}, "a"), press(kSpace, o::CommitCandidate{"工", kMain}), press(U'z', o::Consumed{}, "z"),
       press(kSpace, o::CommitCandidate{"工", kMain}), press(U'e', o::Consumed{}, "e"),
       press(kEnter, o::CommitCode{"e"}), press(U'z', o::Consumed{}, "z"), press(kSpace, o::CommitCode{"e"})});
  // A second "z" makes it an ordinary code again. It has no candidate, so Space is passed on and
  // the letters stay until Esc clears them.
  run(router, "zz selects", {press(U'z', o::Consumed{}, "z"), press(U'z', o::Consumed{}, "zz"),
                             press(kSpace, o::NotHandled{}, "zz"), press(kEsc, o::Consumed{})});
  auto fresh = make_router(kShapeRows, config);
  // On a new router there is no earlier commit; Space is not handled and "z" remains in the
  // preedit.
  run(fresh, "nothing to repeat", {press(U'z', o::Consumed{}, "z"), press(kSpace, o::NotHandled{}, "z")});
}

TEST(InputRouter, AutomaticCommitKeepsTheCodeWithItsLastLetter) {
  auto router = make_router(kShapeRows, shape_config([](auto& c) { c.auto_select.enabled = true; }));
  // "abcd" has one candidate and no longer code, so the fourth letter commits it without Space.
  run(router, "unique full code",
      {press(U'a', o::Consumed{}, "a"), press(U'b', o::Consumed{}, "ab"), press(U'c', o::Consumed{}, "abc"),
       press(U'd', o::CommitCandidate{"四码", kMain})});
  // The commit happens on the same key that adds "d" and empties the composition. The evidence
  // must therefore hold the whole code "abcd", not the three letters that stood before that key.
  const auto evidence = router.last_shape_input_evidence();
  ASSERT_TRUE(evidence);
  EXPECT_EQ(evidence->word, "四码");
  EXPECT_EQ(evidence->code, "abcd");
  // Any later key clears the evidence.
  router.route(KeyEvent{U'e'});
  EXPECT_FALSE(router.last_shape_input_evidence());
}

}  // namespace
