// Calculator mode through the C interface, on sessions over the deployed
// default pinyin index: switching it on and off, the expression's keys and
// candidates, the characters that end a calculation, and what selection,
// deletion, switches and abandoning the context do while it is on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "action_record_fixture.hpp"
#include "c_session_fixture.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using c_session_fixture::default_pinyin_profile;
using c_session_fixture::last_error;
using c_session_fixture::options_for;

constexpr std::uint8_t kStatePresent = 0x01;
constexpr std::uint8_t kEnglishFlag = 0x02;
constexpr std::uint8_t kNoKind = 255;
constexpr std::uint8_t kCalculatorKind = 4;

using namespace action_record;

Record calculator(std::uint64_t h, std::uint32_t value) { return set_state(h, VELTO_MOBILE_STATE_CALCULATOR, value); }

// Types each character of UTF-8 text; the record of the last key.
Record type(std::uint64_t h, std::u32string_view text) {
  Record last;
  for (char32_t c : text) {
    last = character(h, c);
    EXPECT_EQ(last.status, 0) << last_error();
  }
  return last;
}

class CalculatorExports : public testing::Test {
 protected:
  static void SetUpTestSuite() { profile_ = new fs::path(default_pinyin_profile("calculator-exports")); }

  void SetUp() override { handle_ = open(*profile_); }
  void TearDown() override {
    if (handle_ != 0) {
      EXPECT_EQ(velto_mobile_session_close(handle_), VELTO_MOBILE_OK);
    }
  }

  static std::uint64_t open(const fs::path& root) {
    const std::string text = root.string();
    VeltoMobileOpenOptions options = options_for(text, VELTO_MOBILE_OPEN_FORCE_PINYIN);
    std::uint64_t handle = 0;
    EXPECT_EQ(velto_mobile_session_open(&options, &handle), VELTO_MOBILE_OK) << last_error();
    return handle;
  }

  std::uint64_t h() const { return handle_; }

  // Calculator mode on with nothing composed.
  void start() {
    const Record on = calculator(h(), 1);
    ASSERT_EQ(on.status, 0) << last_error();
    ASSERT_EQ(on.code, 1);
    ASSERT_EQ(on.preedit, "");
  }

  static inline fs::path* profile_ = nullptr;
  std::uint64_t handle_ = 0;
};

TEST_F(CalculatorExports, TurningOnCommitsTheCompositionAsTypedInTheSameRecord) {
  type(h(), U"nihao");
  ASSERT_EQ(snapshot(h()).preedit, "nihao");
  const Record on = calculator(h(), 1);
  ASSERT_EQ(on.status, 0) << last_error();
  EXPECT_EQ(on.code, 3);
  EXPECT_EQ(on.text, "nihao");
  EXPECT_EQ(on.kind, kNoKind);
  // The state is the empty calculator: no preedit, no page, mode 0.
  EXPECT_EQ(on.flags & kStatePresent, kStatePresent);
  EXPECT_EQ(on.preedit, "");
  EXPECT_TRUE(on.candidates.empty());
  EXPECT_EQ(on.page, 0u);
  EXPECT_EQ(on.pages, 0u);
  EXPECT_EQ(on.mode, 0);

  // On again while on: an update; value 2 turns an empty calculator off.
  EXPECT_EQ(calculator(h(), 1).code, 1);
  const Record off = calculator(h(), 2);
  EXPECT_EQ(off.code, 1);
  EXPECT_EQ(off.text, "");
  // Off, a digit no longer builds an expression.
  EXPECT_NE(character(h(), U'1').preedit, "1");
}

