#pragma once
// One learned change to what is known about a (code, word) pair of an input
// table. The same value is applied to the in-memory model, written to the
// table's database and logged for sync.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velto/user_data/error.hpp"

namespace vl_user_data {

struct SetCommonOverride {
  std::string code;
  std::string word;
  bool common = false;
  bool operator==(const SetCommonOverride&) const = default;
};
struct SetManualPromotion {
  std::string code;
  std::string word;
  bool operator==(const SetManualPromotion&) const = default;
};
struct SuppressCandidate {
  std::string code;
  std::string word;
  bool operator==(const SuppressCandidate&) const = default;
};
struct AddUserEntry {
  std::string code;
  std::string word;
  bool operator==(const AddUserEntry&) const = default;
};
// Removes a user entry, or, when the word is a reset marker, cancels a
// promotion, a suppression or a manual position instead.
struct RemoveUserEntry {
  std::string code;
  std::string word;
  bool operator==(const RemoveUserEntry&) const = default;
};
struct RecordCandidateUse {
  std::string code;
  std::string word;
  std::uint64_t used_at_unix_seconds = 0;
  bool operator==(const RecordCandidateUse&) const = default;
};
struct MergeCandidateFrequency {
  std::string code;
  std::string word;
  std::uint32_t count = 0;
  std::uint64_t last_used_unix_seconds = 0;
  bool operator==(const MergeCandidateFrequency&) const = default;
};
struct SetCandidateOrder {
  std::string code;
  std::string word;
  std::uint32_t position = 0;
  bool operator==(const SetCandidateOrder&) const = default;
};

// Declaration order is the order of the kinds everywhere (JSON names, sync
// baseline groups).
enum class OperationKind : std::uint8_t {
  SetCommonOverride,
  SetManualPromotion,
  SuppressCandidate,
  AddUserEntry,
  RemoveUserEntry,
  RecordCandidateUse,
  MergeCandidateFrequency,
  SetCandidateOrder,
};

class UserDataOperation {
 public:
  using Variant = std::variant<SetCommonOverride, SetManualPromotion, SuppressCandidate, AddUserEntry, RemoveUserEntry,
                               RecordCandidateUse, MergeCandidateFrequency, SetCandidateOrder>;

  UserDataOperation() = default;
  template <typename T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, UserDataOperation>)UserDataOperation(T&& value)
      : value_(std::forward<T>(value)) {}

  OperationKind kind() const noexcept { return static_cast<OperationKind>(value_.index()); }
  const std::string& code() const noexcept;
  const std::string& word() const noexcept;
  const Variant& value() const noexcept { return value_; }
  template <typename T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&value_);
  }

  // A copy whose code is `map(code)`; word and other fields are kept.
  UserDataOperation remap_code(const std::function<std::string(std::string_view)>& map) const;

  // Compact JSON text (see operation_json.hpp).
  std::string serialize() const;

  bool operator==(const UserDataOperation&) const = default;

 private:
  Variant value_;
};

// The kind's name as written in JSON, e.g. "SetCandidateOrder".
std::string_view operation_kind_name(OperationKind kind) noexcept;

// Checks what the store requires before an operation is written: a code of
// 1..512 bytes without White_Space padding, a word of 1..4096 bytes, neither
// beginning with U+0000 (empty to SQLite), times that fit SQLite's signed
// integers, and a merged count above 0.
// Fails with an InvalidRecord error naming the first broken rule.
std::expected<void, UserDataError> validate_operation(const UserDataOperation& operation);

// The checks validate_operation makes of every kind's code and word, for a
// caller that holds them before any operation is made of them; all it
// checks of any kind but the two frequency kinds.
std::expected<void, UserDataError> validate_code_and_word(std::string_view code, std::string_view word);

// Whether the code or the word holds a control character (C0, DEL or C1;
// malformed UTF-8 counts too). Shown in lists, exported as text or committed
// into an application, such text can forge lines and terminal commands, so
// what comes from outside (imports, synchronised events) is refused with
// it. A reset marker's leading U+001F is the marker's own; the rest of its
// word is checked.
bool has_control_character(const UserDataOperation& operation) noexcept;

inline constexpr std::size_t kMaxOperationCodeBytes = 512;
inline constexpr std::size_t kMaxOperationWordBytes = 4096;
inline constexpr std::uint64_t kMaxStoredUnixSeconds = 9223372036854775807ULL;

}  // namespace vl_user_data
