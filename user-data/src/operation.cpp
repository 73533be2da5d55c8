/*
 * Gives uniform access to the code and word of an operation of whatever kind, checks operations
 * against the limits of the database, and encodes resets. A reset travels as a RemoveUserEntry
 * whose word starts with a marker: the builders at the end write it and automatic_order_reset
 * recognises it. Both sides have to agree on the markers, since has_control_character and
 * UserData::apply rely on that decoding.
 */
#include "velto/user_data/operation.hpp"

#include <array>

#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/user_data/reset_marker.hpp"

namespace vl_user_data {

// Compiles only while each kind has a code member. The reference points into this operation and
// must not outlive it.
const std::string& UserDataOperation::code() const noexcept {
  return std::visit([](const auto& op) -> const std::string& { return op.code; }, value_);
}

const std::string& UserDataOperation::word() const noexcept {
  return std::visit([](const auto& op) -> const std::string& { return op.word; }, value_);
}

// Copies the operation and replaces only its code, so the kind, the word and the other fields
// carry over.
UserDataOperation UserDataOperation::remap_code(const std::function<std::string(std::string_view)>& map) const {
  return std::visit(
      [&](const auto& op) -> UserDataOperation {
        auto copy = op;
        copy.code = map(op.code);
        return copy;
      },
      value_);
}

// Indexed by the numeric value of the kind, so the names must stay in the order of OperationKind.
// They also serve as the keys in the JSON form, and a changed name would no longer be found when
// reading.
std::string_view operation_kind_name(OperationKind kind) noexcept {
  static constexpr std::array<std::string_view, 8> kNames = {
      "SetCommonOverride", "SetManualPromotion", "SuppressCandidate",       "AddUserEntry",
      "RemoveUserEntry",   "RecordCandidateUse", "MergeCandidateFrequency", "SetCandidateOrder",
  };
  return kNames[static_cast<std::size_t>(kind)];
}

namespace {
// SQLite's length() counts the characters before the first NUL, so the
// tables' non-empty checks see a text that begins with U+0000 as empty: an
// upsert of it fails the whole batch, and INSERT OR IGNORE silently drops its
// row while the sync event is still logged.
bool empty_to_sqlite(std::string_view text) noexcept { return text.empty() || text.front() == '\0'; }
}  // namespace

// Reports the first rule broken, with the code's rules before the word's. Limits are in bytes, and
// for a reset the marker counts as part of the word.
std::expected<void, UserDataError> validate_code_and_word(std::string_view code, std::string_view word) {
  if (code.size() > kMaxOperationCodeBytes) {
    return std::unexpected(UserDataError::invalid_record(
        vl_base::fill("operation contains a code longer than {} bytes", kMaxOperationCodeBytes)));
  }
  // If trimming shortens the code, it had white space at an end: " ni" goes from 3 bytes to 2.
  // White space inside the code passes this test.
  if (empty_to_sqlite(code) || vl_base::trim_white_space(code).size() != code.size()) {
    return std::unexpected(UserDataError::invalid_record("operation contains an empty or whitespace-padded code"));
  }
  // The sync log's JSON reader refuses such text: one logged event of it
  // would block every later export of the table.
  if (!vl_base::is_valid_utf8(code)) {
    return std::unexpected(UserDataError::invalid_record("operation contains a code that is not valid UTF-8"));
  }
  if (word.size() > kMaxOperationWordBytes) {
    return std::unexpected(UserDataError::invalid_record(
        vl_base::fill("operation contains a word longer than {} bytes", kMaxOperationWordBytes)));
  }
  // Unlike a code, a word may begin or end with white space.
  if (empty_to_sqlite(word)) return std::unexpected(UserDataError::invalid_record("operation contains an empty word"));
  if (!vl_base::is_valid_utf8(word)) {
    return std::unexpected(UserDataError::invalid_record("operation contains a word that is not valid UTF-8"));
  }
  return {};
}

std::expected<void, UserDataError> validate_operation(const UserDataOperation& operation) {
  if (auto texts = validate_code_and_word(operation.code(), operation.word()); !texts) return texts;
  // SQLite integers are signed 64-bit, while these timestamps are unsigned and can exceed that
  // range.
  if (const auto* use = operation.get_if<RecordCandidateUse>();
      use && use->used_at_unix_seconds > kMaxStoredUnixSeconds) {
    return std::unexpected(UserDataError::invalid_record("operation timestamp exceeds SQLite integer range"));
  }
  if (const auto* merge = operation.get_if<MergeCandidateFrequency>()) {
    if (merge->last_used_unix_seconds > kMaxStoredUnixSeconds) {
      return std::unexpected(UserDataError::invalid_record("operation timestamp exceeds SQLite integer range"));
    }
    // The frequency table only holds counts above 0; letting this through
    // would fail the whole batch inside the transaction instead.
    if (merge->count == 0) {
      return std::unexpected(UserDataError::invalid_record("operation merges a frequency count of 0"));
    }
  }
  return {};
}

bool has_control_character(const UserDataOperation& operation) noexcept {
  std::string_view word = operation.word();
  // Without this step each reset would be reported as containing a control character. The rest of
  // the word is still checked.
  if (automatic_order_reset(operation)) word.remove_prefix(1);  // the marker's U+001F
  return vl_base::has_control_character(operation.code()) || vl_base::has_control_character(word);
}

// Gives no value for other kinds and for ordinary words. The promotion marker must match the whole
// word, while the other two are prefixes followed by the word concerned. The results are cut from
// the operation's own strings, so it should outlive them.
std::optional<AutomaticOrderReset> automatic_order_reset(const UserDataOperation& operation) noexcept {
  const auto* remove = operation.get_if<RemoveUserEntry>();
  if (!remove) return std::nullopt;
  std::string_view word = remove->word;
  std::string_view code = remove->code;
  if (word == kResetPromotionMarker) return ResetPromotion{code};
  if (word.starts_with(kRestoreHiddenPrefix)) return RestoreHidden{code, word.substr(kRestoreHiddenPrefix.size())};
  if (word.starts_with(kResetOrderPrefix)) return ResetOrder{code, word.substr(kResetOrderPrefix.size())};
  return std::nullopt;
}

// Puts the prefix before the word; automatic_order_reset cuts it off again and gets the same word
// back.
UserDataOperation restore_candidate_operation(std::string_view code, std::string_view word) {
  std::string marker(kRestoreHiddenPrefix);
  marker.append(word);
  return RemoveUserEntry{std::string(code), std::move(marker)};
}

UserDataOperation reset_order_operation(std::string_view code, std::string_view word) {
  std::string marker(kResetOrderPrefix);
  marker.append(word);
  return RemoveUserEntry{std::string(code), std::move(marker)};
}

// Needs no word, because a promotion is reset for the whole code.
UserDataOperation reset_promotion_operation(std::string_view code) {
  return RemoveUserEntry{std::string(code), std::string(kResetPromotionMarker)};
}

}  // namespace vl_user_data
