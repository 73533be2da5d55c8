#pragma once
// Reading a TOML text unit by unit, for texts too large to hold as one
// document: each value of a root key, and each record of the root keys
// named as record lists, is built on its own, handed to the caller and
// dropped. What is built is counted as it is built, so that a text holding
// far more than its records justify is refused at the item that passes the
// bound, not after it has cost seconds and gigabytes.
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "velto/config/toml_document.hpp"
#include "velto/config/toml_read_error.hpp"

namespace vl_config {

// A root key whose value is a list of records, and, where its reader
// knows them, the fields of those records in order. A record of known
// fields is built of them alone: of an array, the values past its fields
// are read and dropped, and neither kept nor counted, however many there
// are; a table ends at its first key that is none of its fields. Without
// fields, every record is built whole.
struct TomlRecordList {
  std::string_view name;
  std::span<const std::string_view> fields = {};
};

// Items are every table (of a header, of a dotted key, implied by either,
// or inline), every array, every part of a key or header as written, and
// every value built. A record is a table or an array that is an element of
// a record list; all it builds is its own. A value past a record's fields
// counts nothing toward the record. The keys of its inline tables, built
// while it is read for their duplicate checks, are bounded by the same
// number on their own, each such value afresh: each key, and each table
// its dotted keys make, counts once however often its name is written.
// Any other element of a record list (an integer, say) is no record and
// counts outside the records.
struct TomlStreamLimits {
  std::size_t items_per_record = 0;
  std::size_t items_outside_records = 0;  // in all
};

class TomlStreamHandler {
 public:
  virtual ~TomlStreamHandler() = default;

  // A root key with its whole value, unless that value is the array of a
  // record list. A plain value is handed over at the end of its line; a
  // table made by headers or dotted keys, to which a later header may add,
  // at the end of the text.
  virtual std::expected<void, TomlReadError> entry(const TomlEntry& entry) = 0;

  // A record of record list `list` (an index into the names given) begins:
  // a table or array in `list = [...]`, or a `[[list]]` header. Nothing of
  // it is built yet, so a caller counting records stops the text at the
  // first one too many.
  virtual std::expected<void, TomlReadError> record(std::size_t) { return {}; }

  // An element of record list `list`, valid for the call only,
  // each list's in the order of the text: an element of `list = [...]`
  // once the comma or bracket after it is read, a `[[list]]` table once the
  // next `[[list]]` header or the end of the text shows that nothing more is
  // added to it. A record table that meets a key that is none of its fields
  // is handed over as read so far, that key its last entry (with its value
  // unread), and the text is refused there: with the handler's error, or,
  // if the handler takes the record, as an unknown field.
  virtual std::expected<void, TomlReadError> element(std::size_t list, const TomlValue& element) = 0;
};

// Reads `text` as TOML 1.0, accepting what parse_toml_document accepts and
// giving the same values with the same positions (but for what records of
// known fields leave out, above), and stops at the first fault: a syntax
// fault (a key or table defined twice included), an error of the handler,
// a key of a record that is none of its fields, a value nested more than
// kMaxTomlNesting deep, or an item past `limits`. Faults are reported as
// the handler or the text meets them, so of several faults the first met
// is the one reported.
std::expected<void, TomlReadError> read_toml_stream(std::string_view text,
                                                    std::span<const TomlRecordList> record_lists,
                                                    const TomlStreamLimits& limits, TomlStreamHandler& handler);

}  // namespace vl_config
