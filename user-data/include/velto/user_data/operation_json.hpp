#pragma once
// The JSON text of a UserDataOperation: an object with one member named after
// the kind, whose value holds the kind's fields. Written compactly in field
// order; read strictly, with messages that name the line and column.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "velto/user_data/operation.hpp"

namespace vl_user_data {

struct OperationJsonError {
  // Full message, ending in " at line {} column {}".
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
};

// Compact JSON; never fails.
std::string serialize_operation(const UserDataOperation& operation);
void append_operation_json(std::string& out, const UserDataOperation& operation);

// Reads a whole text holding one operation; anything but white space after it
// is refused.
std::expected<UserDataOperation, OperationJsonError> deserialize_operation(std::string_view text);

// Reads one operation value that starts at `pos` inside a larger JSON
// document (leading white space skipped). On success `pos` is just past the
// value. Error positions are counted in `document`.
std::expected<UserDataOperation, OperationJsonError> read_operation_value(std::string_view document, std::size_t& pos);

// Appends `text` as a JSON string with the escapes the writer uses
// (\" \\ \b \t \n \f \r, other controls as \u00xx, everything else as is).
void append_json_string(std::string& out, std::string_view text);

}  // namespace vl_user_data
