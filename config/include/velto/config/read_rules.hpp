#pragma once
// The reading rules shared by every reader of velto.toml and of the advanced
// settings text: value descriptions, the message texts, the scalar readers,
// enumerations, tables of values and records (by key or by position).
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velto/config/toml_document.hpp"
#include "velto/config/toml_read_error.hpp"

namespace vl_config {

template <class T>
using ReadResult = std::expected<T, TomlReadError>;

// The key under which a date-time is handed to a reader that expects a
// table: no record has a key of this name.
inline constexpr std::string_view kDateTimeMarker = "$__toml_private_datetime";

// Expecting texts of the scalar readers.
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";

// ---- Message texts ------------------------------------------------------

// "string \"...\"" with quotes, backslashes, controls, combining marks and
// other characters that do not print escaped; a long text cut after 80
// characters and marked "…". Keys and names in the messages below are cut
// the same way: a message never grows with the file.
std::string describe_string(std::string_view text);
// Shortest decimal that reads back as the same double, without exponent;
// ".0" added when there is no decimal point; inf, -inf, NaN.
std::string format_float(double value);
// The description of a value in type and range errors ("integer `1`",
// "map", "sequence", ...).
std::string describe_value(const TomlValue& value);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

TomlReadError invalid_type(const TomlValue& found, std::string_view expecting);
TomlReadError unknown_field(std::string_view key, std::span<const std::string_view> keys);
TomlReadError unknown_variant(std::string_view text, std::span<const std::string_view> names);

// ---- Scalar readers -----------------------------------------------------
// Each accepts exactly its own kind and places its error at the value.

ReadResult<bool> read_bool(const TomlValue& value);
ReadResult<std::uint8_t> read_u8(const TomlValue& value);
ReadResult<std::uint16_t> read_u16(const TomlValue& value);
ReadResult<std::uint32_t> read_u32(const TomlValue& value);
ReadResult<std::uint64_t> read_u64(const TomlValue& value);
ReadResult<std::size_t> read_usize(const TomlValue& value);
ReadResult<std::int32_t> read_i32(const TomlValue& value);
ReadResult<std::string> read_text(const TomlValue& value);
ReadResult<std::vector<std::string>> read_text_list(const TomlValue& value);

// ---- Enumerations -------------------------------------------------------

// Reads one name of `names` from a string or a one-entry table whose value is
// empty; returns its index. Errors carry an empty key path.
ReadResult<std::size_t> read_enum_index(const TomlValue& value, std::span<const std::string_view> names);

// ---- Tables of values ---------------------------------------------------

// A date-time where a table is expected reads as one entry under the marker.
inline TomlValue date_time_as_table(const TomlValue& value) {
  TomlValue table;
  table.kind = TomlKind::Table;
  table.position = value.position;
  TomlValue text;
  text.kind = TomlKind::String;
  text.text = value.text;
  table.entries.push_back(TomlEntry{TomlKey{std::string(kDateTimeMarker), std::nullopt}, std::move(text)});
  return table;
}

// Places an error of the value under `entry` and adds the entry's key.
inline TomlReadError under_key(TomlReadError error, const TomlEntry& entry) {
  error.place_at(entry.value.position ? entry.value.position : entry.key.position);
  error.add_key(entry.key.text);
  return error;
}

// Any keys; values read by `read`; the result ordered by key bytes.
template <class Read>
auto read_value_table(const TomlValue& value, Read&& read)
    -> ReadResult<std::map<std::string, typename std::invoke_result_t<Read&, const TomlValue&>::value_type>> {
  using T = typename std::invoke_result_t<Read&, const TomlValue&>::value_type;
  std::map<std::string, T> out;
  const TomlValue* table = &value;
  TomlValue converted;
  if (value.kind == TomlKind::DateTime) {
    converted = date_time_as_table(value);
    table = &converted;
  } else if (!value.is_table()) {
    return std::unexpected(invalid_type(value, kExpectMap));
  }
  for (const auto& entry : table->entries) {
    auto item = read(entry.value);
    if (!item) {
      TomlReadError error = std::move(item.error());
      if (entry.key.text == kDateTimeMarker && !entry.key.position) {
        // The marker is no key of the text: nothing to add for it.
        return std::unexpected(std::move(error.place_at(value.position)));
      }
      return std::unexpected(std::move(under_key(std::move(error), entry).place_at(value.position)));
    }
    out.insert_or_assign(entry.key.text, std::move(*item));
  }
  return out;
}

ReadResult<std::map<std::string, std::string>> read_text_table(const TomlValue& value);

// ---- Records ------------------------------------------------------------

// Stores a value just read into `target`, or passes its error on: the body
// of most `read_key` callbacks below.
template <class T, class U>
ReadResult<void> assign_read(T& target, ReadResult<U>&& value) {
  if (!value) return std::unexpected(std::move(value.error()));
  target = std::move(*value);
  return {};
}

// How one record is read: its expecting text ("struct Name"), its keys in
// declaration order, and `read_key(index, value, record)` that reads the
// value of key `index` into the record. Keys whose bit is set in
// `required_keys` must be given: in a table the first absent one, in
// declaration order, is reported as "missing field `x`" once the table's
// keys are read; an array too short to reach one is refused with
// "invalid length N, expected <expecting> with K elements". Other absent
// keys keep the record's value.
template <class Record, class ReadKey>
ReadResult<Record> read_record_with(const TomlValue& value, std::string_view expecting,
                                    std::span<const std::string_view> keys, Record record, ReadKey&& read_key,
                                    std::uint64_t required_keys = 0) {
  auto finish = [&](TomlReadError error) { return std::unexpected(std::move(error.place_at(value.position))); };
  auto required = [&](std::size_t index) { return index < 64 && (required_keys >> index & 1) != 0; };
  const TomlValue* table = &value;
  TomlValue converted;
  switch (value.kind) {
    case TomlKind::Table:
    case TomlKind::InlineTable:
      break;
    case TomlKind::DateTime:
      converted = date_time_as_table(value);
      table = &converted;
      break;
    case TomlKind::Array:
    case TomlKind::ArrayOfTables: {
      // By position; elements past the last key are not looked at. An
      // element's reader places its own errors; one that leaves it without
      // a position takes the whole array's.
      const std::size_t n = std::min(keys.size(), value.elements.size());
      for (std::size_t i = n; i < keys.size(); ++i) {
        if (!required(i)) continue;
        return finish(TomlReadError(std::string("invalid length ") + std::to_string(value.elements.size()) +
                                    ", expected " + std::string(expecting) + " with " + std::to_string(keys.size()) +
                                    (keys.size() == 1 ? " element" : " elements")));
      }
      for (std::size_t i = 0; i < n; ++i) {
        ReadResult<void> done = read_key(i, value.elements[i], record);
        if (!done) return finish(std::move(done.error()));
      }
      return record;
    }
    default:
      return finish(invalid_type(value, expecting));
  }
  // The keys given so far: a bit each, and a list for any past the 64th;
  // no allocation for a record (a backup reads a million).
  std::uint64_t seen_bits = 0;
  std::vector<bool> seen_beyond(keys.size() > 64 ? keys.size() - 64 : 0, false);
  auto seen = [&](std::size_t i) { return i < 64 ? (seen_bits >> i & 1) != 0 : bool(seen_beyond[i - 64]); };
  auto mark = [&](std::size_t i) {
    if (i < 64) {
      seen_bits |= std::uint64_t{1} << i;
    } else {
      seen_beyond[i - 64] = true;
    }
  };
  for (const auto& entry : table->entries) {
    std::size_t index = keys.size();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == entry.key.text) {
        index = i;
        break;
      }
    }
    if (index == keys.size()) {
      TomlReadError error = unknown_field(entry.key.text, keys);
      return finish(std::move(error.place_at(entry.key.position)));
    }
    if (seen(index)) return finish(TomlReadError("duplicate field `" + entry.key.text + "`"));
    mark(index);
    ReadResult<void> done = read_key(index, entry.value, record);
    if (!done) return finish(under_key(std::move(done.error()), entry));
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (required(i) && !seen(i)) return finish(TomlReadError("missing field `" + std::string(keys[i]) + "`"));
  }
  return record;
}

}  // namespace vl_config
