/*
 * Converts operations to JSON and back. An operation is an object with a single member, whose key
 * is the kind's name and whose value holds the fields. Reading goes through read_operation for the
 * outer object, read_variant_name to find the kind's row in kKinds, read_fields to collect the
 * values that row describes, and build to make the operation. The writer does not use that table,
 * so a kind or field name has to be changed in both places.
 */
#include "velto/user_data/operation_json.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "velto/base/json_writer.hpp"
#include "velto/base/text_format.hpp"

namespace vl_user_data {

// ---------------------------------------------------------------- writing

void append_operation_json(std::string& out, const UserDataOperation& operation) {
  // The result has the shape {"SetCandidateOrder":{"code":"ni","word":"你","position":2}}. The
  // kind's name needs no escaping, unlike the code and word.
  out.append("{\"");
  out.append(operation_kind_name(operation.kind()));
  out.append("\":{");
  vl_base::append_json_string_member(out, "code", operation.code(), /*first=*/true);
  vl_base::append_json_string_member(out, "word", operation.word());
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        // Adds the fields beyond code and word. Kinds that have only those two match no branch and
        // write nothing more.
        if constexpr (std::is_same_v<T, SetCommonOverride>) {
          vl_base::append_json_key(out, "common");
          out.append(op.common ? "true" : "false");
        } else if constexpr (std::is_same_v<T, RecordCandidateUse>) {
          vl_base::append_json_u64_member(out, "used_at_unix_seconds", op.used_at_unix_seconds);
        } else if constexpr (std::is_same_v<T, MergeCandidateFrequency>) {
          vl_base::append_json_u64_member(out, "count", op.count);
          vl_base::append_json_u64_member(out, "last_used_unix_seconds", op.last_used_unix_seconds);
        } else if constexpr (std::is_same_v<T, SetCandidateOrder>) {
          vl_base::append_json_u64_member(out, "position", op.position);
        }
      },
      operation.value());
  out.append("}}");
}

std::string serialize_operation(const UserDataOperation& operation) {
  std::string out;
  // Only an estimate to save reallocations: escaped characters can make the text longer, and the
  // string then grows.
  out.reserve(64 + operation.code().size() + operation.word().size());
  append_operation_json(out, operation);
  return out;
}

std::string UserDataOperation::serialize() const { return serialize_operation(*this); }

// ---------------------------------------------------------------- reading

namespace {

using vl_base::JsonReader;
using Error = OperationJsonError;

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kKeyMustBeString = "key must be a string";

// U32 is separate from U64 so that a value too large for its field is refused while reading,
// although both are collected in 64-bit slots.
enum class FieldType : std::uint8_t { String, Bool, U32, U64 };

// Describes the JSON form of one kind. Only the first field_count entries of the two arrays count;
// the rest is filler to reach the fixed size of 4.
struct KindSpec {
  OperationKind kind;
  std::string_view name;
  std::array<std::string_view, 4> field_names;
  std::array<FieldType, 4> field_types;
  std::size_t field_count;
  std::string_view expecting;

