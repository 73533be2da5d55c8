#pragma once
// Reset markers: RemoveUserEntry words beginning with U+001F and a reserved
// text. They cancel a promotion, a suppression or a manual position rather
// than removing a user entry. This is the one place that recognises them.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velto/user_data/operation.hpp"

namespace vl_user_data {

// Whole word, exactly 22 bytes.
inline constexpr std::string_view kResetPromotionMarker = "\x1fvelto:reset-promotion";
// Prefixes (22 and 19 bytes) followed by the target word.
inline constexpr std::string_view kRestoreHiddenPrefix = "\x1fvelto:restore-hidden:";
inline constexpr std::string_view kResetOrderPrefix = "\x1fvelto:reset-order:";

// Views into the operation's own strings.
struct ResetOrder {
  std::string_view code;
  std::string_view word;
};
struct ResetPromotion {
  std::string_view code;
};
struct RestoreHidden {
  std::string_view code;
  std::string_view word;
};
using AutomaticOrderReset = std::variant<ResetOrder, ResetPromotion, RestoreHidden>;

// Classifies a RemoveUserEntry whose word is a reset marker; none for every
// other operation. The target word may be empty (it then matches no row).
std::optional<AutomaticOrderReset> automatic_order_reset(const UserDataOperation& operation) noexcept;
// The answer views into the operation: a temporary would leave it dangling.
std::optional<AutomaticOrderReset> automatic_order_reset(UserDataOperation&& operation) = delete;

// The operation that un-hides (code, word).
UserDataOperation restore_candidate_operation(std::string_view code, std::string_view word);
// The operations that cancel a manual position and a promotion.
UserDataOperation reset_order_operation(std::string_view code, std::string_view word);
UserDataOperation reset_promotion_operation(std::string_view code);

}  // namespace vl_user_data