TEST_F(CalculatorExports, ExpressionShowsItsResultAndEachEndingCommits) {
  start();
  const Record typed = type(h(), U"1+2");
  EXPECT_EQ(typed.code, 1);
  EXPECT_EQ(typed.preedit, "1+2");
  EXPECT_EQ(typed.candidates, (std::vector<std::pair<std::uint8_t, std::string>>{{kCalculatorKind, "1+2=3"},
                                                                                  {kCalculatorKind, "3"}}));
  EXPECT_EQ(typed.page, 1u);
  EXPECT_EQ(typed.pages, 1u);
  EXPECT_EQ(typed.total, 2u);
  EXPECT_EQ(snapshot(h()).candidate_texts(), typed.candidate_texts());
  ASSERT_EQ(key(h(), VELTO_MOBILE_KEY_ESCAPE).preedit, "");

  struct Case {
    const char* name;
    Record (*end)(std::uint64_t);
    std::uint8_t code;
    std::uint8_t kind;
    std::string text;
  } cases[] = {
      {"Space", [](std::uint64_t s) { return key(s, VELTO_MOBILE_KEY_SPACE); }, 2, kCalculatorKind, "1+2=3"},
      {"=", [](std::uint64_t s) { return character(s, U'='); }, 2, kCalculatorKind, "1+2=3"},
      {"select 1", [](std::uint64_t s) { return select(s, 1); }, 2, kCalculatorKind, "1+2=3"},
      {"select 2", [](std::uint64_t s) { return select(s, 2); }, 2, kCalculatorKind, "3"},
      {"Enter", [](std::uint64_t s) { return key(s, VELTO_MOBILE_KEY_ENTER); }, 3, kNoKind, "1+2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    type(h(), U"1+2");
    const Record done = c.end(h());
    ASSERT_EQ(done.status, 0) << last_error();
    EXPECT_EQ(done.code, c.code);
    EXPECT_EQ(done.kind, c.kind);
    EXPECT_EQ(done.text, c.text);
    EXPECT_EQ(done.preedit, "");
    EXPECT_TRUE(done.candidates.empty());
  }
  // Selecting beyond the list keeps the expression.
  type(h(), U"1+2");
  const Record beyond = select(h(), 3);
  EXPECT_EQ(beyond.code, 1);
  EXPECT_EQ(beyond.preedit, "1+2");

  // Committing leaves the mode on: the next digit starts a new expression.
  ASSERT_EQ(key(h(), VELTO_MOBILE_KEY_ENTER).code, 3);
  EXPECT_EQ(character(h(), U'7').preedit, "7");
}

TEST_F(CalculatorExports, ExpressionsWithoutAValueOfferThemselves) {
  start();
  const Record divided = type(h(), U"7÷2×3");
  EXPECT_EQ(divided.candidate_texts(), (std::vector<std::string>{"7÷2×3=10.5", "10.5"}));
  ASSERT_EQ(key(h(), VELTO_MOBILE_KEY_ESCAPE).preedit, "");
  const Record by_zero = type(h(), U"1/0");
  EXPECT_EQ(by_zero.candidate_texts(), (std::vector<std::string>{"1/0"}));
  EXPECT_EQ(key(h(), VELTO_MOBILE_KEY_SPACE).text, "1/0");
}

TEST_F(CalculatorExports, SixtyFifthCharacterIsIgnoredWithAnUpdate) {
  start();
  const std::u32string sixty_four(64, U'9');
  ASSERT_EQ(type(h(), sixty_four).preedit.size(), 64u);
  const Record extra = character(h(), U'×');
  EXPECT_EQ(extra.status, 0);
  EXPECT_EQ(extra.code, 1);
  EXPECT_EQ(extra.preedit, std::string(64, '9'));
  // Backspace still edits the full expression.
  EXPECT_EQ(key(h(), VELTO_MOBILE_KEY_BACKSPACE).preedit, std::string(63, '9'));
}

TEST_F(CalculatorExports, LetterEndsTheCalculationAndStartsAComposition) {
  start();
  type(h(), U"1+2");
  const Record letter = character(h(), U'n');
  ASSERT_EQ(letter.status, 0);
  EXPECT_EQ(letter.code, 2);
  EXPECT_EQ(letter.kind, kCalculatorKind);
  EXPECT_EQ(letter.text, "1+2=3");
  EXPECT_EQ(letter.preedit, "n");
  ASSERT_FALSE(letter.candidates.empty());
  EXPECT_EQ(letter.candidates.front().first, 0);  // the pinyin index's own

  // The redraw keeps showing the composition, and its keys reach the host.
  const Record redraw = snapshot(h());
  EXPECT_EQ(redraw.preedit, "n");
  EXPECT_EQ(redraw.candidate_texts(), letter.candidate_texts());
  // A digit still builds an expression over it; emptying the expression
  // shows the composition again.
  EXPECT_EQ(character(h(), U'5').preedit, "5");
  EXPECT_EQ(key(h(), VELTO_MOBILE_KEY_ESCAPE).preedit, "n");
  const Record ni = character(h(), U'i');
  EXPECT_EQ(ni.preedit, "ni");
  ASSERT_FALSE(ni.candidates.empty());
  const Record chosen = key(h(), VELTO_MOBILE_KEY_SPACE);
  EXPECT_EQ(chosen.code, 2);
  EXPECT_EQ(chosen.text, ni.candidates.front().second);
  EXPECT_EQ(snapshot(h()).preedit, "");
  // The mode is still on.
  EXPECT_EQ(character(h(), U'4').preedit, "4");
}

TEST_F(CalculatorExports, CommaEndsTheCalculationInOneCommit) {
  start();
  type(h(), U"1+2");
  const Record comma = character(h(), U',');
  ASSERT_EQ(comma.status, 0);
  // The host's own commit of the punctuation, with the result before it.
  EXPECT_GE(comma.code, 2);
  EXPECT_EQ(comma.text, "1+2=3，");
  EXPECT_EQ(comma.preedit, "");

  // A character the host does not take is committed after the result.
  type(h(), U"2*3");
  const Record hash = character(h(), U'#');
  EXPECT_GE(hash.code, 2);
  EXPECT_EQ(hash.text.rfind("2*3=6", 0), 0u) << hash.text;
  EXPECT_GT(hash.text.size(), std::string("2*3=6").size());
}

TEST_F(CalculatorExports, CtrlSwitchesDeletionAndReorderingLeaveTheExpression) {
  start();
  type(h(), U"1+2");
  // Ctrl+1 goes to the host; the expression does not grow.
  const Record ctrl = character(h(), U'1', VELTO_MOBILE_MOD_CTRL);
  ASSERT_EQ(ctrl.status, 0);
  EXPECT_NE(ctrl.preedit, "1+21");
  EXPECT_EQ(snapshot(h()).preedit, "1+2");

  const Record deleted = call([&](auto* b, auto cap, auto* len) { return velto_mobile_delete_candidate(h(), 1, b, cap, len); });
  EXPECT_EQ(deleted.code, 1);
  EXPECT_EQ(deleted.preedit, "1+2");
  EXPECT_EQ(deleted.candidate_texts(), (std::vector<std::string>{"1+2=3", "3"}));
  const Record moved =
      call([&](auto* b, auto cap, auto* len) { return velto_mobile_reorder_candidate(h(), 2, 1, b, cap, len); });
  EXPECT_EQ(moved.code, 1);
  EXPECT_EQ(moved.candidate_texts(), (std::vector<std::string>{"1+2=3", "3"}));

  // A switch answers with its new value and the expression still shown.
  const Record english = set_state(h(), VELTO_MOBILE_STATE_ENGLISH, 2);
  ASSERT_EQ(english.status, 0);
  const bool english_on = (english.flags & kEnglishFlag) != 0;
  EXPECT_EQ(english.preedit, "1+2");
  EXPECT_EQ((snapshot(h()).flags & kEnglishFlag) != 0, english_on);
  EXPECT_EQ(set_state(h(), VELTO_MOBILE_STATE_ENGLISH, 2).preedit, "1+2");
  EXPECT_EQ(character(h(), U'0').preedit, "1+20");
}

TEST_F(CalculatorExports, AbandoningEmptiesTheExpressionAndTurningOffCommitsIt) {
  start();
  type(h(), U"1+2");
  std::uint8_t changed = 7;
  ASSERT_EQ(velto_mobile_abandon_context(h(), &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(snapshot(h()).preedit, "");
  ASSERT_EQ(velto_mobile_abandon_context(h(), &changed), 0);
  EXPECT_EQ(changed, 0);

  // Still on: digits build an expression, and turning off commits it raw.
  type(h(), U"1+2");
  const Record off = calculator(h(), 0);
  ASSERT_EQ(off.status, 0);
  EXPECT_EQ(off.code, 3);
  EXPECT_EQ(off.text, "1+2");
  EXPECT_EQ(off.preedit, "");
  // Off, value 2 turns it on again with an empty expression.
  const Record again = calculator(h(), 2);
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.preedit, "");
  EXPECT_EQ(character(h(), U'5').preedit, "5");
}

TEST_F(CalculatorExports, FormatterSessionShowsTheRawExpression) {
  const fs::path root = default_pinyin_profile("calculator-exports-formatter");
  std::ofstream(root / "velto.toml", std::ios::app) << "syllable_separator_enabled = true\nsyllable_separator = \" \"\n";
  const std::uint64_t formatted = open(root);
  ASSERT_NE(formatted, 0u);
  // The session formats pinyin (and would set a leading "÷" apart from
  // what follows it).
  EXPECT_EQ(type(formatted, U"nihao").preedit, "ni hao");
  ASSERT_EQ(calculator(formatted, 1).code, 3);
  EXPECT_EQ(type(formatted, U"÷5").preedit, "÷5");
  EXPECT_EQ(type(formatted, U"×2").preedit, "÷5×2");
  EXPECT_EQ(snapshot(formatted).preedit, "÷5×2");
  EXPECT_EQ(velto_mobile_session_close(formatted), VELTO_MOBILE_OK);
}

}  // namespace
