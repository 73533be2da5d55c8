/*
 * Pins the rules that user-data operations must obey before they are stored or shown: length and
 * text checks, control characters, the marker words that turn a removal into a reset, and the
 * rewriting of codes. Most tests are tables that build an operation, pass it to one library
 * function and compare the outcome with the row's expectation. The tests share no mutable state,
 * so their order does not matter. Error texts are compared in full, so a reworded message in the
 * library fails here too.
 */
#include "velto/user_data/operation.hpp"

#include <gtest/gtest.h>

#include "velto/user_data/reset_marker.hpp"

namespace vl_user_data {
namespace {

// One message covers an empty code, white space at either end and a leading NUL.
constexpr const char* kCodeMessage = "invalid user-data record: operation contains an empty or whitespace-padded code";
constexpr const char* kWordMessage = "invalid user-data record: operation contains an empty word";
constexpr const char* kLongCodeMessage = "invalid user-data record: operation contains a code longer than 512 bytes";
constexpr const char* kLongWordMessage = "invalid user-data record: operation contains a word longer than 4096 bytes";
constexpr const char* kCodeUtf8Message = "invalid user-data record: operation contains a code that is not valid UTF-8";
constexpr const char* kWordUtf8Message = "invalid user-data record: operation contains a word that is not valid UTF-8";
// SQLite integers are signed 64-bit, so an unsigned timestamp fits only up to 2^63-1.
constexpr const char* kTimeMessage = "invalid user-data record: operation timestamp exceeds SQLite integer range";

// Turns a pass into an empty string, so a table row can state either outcome in one field.
std::string validation_message(const UserDataOperation& op) {
  auto result = validate_operation(op);
  return result ? std::string() : result.error().message();
}

// Besides the limits, the rows fix which fault is reported when several apply: length before
// padding, code before word, word before time. For example, a space plus 512 letters is 513 bytes
// and gets the length message, not the padding one.
TEST(ValidateOperation, Boundaries) {
  const std::string code512(512, 'a');
  const std::string word4096(4096, 'w');
  struct Case {
    const char* name;
    UserDataOperation op;
    std::string expected;  // empty: passes
  };
  // Strings with a NUL are built with an explicit length, since a plain literal would end at the
  // NUL. The unit separator is split from "ab" because a hex escape would take those letters as
  // further digits. Among the malformed bytes, ED B0 80 encodes the surrogate U+DC00, and C1 A1 is
  // a two-byte form of the letter a.
  const Case cases[] = {
      {"code 512 bytes", AddUserEntry{code512, "w"}, ""},
      {"code 513 bytes", AddUserEntry{code512 + "a", "w"}, kLongCodeMessage},
      {"code 513 bytes and padded", AddUserEntry{" " + code512, "w"}, kLongCodeMessage},
      {"empty code", AddUserEntry{"", "w"}, kCodeMessage},
      {"leading ASCII space", AddUserEntry{" ab", "w"}, kCodeMessage},
      {"trailing tab", AddUserEntry{"ab\t", "w"}, kCodeMessage},
      {"ideographic space", AddUserEntry{"ab\u3000", "w"}, kCodeMessage},
      {"no-break space", AddUserEntry{"\u00a0ab", "w"}, kCodeMessage},
      {"inner space", AddUserEntry{"a b", "w"}, ""},
      {"zero width space is not white space", AddUserEntry{"\u200bab\u200b", "w"}, ""},
      {"unit separator is not white space",
       AddUserEntry{"\x1f"
                    "ab",
                    "w"},
       ""},
      {"word 4096 bytes", AddUserEntry{"a", word4096}, ""},
      {"word 4097 bytes", AddUserEntry{"a", word4096 + "w"}, kLongWordMessage},
      {"empty word", AddUserEntry{"a", ""}, kWordMessage},
      {"word of spaces", AddUserEntry{"a", "   "}, ""},
      {"code beginning with NUL", AddUserEntry{std::string("\0a", 2), "w"}, kCodeMessage},
      {"word beginning with NUL", AddUserEntry{"a", std::string("\0w", 2)}, kWordMessage},
      {"inner NUL", AddUserEntry{std::string("a\0b", 3), std::string("w\0", 2)}, ""},
      {"word of two stray bytes", AddUserEntry{"a", "\xff\xfe"}, kWordUtf8Message},
      {"word cut inside a character", SuppressCandidate{"a", "你\xe5\xa5"}, kWordUtf8Message},
      {"word with an encoded surrogate", RecordCandidateUse{"a", "\xed\xb0\x80", 1}, kWordUtf8Message},
      {"code with an overlong byte pair", SetCandidateOrder{"\xc1\xa1", "w", 0}, kCodeUtf8Message},
      {"restore marker of a broken word", restore_candidate_operation("a", "\x80"), kWordUtf8Message},
      {"code checked before word", AddUserEntry{"\xff", "\xff"}, kCodeUtf8Message},
      {"reset marker word", reset_promotion_operation("a"), ""},
      {"use at 2^63-1", RecordCandidateUse{"a", "w", 9223372036854775807ULL}, ""},
      {"use at 2^63", RecordCandidateUse{"a", "w", 9223372036854775808ULL}, kTimeMessage},
      {"merge at 2^63-1", MergeCandidateFrequency{"a", "w", 1, 9223372036854775807ULL}, ""},
      {"merge at 2^63", MergeCandidateFrequency{"a", "w", 1, 9223372036854775808ULL}, kTimeMessage},
      {"merge count 0", MergeCandidateFrequency{"a", "w", 0, 1},
       "invalid user-data record: operation merges a frequency count of 0"},
      {"code beats word", AddUserEntry{"", ""}, kCodeMessage},
      {"word beats time", RecordCandidateUse{"a", "", ~0ULL}, kWordMessage},
      {"any position", SetCandidateOrder{"a", "w", 4294967295U}, ""},
      {"common false", SetCommonOverride{"a", "w", false}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(validation_message(c.op), c.expected) << c.name;
}

// The U+001F that opens a recognised marker is excused in a removal, but the text behind the
// prefix is still examined: a hidden marker followed by "你\n" is flagged for its newline.
// Malformed UTF-8 counts as flagged as well.
TEST(OperationControlCharacters, CodesAndWordsWithC0DelOrC1AreFlagged) {
  struct Case {
    UserDataOperation operation;
    bool flagged;
  };
  const std::string marker_order(kResetOrderPrefix);
  const std::string marker_hidden(kRestoreHiddenPrefix);
  for (const Case& c : {
           Case{AddUserEntry{"zhenci", "真词"}, false},
           Case{AddUserEntry{"zhenci", "真词\nfake"}, true},
           Case{AddUserEntry{"ab", std::string("a\0b", 3)}, true},
           Case{AddUserEntry{"ab", "a\x1b[31m"}, true},
           Case{AddUserEntry{"ab", "a\x7f"}, true},
           Case{AddUserEntry{"ab", "a\xc2\x9b"}, true},     // U+009B
           Case{AddUserEntry{"ab", "a\xc2\xa0"}, false},    // U+00A0 is no control
           Case{AddUserEntry{"a\tb", "阿"}, true},
           Case{SuppressCandidate{"ni", "\xe4\xbd"}, true},  // malformed UTF-8
           Case{RemoveUserEntry{"ni", marker_order + "你"}, false},
           Case{RemoveUserEntry{"ni", std::string(kResetPromotionMarker)}, false},
           Case{RemoveUserEntry{"ni", marker_hidden + "你\n"}, true},
           Case{RemoveUserEntry{"ni", "\x1fplain"}, true},  // no marker: its U+001F counts
           Case{SetCandidateOrder{"ni", "你\x1f", 2}, true},
       }) {
    // PrintToString escapes the control bytes, so a failing row does not send them raw to the
    // terminal.
    EXPECT_EQ(has_control_character(c.operation), c.flagged)
        << c.operation.code() << " / " << testing::PrintToString(c.operation.word());
  }
}

// The promotion marker must match the whole word, so one extra X makes it ordinary text. The other
// two are prefixes, and what follows the colon is the target, which may be empty.
TEST(AutomaticOrderReset, RecognisesTheThreeMarkers) {
  using namespace std::string_literals;
  struct Case {
    std::string word;
    // These numbers are the variant's alternative indices, so reordering its alternatives means
    // renumbering the rows.
    int kind;  // -1 none, 0 order, 1 promotion, 2 hidden
    std::string target;
  };
  const Case cases[] = {
      {"\x1fvelto:reset-promotion"s, 1, ""},
      {"\x1fvelto:reset-promotionX"s, -1, ""},
      {"\x1fvelto:reset-order:"s, 0, ""},
      {"\x1fvelto:reset-order:词"s, 0, "词"},
      {"\x1fvelto:restore-hidden:"s, 2, ""},
      {"\x1fvelto:restore-hidden:词"s, 2, "词"},
      {"\x1fvelto:reset-order"s, -1, ""},    // 18 bytes
      {"\x1fVelto:reset-order:x"s, -1, ""},  // case matters
      {"velto:reset-order:x"s, -1, ""},      // no U+001F
      {"词"s, -1, ""},
  };
  for (const auto& c : cases) {
    // Held in a named variable because the result refers to its text and must not outlive it.
    const UserDataOperation op = RemoveUserEntry{"code", c.word};
    auto reset = automatic_order_reset(op);  // views into op
    int kind = reset ? static_cast<int>(reset->index()) : -1;
    ASSERT_EQ(kind, c.kind) << c.word;
    if (!reset) continue;
    std::visit(
        [&](const auto& r) {
          EXPECT_EQ(r.code, "code");
          // Decided at compile time for each alternative: one without a word member skips the
          // check, so the target in the promotion row is never compared.
          if constexpr (requires { r.word; }) {
            EXPECT_EQ(r.word, c.target);
          }
        },
        *reset);
  }
  // Only a removal can be a marker.
  const UserDataOperation add = AddUserEntry{"code", "\x1fvelto:reset-promotion"};
  EXPECT_FALSE(automatic_order_reset(add));
}

TEST(AutomaticOrderReset, MarkerBuildersAreRecognisedAsTheirKind) {
  const auto hidden_op = restore_candidate_operation("ab", "词");
  auto hidden = automatic_order_reset(hidden_op);
  // The test for a value comes first, so an empty optional is never dereferenced, and stopping
  // here keeps std::get below from throwing on the wrong alternative.
  ASSERT_TRUE(hidden && std::holds_alternative<RestoreHidden>(*hidden));
  EXPECT_EQ(std::get<RestoreHidden>(*hidden).word, "词");
  const auto order_op = reset_order_operation("ab", "词");
  auto order = automatic_order_reset(order_op);
  ASSERT_TRUE(order && std::holds_alternative<ResetOrder>(*order));
  const auto promotion_op = reset_promotion_operation("ab");
  auto promotion = automatic_order_reset(promotion_op);
  ASSERT_TRUE(promotion && std::holds_alternative<ResetPromotion>(*promotion));
  EXPECT_EQ(std::get<ResetPromotion>(*promotion).code, "ab");
}

TEST(UserDataOperation, RemapCodeKeepsEveryOtherField) {
  // The numeric fields hold distinct nonzero values such as 77, 3 and 9, so a dropped or swapped
  // field shows up in the final comparison. The reset operation checks that a marker word survives
  // as well.
  const UserDataOperation ops[] = {
      SetCommonOverride{"nh", "你好", true},
      SetManualPromotion{"nh", "你好"},
      SuppressCandidate{"nh", "你好"},
      AddUserEntry{"nh", "你好"},
      reset_order_operation("nh", "你好"),
      RecordCandidateUse{"nh", "你好", 77},
      MergeCandidateFrequency{"nh", "你好", 3, 9},
      SetCandidateOrder{"nh", "你好", 4},
  };
  for (const auto& op : ops) {
    std::string seen;
    auto mapped = op.remap_code([&](std::string_view code) {
      // Copies the text out of the view, so the check after the call does not depend on how long
      // the view stays valid.
      seen = code;
      return std::string("nihao");
    });
    EXPECT_EQ(seen, "nh");
    EXPECT_EQ(mapped.kind(), op.kind());
    EXPECT_EQ(mapped.code(), "nihao");
    // Mapping back gives the original value, so nothing else was touched.
    EXPECT_EQ(mapped.remap_code([](std::string_view) { return std::string("nh"); }), op);
  }
}

}  // namespace
}  // namespace vl_user_data
