// Calculator mode driven by scripted keys: what each key answers and what
// the expression is afterwards.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "calculator/calculator_mode.hpp"

using namespace vl_mobile;
using vl_mobile::calculator::CalculatorMode;
using vl_engine::router::Key;
using vl_engine::router::SpecialKey;
using vl_engine::router::key_of;
namespace ha = vl_mobile::host_action;

namespace {

// What a key answered, flattened for comparison.
struct Answer {
  // A flattened answer always fills this field. Commits and endings also carry text, while "host"
  // and "update" leave it empty.
  std::string what;  // "host", "end", "update", "commit", "code"
  std::string text;  // committed text, or the text ended with
  friend bool operator==(const Answer&, const Answer&) = default;
};

// gtest uses this operator to print both answers when a comparison fails. It lies in the same
// namespace as Answer so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Answer& a) { return out << a.what << " \"" << a.text << '"'; }

// Peels the result in two layers: the outer variant tells the host and the ending apart, and what
// remains must hold a HostAction, because std::get throws on any other alternative.
Answer flatten(const CalculatorMode::KeyResult& result) {
  if (std::holds_alternative<CalculatorMode::ToHost>(result)) return {"host", ""};
  if (const auto* end = std::get_if<CalculatorMode::EndWithCharacter>(&result)) return {"end", end->first};
  const auto& action = std::get<HostAction>(result);
  if (std::holds_alternative<ha::Update>(action)) return {"update", ""};
  if (const auto* c = std::get_if<ha::CommitWithKind>(&action)) {
    // The source is checked here because Answer has no field for it. A wrong source fails the
    // running test, yet the answer still comes back as a commit.
    EXPECT_EQ(c->source, CandidateSource::Synthetic);
    return {"commit", c->text};
  }
  if (const auto* c = std::get_if<ha::CommitCode>(&action)) return {"code", c->text};
  // No script expects "other", so an action outside the three handled above shows up as a mismatch
  // in the calling test.
  return {"other", ""};
}

struct Step {
  Key key;
  Answer answer;
  std::string expression_after;
};

// Plays one script on a fresh, started mode, so scripts don't influence each other. The name and
// step index go into the failure message, since every script shares the same two comparison lines.
void run(const char* name, const std::vector<Step>& steps) {
  CalculatorMode mode;
  mode.start();
  const PreeditSnapshot host;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The key must be handled before the expression is read: expression_after describes the state
    // the key leaves behind.
    EXPECT_EQ(flatten(mode.handle_key(steps[i].key, host)), steps[i].answer) << name << " step " << i;
    EXPECT_EQ(mode.expression(), steps[i].expression_after) << name << " step " << i;
  }
  // Commits, endings and Escape empty the expression but leave the mode switched on, so this holds
  // after every script.
  EXPECT_TRUE(mode.on()) << name;
}

constexpr Key kSpace = key_of(SpecialKey::Space);
constexpr Key kEnter = key_of(SpecialKey::Enter);
constexpr Key kBackspace = key_of(SpecialKey::Backspace);
constexpr Key kEscape = key_of(SpecialKey::Escape);
constexpr Key kLeft = key_of(SpecialKey::Left);

TEST(CalculatorMode, ScriptedKeys) {
  run("space commits the expression with its value",
      {{U'1', {"update", ""}, "1"}, {U'+', {"update", ""}, "1+"}, {U'2', {"update", ""}, "1+2"},
       {kSpace, {"commit", "1+2=3"}, ""}});
  run("= commits it too", {{U'1', {"update", ""}, "1"}, {U'+', {"update", ""}, "1+"},
                           {U'2', {"update", ""}, "1+2"}, {U'=', {"commit", "1+2=3"}, ""}});
  run("enter commits the raw expression", {{U'1', {"update", ""}, "1"}, {U'+', {"update", ""}, "1+"},
                                           {U'2', {"update", ""}, "1+2"}, {kEnter, {"code", "1+2"}, ""}});
  run("a letter ends the calculation", {{U'1', {"update", ""}, "1"}, {U'+', {"update", ""}, "1+"},
                                        {U'2', {"update", ""}, "1+2"}, {U'n', {"end", "1+2=3"}, ""}});
  // Division by zero has no value, so the comma ends with the bare "1/0" and no "=". The
  // expression is then empty, which is why the following "=" goes to the host instead of
  // committing.
  run("without a value the expression itself ends it",
      {{U'1', {"update", ""}, "1"}, {U'/', {"update", ""}, "1/"}, {U'0', {"update", ""}, "1/0"},
       {U',', {"end", "1/0"}, ""}, {U'=', {"host", ""}, ""}});
  run("keys with an empty expression go to the host",
      {{U'a', {"host", ""}, ""}, {kSpace, {"host", ""}, ""}, {kEnter, {"host", ""}, ""},
       {kBackspace, {"host", ""}, ""}, {U'=', {"host", ""}, ""}});
  run("editing keys", {{U'7', {"update", ""}, "7"}, {U'\u00F7', {"update", ""}, "7\u00F7"},
                       {kBackspace, {"update", ""}, "7"},  // × and ÷ are one character each
                       {U'\u00D7', {"update", ""}, "7\u00D7"}, {U'3', {"update", ""}, "7\u00D73"},
                       {kLeft, {"update", ""}, "7\u00D73"},  // other special keys change nothing
                       {kEscape, {"update", ""}, ""}, {kEscape, {"host", ""}, ""}});
}

