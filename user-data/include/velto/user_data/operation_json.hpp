#pragma once
// The JSON text of a UserDataOperation: an object with one member named after
// the kind, whose value holds the kind's fields. Written compactly in field
// order; read strictly, with messages that name the line and column.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "velto/base/json_reader.hpp"
#include "velto/user_data/operation.hpp"

namespace vl_user_data {

using OperationJsonError = vl_base::JsonError;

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

// The same, for a record reader that holds an operation as one of its fields.
std::expected<UserDataOperation, OperationJsonError> read_operation(vl_base::JsonReader& reader);

}  // namespace vl_user_data
