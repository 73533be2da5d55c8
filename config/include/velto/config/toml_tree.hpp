#pragma once
// A TOML document tree with value semantics. Tables keep their keys in
// ascending byte order of the UTF-8 names, whatever the insertion order;
// that is the order in which velto.toml is written.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vl_config {

struct TomlNode;
using TomlTable = std::map<std::string, TomlNode, std::less<>>;
using TomlArray = std::vector<TomlNode>;

// A date, time or date-time kept in its TOML notation. No configuration value
// produces one; they survive in files only under keys that no record knows.
struct TomlDateTime {
  std::string text;
  friend bool operator==(const TomlDateTime&, const TomlDateTime&) = default;
};

struct TomlNode {
  std::variant<TomlTable, TomlArray, std::string, std::int64_t, double, bool, TomlDateTime> value;

  TomlNode() = default;
  TomlNode(TomlTable t) : value(std::move(t)) {}
  TomlNode(TomlArray a) : value(std::move(a)) {}
  TomlNode(std::string s) : value(std::move(s)) {}
  TomlNode(const char* s) : value(std::string(s)) {}
  TomlNode(std::string_view s) : value(std::string(s)) {}
  TomlNode(std::int64_t i) : value(i) {}
  TomlNode(int i) : value(std::int64_t{i}) {}
  TomlNode(double d) : value(d) {}
  TomlNode(bool b) : value(b) {}
  TomlNode(TomlDateTime d) : value(std::move(d)) {}

  bool is_table() const noexcept { return std::holds_alternative<TomlTable>(value); }
  bool is_array() const noexcept { return std::holds_alternative<TomlArray>(value); }
  const TomlTable* table() const noexcept { return std::get_if<TomlTable>(&value); }
  TomlTable* table() noexcept { return std::get_if<TomlTable>(&value); }
  const TomlArray* array() const noexcept { return std::get_if<TomlArray>(&value); }
  const std::string* string() const noexcept { return std::get_if<std::string>(&value); }
  const std::int64_t* integer() const noexcept { return std::get_if<std::int64_t>(&value); }
  const double* floating() const noexcept { return std::get_if<double>(&value); }
  const bool* boolean() const noexcept { return std::get_if<bool>(&value); }

  friend bool operator==(const TomlNode&, const TomlNode&) = default;
};

// Walks a dotted key ("ui.candidate_style.font_size") segment by segment,
// comparing bytes. Returns nullptr when a segment is empty or missing, or a
// non-table is in the way.
const TomlNode* find_dotted(const TomlTable& root, std::string_view dotted_key) noexcept;

// Puts `value` under a dotted key, replacing what is there and inserting an
// empty table for every missing segment above it. False, with the tree
// unchanged, when a non-table is in the way or a segment is empty.
bool set_dotted(TomlTable& root, std::string_view dotted_key, TomlNode value);

// The text of a single value (string, integer, float, boolean); none for a
// table, an array or a date-time.
std::optional<std::string> scalar_to_string(const TomlNode& node);

// The TOML text of a tree, in the layout velto.toml is written in:
// - keys in ascending byte order; in each table the plain values first, then
//   the sub-tables, each under a `[dotted.name]` header (a table that holds
//   only sub-tables gets no header of its own unless it is empty);
// - an array of two or more elements one element per line, indented by four
//   spaces, each followed by a comma;
// - strings as basic strings with escapes, bare keys where TOML allows them;
// - a non-empty array whose elements are all tables as `[[name]]` sections.
// One blank line separates sections; the text ends with a line feed unless
// the tree is empty.
std::string write_toml(const TomlTable& root);

// Appends `text` as a TOML basic string with escapes. Bytes that are not
// UTF-8 become U+FFFD so that the text stays readable TOML.
void append_basic_string(std::string& out, std::string_view text);

// Parses TOML text into a tree. The error is the parser's message with the
// line and column of the fault.
struct TomlParseFailure {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};
std::expected<TomlTable, TomlParseFailure> parse_toml(std::string_view text);

}  // namespace vl_config