// The limit counts characters, not bytes. After 63 digits, the multiplication sign makes 64
// characters in 65 bytes of UTF-8; a 64-byte limit would have refused it already.
TEST(CalculatorMode, SixtyFifthCharacterIsIgnoredWithAnUpdate) {
  CalculatorMode mode;
  mode.start();
  const PreeditSnapshot host;
  for (int i = 0; i < 63; ++i) mode.handle_key(U'1', host);
  mode.handle_key(U'\u00D7', host);  // two bytes, one character: the 64th
  // The parentheses around the Answer keep the preprocessor from splitting the macro argument at
  // the comma inside the braces.
  EXPECT_EQ(flatten(mode.handle_key(U'2', host)), (Answer{"update", ""}));
  EXPECT_EQ(*mode.expression(), std::string(63, '1') + "\u00D7");
}

TEST(CalculatorMode, StateAndCommitsByNumber) {
  CalculatorMode mode;
  PreeditSnapshot host;
  // These host values differ from the calculator's own, so the snapshot below shows which fields
  // are replaced (preedit, page, caret) and which pass through (the three flags).
  host.preedit = "nihao";
  host.chinese_symbols = true;
  host.full_width = true;
  host.english_mode = true;
  host.page_number = 3;
  host.sentence_caret = 2;
  EXPECT_FALSE(mode.on());
  // Before start() even a digit is left to the host.
  EXPECT_TRUE(std::holds_alternative<CalculatorMode::ToHost>(mode.handle_key(U'1', host)));
  mode.start();
  auto empty = mode.snapshot(host);
  EXPECT_EQ(empty.preedit, "");
  EXPECT_TRUE(empty.candidates.empty());
  // Without candidates the page number and count are both 0; once candidates exist, the one page
  // is numbered 1.
  EXPECT_EQ(empty.page_number, 0u);
  EXPECT_EQ(empty.page_count, 0u);
  // Iterating over the literal also visits its terminating zero, which the check below keeps from
  // being sent as a key.
  for (char32_t c : U"1+2") {
    if (c) mode.handle_key(c, host);
  }
  const auto state = mode.snapshot(host);
  EXPECT_EQ(state.preedit, "1+2");
  // A fatal assertion, because the next lines index both candidates.
  ASSERT_EQ(state.candidates.size(), 2u);
  EXPECT_EQ(state.candidates[0], (Candidate{"1+2=3", CandidateSource::Synthetic}));
  EXPECT_EQ(state.candidates[1], (Candidate{"3", CandidateSource::Synthetic}));
  EXPECT_EQ(state.page_number, 1u);
  EXPECT_EQ(state.page_count, 1u);
  EXPECT_EQ(state.total_candidates, 2u);
  EXPECT_FALSE(state.sentence_caret.has_value());  // the host's caret is not the calculator's
  EXPECT_TRUE(state.chinese_symbols && state.full_width && state.english_mode);
  EXPECT_FALSE(state.smart_symbols);
  // A number beyond the candidates answers an update and keeps the expression.
  EXPECT_TRUE(std::holds_alternative<ha::Update>(mode.commit(3, host)));
  // Candidate numbers start at 1, so 0 is out of range just like 3 with two candidates.
  EXPECT_TRUE(std::holds_alternative<ha::Update>(mode.commit(0, host)));
  EXPECT_EQ(mode.expression(), "1+2");
  // Number 2 picks the value alone, "3", where number 1 stands for the whole "1+2=3".
  const auto second = mode.commit(2, host);
  ASSERT_TRUE(std::holds_alternative<ha::CommitWithKind>(second));
  EXPECT_EQ(std::get<ha::CommitWithKind>(second).text, "3");
  // The state inside the commit is the one after it, so its preedit is already empty.
  EXPECT_EQ(std::get<ha::CommitWithKind>(second).state.preedit, "");
  EXPECT_EQ(mode.expression(), "");
}

// clear() reports whether there was anything to drop and leaves the mode on; stop() switches it
// off and hands back the raw expression, or nullopt if there was none.
TEST(CalculatorMode, SwitchingAndAbandoning) {
  CalculatorMode mode;
  EXPECT_FALSE(mode.clear());
  EXPECT_EQ(mode.stop(), std::nullopt);
  mode.start();
  EXPECT_FALSE(mode.clear());  // on, but nothing typed
  mode.handle_key(U'5', PreeditSnapshot{});
  mode.start();  // already on: the expression stays
  EXPECT_EQ(mode.expression(), "5");
  EXPECT_TRUE(mode.clear());
  EXPECT_TRUE(mode.on());
  mode.handle_key(U'9', PreeditSnapshot{});
  // "9" and not "59": the 5 was really dropped by clear(), and the result carries no computed
  // value.
  EXPECT_EQ(mode.stop(), "9");
  EXPECT_FALSE(mode.on());
  mode.start();
  EXPECT_EQ(mode.stop(), std::nullopt);  // an empty expression commits nothing
}

}  // namespace
