#pragma once
// What an import of personal data would do to the stored data of the same
// table: operations that add something, conflicts with decisions the user
// already made (reported, never applied), and entries already present.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velto/user_data/operation.hpp"

namespace vl_user_data {

// The same (code, word) is marked common in one and not in the other.
struct CommonConflict {
  std::string code;
  std::string word;
  bool stored_common = false;
  bool incoming_common = false;
  bool operator==(const CommonConflict&) const = default;
};

// The code already promotes another word.
struct PromotionConflict {
  std::string code;
  std::string stored_word;
  std::string incoming_word;
  bool operator==(const PromotionConflict&) const = default;
};

// The same (code, word) already has another manual position.
struct OrderConflict {
  std::string code;
  std::string word;
  std::uint32_t stored_position = 0;
  std::uint32_t incoming_position = 0;
  bool operator==(const OrderConflict&) const = default;
};

using UserDataImportConflict = std::variant<CommonConflict, PromotionConflict, OrderConflict>;

struct UserDataImportPreview {
  // Grouped by kind: overrides, promotions, suppressions, user entries,
  // frequencies, orders; each group in the incoming order.
  std::vector<UserDataOperation> operations;
  std::vector<UserDataImportConflict> conflicts;
  // Incoming entries stored already with the same value.
  std::uint64_t unchanged = 0;
  // Incoming entries skipped, never applied: their code or word holds a
  // control character.
  std::uint64_t refused = 0;
  bool operator==(const UserDataImportPreview&) const = default;
};

}  // namespace vl_user_data
