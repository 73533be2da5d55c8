#pragma once
// A parsed TOML text as the configuration readers see it: every value with
// its kind and its byte range in the text, every table's entries in the order
// in which their keys first appear. The TOML library stays behind
// parse_toml_document; nothing else includes it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl_config {

class TomlReadError;

// A byte range [start, end) in the UTF-8 text that was parsed.
struct ByteSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

using TextPosition = std::optional<ByteSpan>;

enum class TomlKind : std::uint8_t {
  String,
  Integer,
  Float,
  Boolean,
  DateTime,       // offset or local date-time, local date, local time
  Array,          // `x = [...]`, inline tables inside included
  ArrayOfTables,  // `[[x]]` headers
  Table,          // own header, dotted keys, or implied by a deeper header
  InlineTable,    // `x = { ... }`
};

struct TomlEntry;

struct TomlKey {
  std::string text;       // quotes removed, escapes resolved
  TextPosition position;  // the key (or this segment of a dotted key) as written
};

struct TomlValue {
  TomlKind kind = TomlKind::Table;
  TextPosition position;
  std::string text;            // String: the resolved text; DateTime: TOML notation
  std::int64_t integer = 0;    // Integer
  double number = 0.0;         // Float
  bool boolean = false;        // Boolean
  std::vector<TomlValue> elements;  // Array, ArrayOfTables
  std::vector<TomlEntry> entries;   // Table, InlineTable: document order

  bool is_table() const noexcept { return kind == TomlKind::Table || kind == TomlKind::InlineTable; }
  bool is_array() const noexcept { return kind == TomlKind::Array || kind == TomlKind::ArrayOfTables; }
  // The entry with this key, if any (tables only).
  const TomlValue* find(std::string_view key) const noexcept;
};

struct TomlEntry {
  TomlKey key;
  TomlValue value;
};

// The size cap of velto.toml and the advanced settings text.
inline constexpr std::size_t kMaxTomlTextBytes = 4 * 1024 * 1024;
// For documents whose callers bound the text themselves.
inline constexpr std::size_t kNoTomlSizeLimit = static_cast<std::size_t>(-1);
// How deep a text may nest tables, keys and arrays. Parsers recurse once per
// level, so a few kilobytes of brackets would otherwise run the stack out;
// real files nest a handful of levels.
inline constexpr std::size_t kMaxTomlNesting = 64;

// Parses a whole TOML 1.0 text; a text above `max_bytes` is refused before
// parsing. The root is a Table. A text that nests tables, keys or arrays
// more than kMaxTomlNesting levels deep is refused before parsing.
// A text that is not valid TOML (a key or table defined twice included)
// gives an error whose position is the one character at which parsing failed
// (empty at the very end of the text), with no key path and no document
// attached.
std::expected<TomlValue, TomlReadError> parse_toml_document(std::string_view text,
                                                           std::size_t max_bytes = kMaxTomlTextBytes);

}  // namespace vl_config