  // The span points into this KindSpec, so the shape must not outlive it. Rows of kKinds last for
  // the whole program.
  vl_base::JsonRecordShape shape() const {
    return {expecting, std::span<const std::string_view>(field_names.data(), field_count)};
  }
};

constexpr auto S = FieldType::String;

// Each row must list the code first and the word second, with numbers from the third place on,
// because read_fields and build rely on those indexes. Rows are found by name, so their order only
// affects the list in the unknown-variant message.
constexpr std::array<KindSpec, 8> kKinds = {{
    {OperationKind::SetCommonOverride,
     "SetCommonOverride",
     {"code", "word", "common", ""},
     {S, S, FieldType::Bool, S},
     3,
     "struct variant UserDataOperation::SetCommonOverride"},
    {OperationKind::SetManualPromotion,
     "SetManualPromotion",
     {"code", "word", "", ""},
     {S, S, S, S},
     2,
     "struct variant UserDataOperation::SetManualPromotion"},
    {OperationKind::SuppressCandidate,
     "SuppressCandidate",
     {"code", "word", "", ""},
     {S, S, S, S},
     2,
     "struct variant UserDataOperation::SuppressCandidate"},
    {OperationKind::AddUserEntry,
     "AddUserEntry",
     {"code", "word", "", ""},
     {S, S, S, S},
     2,
     "struct variant UserDataOperation::AddUserEntry"},
    {OperationKind::RemoveUserEntry,
     "RemoveUserEntry",
     {"code", "word", "", ""},
     {S, S, S, S},
     2,
     "struct variant UserDataOperation::RemoveUserEntry"},
    {OperationKind::RecordCandidateUse,
     "RecordCandidateUse",
     {"code", "word", "used_at_unix_seconds", ""},
     {S, S, FieldType::U64, S},
     3,
     "struct variant UserDataOperation::RecordCandidateUse"},
    {OperationKind::MergeCandidateFrequency,
     "MergeCandidateFrequency",
     {"code", "word", "count", "last_used_unix_seconds"},
     {S, S, FieldType::U32, FieldType::U64},
     4,
     "struct variant UserDataOperation::MergeCandidateFrequency"},
    {OperationKind::SetCandidateOrder,
     "SetCandidateOrder",
     {"code", "word", "position", ""},
     {S, S, FieldType::U32, S},
     3,
     "struct variant UserDataOperation::SetCandidateOrder"},
}};

// Names must match exactly, including case. The pointer refers to the constant table and stays
// valid.
const KindSpec* find_kind(std::string_view name) {
  for (const auto& spec : kKinds) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

std::string unknown_variant_message(std::string_view name) {
  std::array<std::string_view, kKinds.size()> names;
  for (std::size_t i = 0; i < kKinds.size(); ++i) names[i] = kKinds[i].name;
  return vl_base::fill("unknown variant `{}`, expected {}", name, vl_base::json_expected_names(names));
}

// Room for the values of whichever kind is read: the code and word in strings, then a flag or up
// to two numbers. A number sits at its field index minus 2.
struct FieldValues {
  std::string strings[2];
  bool flag = false;
  std::uint64_t numbers[2] = {0, 0};
};

// Moves the strings out of the collected values, so those are used up afterwards.
UserDataOperation build(const KindSpec& spec, FieldValues&& v) {
  std::string& code = v.strings[0];
  std::string& word = v.strings[1];
  switch (spec.kind) {
    case OperationKind::SetCommonOverride:
      return SetCommonOverride{std::move(code), std::move(word), v.flag};
    case OperationKind::SetManualPromotion:
      return SetManualPromotion{std::move(code), std::move(word)};
    case OperationKind::SuppressCandidate:
      return SuppressCandidate{std::move(code), std::move(word)};
    case OperationKind::AddUserEntry:
      return AddUserEntry{std::move(code), std::move(word)};
    case OperationKind::RemoveUserEntry:
      return RemoveUserEntry{std::move(code), std::move(word)};
    case OperationKind::RecordCandidateUse:
      return RecordCandidateUse{std::move(code), std::move(word), v.numbers[0]};
    case OperationKind::MergeCandidateFrequency:
      // The count is field 2 and the time is field 3, hence slots 0 and 1. The cast loses nothing,
      // because read_fields already limited the count to 32 bits.
      return MergeCandidateFrequency{std::move(code), std::move(word), static_cast<std::uint32_t>(v.numbers[0]),
                                     v.numbers[1]};
    case OperationKind::SetCandidateOrder:
      return SetCandidateOrder{std::move(code), std::move(word), static_cast<std::uint32_t>(v.numbers[0])};
  }
  // The switch handles each kind that kKinds contains, so a row from that table does not get here.
  return AddUserEntry{};
}

// read_record calls read_field with an index into the row's field names, and that index selects
// both the type to read and the slot to fill. Only the JSON form is checked here; the rules of
// validate_operation are left to the caller.
std::expected<UserDataOperation, Error> read_fields(JsonReader& reader, const KindSpec& spec) {
  FieldValues values;
  auto read_field = [&](std::size_t index) -> vl_base::JsonResult<void> {
    switch (spec.field_types[index]) {
      case FieldType::String: {
        auto text = reader.read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        values.strings[index] = std::move(*text);
        return {};
      }
      case FieldType::Bool: {
        auto flag = reader.read_bool();
        if (!flag) return std::unexpected(std::move(flag.error()));
        values.flag = *flag;
        return {};
      }
      case FieldType::U32:
      case FieldType::U64: {
        auto n = spec.field_types[index] == FieldType::U64 ? reader.read_u64()
                                                            : reader.read_unsigned(UINT32_MAX, "u32");
        if (!n) return std::unexpected(std::move(n.error()));
        // Maps field 2 to slot 0 and field 3 to slot 1. A number listed at index 0 or 1 in kKinds
        // would wrap around and write outside the array.
        values.numbers[index - 2] = *n;
        return {};
      }
    }
    return {};
  };
  if (auto r = reader.read_record(spec.shape(), read_field); !r) return std::unexpected(std::move(r.error()));
  return build(spec, std::move(values));
}

// The reader must already be past the opening quote; both callers advance over it first.
std::expected<const KindSpec*, Error> read_variant_name(JsonReader& reader) {
  auto name = reader.read_string_body();
  if (!name) return std::unexpected(std::move(name.error()));
  const KindSpec* spec = find_kind(*name);
  if (!spec) return reader.error(unknown_variant_message(*name));
  return spec;
}

}  // namespace

// Reads one operation and stops right after its closing brace, so whatever follows is left to the
// caller.
std::expected<UserDataOperation, OperationJsonError> read_operation(JsonReader& reader) {
  reader.skip_white_space();
  if (reader.at_end()) return reader.peek_error(kEofValue);
  const char c = reader.peek();
  // A string in place of an object always ends in an error. The name is still read first, so that
  // an unknown one gets the message listing the known kinds.
  if (c == '"') {
    reader.advance();
    auto spec = read_variant_name(reader);
    if (!spec) return std::unexpected(std::move(spec.error()));
    // Every kind carries fields: a bare name is never an operation.
    return reader.error("invalid type: unit variant, expected struct variant");
  }
  if (c != '{') return reader.peek_error(kExpectedValue);
  reader.advance();
  reader.skip_white_space();
  if (reader.at_end()) return reader.peek_error(kEofObject);
  // Tested before the quote so that an empty object gets its own message and not the one about
  // keys.
  if (reader.peek() == '}') return reader.peek_error(kExpectedValue);
  if (reader.peek() != '"') return reader.peek_error(kKeyMustBeString);
  reader.advance();
  auto spec = read_variant_name(reader);
  if (!spec) return std::unexpected(std::move(spec.error()));
  if (auto r = reader.read_colon(); !r) return std::unexpected(std::move(r.error()));
  auto operation = read_fields(reader, **spec);
  if (!operation) return operation;
  reader.skip_white_space();
  if (reader.at_end()) return reader.error(kEofObject);
  // Only one member is allowed: a comma and a second kind after the first end up here as an error.
  if (reader.peek() != '}') return reader.error(kExpectedValue);
  reader.advance();
  return operation;
}

// Reads an operation embedded in a longer document, starting at pos. pos moves past it only on
// success; after an error it keeps its old value.
std::expected<UserDataOperation, OperationJsonError> read_operation_value(std::string_view document, std::size_t& pos) {
  JsonReader reader(document, pos);
  auto operation = read_operation(reader);
  if (operation) pos = reader.pos();
  return operation;
}

std::expected<UserDataOperation, OperationJsonError> deserialize_operation(std::string_view text) {
  JsonReader reader(text, 0);
  auto operation = read_operation(reader);
  if (!operation) return operation;
  // The operation must be the whole text, so anything left over that expect_end does not accept
  // turns a good read into an error.
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return operation;
}

}  // namespace vl_user_data
