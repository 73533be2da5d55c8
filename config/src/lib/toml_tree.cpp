// The value tree of a TOML text and the writer of the velto.toml layout.
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/read_rules.hpp"
#include "velto/config/toml_document.hpp"
#include "velto/config/toml_read_error.hpp"
#include "velto/config/toml_tree.hpp"

namespace vl_config {

namespace {

// The segments of a dotted key; none when one of them is empty.
std::optional<std::vector<std::string_view>> dotted_segments(std::string_view dotted_key) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = dotted_key.find('.', start);
    // For "a.b" the first round cuts substr(0, 1) = "a" and moves start to 2; the second finds no
    // dot and takes the rest, "b". The segments are views into dotted_key and must not outlive it.
    const std::string_view segment = dotted_key.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (segment.empty()) return std::nullopt;
    segments.push_back(segment);
    if (dot == std::string_view::npos) return segments;
    // After a trailing dot, start equals the key's size, so the next segment comes out empty and
    // "a." is rejected like "a..b".
    start = dot + 1;
  }
}

}  // namespace

// Descends one segment at a time and returns a pointer into root, or null for a missing entry or
// an empty segment. A key that itself contains a dot cannot be reached, since each dot separates
// segments.
const TomlNode* find_dotted(const TomlTable& root, std::string_view dotted_key) noexcept {
  const TomlTable* table = &root;
  const TomlNode* node = nullptr;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = dotted_key.find('.', start);
    const std::string_view segment = dotted_key.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // table is null here when the previous segment named a value that is not a table:
    // "candidates.page_size.x" fails in its third round.
    if (table == nullptr || segment.empty()) return nullptr;
    auto it = table->find(segment);
    if (it == table->end()) return nullptr;
    node = &it->second;
    if (dot == std::string_view::npos) return node;
    table = node->table();
    start = dot + 1;
  }
}

// Works in two passes, a read-only probe and then the insertion, so a false return leaves root
// unchanged. Missing parent tables are created, and an existing value under the last segment is
// replaced whatever its kind.
bool set_dotted(TomlTable& root, std::string_view dotted_key, TomlNode value) {
  const auto segments = dotted_segments(dotted_key);
  if (!segments) return false;
  // Every existing entry above the last segment must be a table before
  // anything is inserted.
  const TomlTable* probe = &root;
  // The bound leaves out the last segment, whose entry is about to be overwritten and so need not
  // be a table.
  for (std::size_t i = 0; i + 1 < segments->size() && probe != nullptr; ++i) {
    auto it = probe->find((*segments)[i]);
    // Nothing exists below a missing entry, so nothing further down can conflict.
    if (it == probe->end()) break;
    probe = it->second.table();
    if (probe == nullptr) return false;
  }
  TomlTable* table = &root;
  for (std::size_t i = 0; i + 1 < segments->size(); ++i) {
    // try_emplace keeps a table that is already there and adds an empty one otherwise. The probe
    // has ruled out other kinds, so table() is not null.
    table = table->try_emplace(std::string((*segments)[i]), TomlTable{}).first->second.table();
  }
  (*table)[std::string(segments->back())] = std::move(value);
  return true;
}

// Strings come back raw, without quotes or escapes. Tables, arrays and date-times have no
// single-value text here and give nullopt, which single_value_text turns into a refusal.
std::optional<std::string> scalar_to_string(const TomlNode& node) {
  if (const auto* text = node.string()) return *text;
  if (const auto* number = node.integer()) return vl_base::fill("{}", *number);
  if (const auto* number = node.floating()) return format_float(*number);
  if (const auto* flag = node.boolean()) return std::string(*flag ? "true" : "false");
  return std::nullopt;
}

namespace {

// TOML allows only ASCII letters, digits, '_' and '-' in an unquoted key. An empty key, or one
// such as "@", has to be quoted by append_key.
bool is_bare_key(std::string_view key) noexcept {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void append_hex4(std::string& out, unsigned value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(value >> shift) & 0xF]);
}

}  // namespace

// Decodes one scalar at a time, with next_scalar moving pos past it, so escaping works on whole
// characters and not on single bytes.
void append_basic_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    auto scalar = vl_base::next_scalar(text, pos);
    if (!scalar) {
      // Bytes that do not decode become U+FFFD. Only one byte is skipped, so a valid character
      // right after a stray byte is still kept.
      out += "\xEF\xBF\xBD";
      pos = start + 1;
      continue;
    }
    const char32_t c = *scalar;
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\b': out += "\\b"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\f': out += "\\f"; break;
      case U'\r': out += "\\r"; break;
      default:
        // TOML does not allow these control characters raw in a basic string; those with a short
        // escape were handled above.
        if (c < 0x20 || c == 0x7F) {
          append_hex4(out, static_cast<unsigned>(c));
        } else {
          // Copies the original bytes of the scalar, so multi-byte characters stay readable in the
          // file.
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out.push_back('"');
}

namespace {

void append_key(std::string& out, std::string_view key) {
  if (is_bare_key(key)) {
    out.append(key);
  } else {
    append_basic_string(out, key);
  }
}

void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest form of a double that reads back exactly takes at most 24 characters, so the
  // buffer cannot run out.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out.append(text);
  // to_chars writes 5.0 as "5", which would be read back as an integer; the suffix keeps it a
  // float. Forms such as "1e+22" are already floats.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

bool is_table_array(const TomlNode& node) {
  const TomlArray* array = node.array();
  // An empty array has no element to carry a [[header]], so it counts as a plain value and is
  // written as [].
  if (array == nullptr || array->empty()) return false;
  for (const auto& element : *array) {
    if (!element.is_table()) return false;
  }
  return true;
}

// Written under a header of its own rather than as `key = value`.
bool is_section(const TomlNode& node) { return node.is_table() || is_table_array(node); }

void append_inline(std::string& out, const TomlNode& node);

void append_inline_array(std::string& out, const TomlArray& array) {
  out.push_back('[');
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i != 0) out += ", ";
    append_inline(out, array[i]);
  }
  out.push_back(']');
}

// Only tables nested inside arrays that also hold other values get here.
void append_inline_table(std::string& out, const TomlTable& table) {
  if (table.empty()) {
    out += "{}";
    return;
  }
  out += "{ ";
  bool first = true;
  for (const auto& [key, value] : table) {
    if (!first) out += ", ";
    first = false;
    append_key(out, key);
    out += " = ";
    append_inline(out, value);
  }
  out += " }";
}

void append_inline(std::string& out, const TomlNode& node) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TomlTable>) {
          append_inline_table(out, v);
        } else if constexpr (std::is_same_v<T, TomlArray>) {
          append_inline_array(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_basic_string(out, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          char buf[32];
          auto res = std::to_chars(buf, buf + sizeof buf, v);
          out.append(buf, res.ptr);
        } else if constexpr (std::is_same_v<T, double>) {
          append_float(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else {
          // What remains is TomlDateTime, whose text is written as it was read, without quotes.
          out += v.text;
        }
      },
      node.value);
}

void append_key_value(std::string& out, std::string_view key, const TomlNode& value) {
  append_key(out, key);
  out += " = ";
  const TomlArray* array = value.array();
  // Arrays of two or more elements get one line per element and a trailing comma. Shorter ones
  // stay on the key's line, as do arrays nested inside an element, because those go through
  // append_inline.
  if (array != nullptr && array->size() >= 2) {
    out += "[\n";
    for (const auto& element : *array) {
      out += "    ";
      append_inline(out, element);
      out += ",\n";
    }
    out += "]\n";
    return;
  }
  append_inline(out, value);
  out.push_back('\n');
}

std::string child_path(const std::string& path, std::string_view key) {
  std::string out = path;
  if (!out.empty()) out.push_back('.');
  // Quotes the key where needed, so "@" under symbols.mapping gives symbols.mapping."@" and the
  // result can go straight into a header.
  append_key(out, key);
  return out;
}

void start_section(std::string& out) {
  if (!out.empty()) out.push_back('\n');
}

void append_table_body(std::string& out, const TomlTable& table, const std::string& path);

void append_plain_values(std::string& out, const TomlTable& table) {
  for (const auto& [key, value] : table) {
    if (!is_section(value)) append_key_value(out, key, value);
  }
}

bool has_plain_values(const TomlTable& table) {
  for (const auto& entry : table) {
    if (!is_section(entry.second)) return true;
  }
  return false;
}

void append_sub_sections(std::string& out, const TomlTable& table, const std::string& path) {
  for (const auto& [key, value] : table) {
    if (!is_section(value)) continue;
    const std::string sub = child_path(path, key);
    if (const TomlTable* child = value.table()) {
      // A header only where it carries something: plain values, or the
      // existence of an empty table.
      if (child->empty() || has_plain_values(*child)) {
        start_section(out);
        out += '[' + sub + "]\n";
      }
      // Descends even when no header was written: for a table a that holds only a table b, just
      // [a.b] appears, which implies a.
      append_table_body(out, *child, sub);
    } else {
      // Each element needs its own [[header]], even an empty one, or the number of elements would
      // change. Sub-sections written after it belong to that latest element.
      for (const auto& element : *value.array()) {
        start_section(out);
        out += "[[" + sub + "]]\n";
        append_table_body(out, *element.table(), sub);
      }
    }
  }
}

void append_table_body(std::string& out, const TomlTable& table, const std::string& path) {
  // Plain values must come before any sub-section, because a `key = value` line belongs to the
  // header last written above it.
  append_plain_values(out, table);
  append_sub_sections(out, table, path);
}

// Both array kinds become TomlArray and both table kinds become TomlTable, so an inline table in
// the source may be written back as a section. Comments and layout are not carried over.
TomlNode convert(const TomlValue& value) {
  switch (value.kind) {
    case TomlKind::String:
      return TomlNode(value.text);
    case TomlKind::Integer:
      return TomlNode(value.integer);
    case TomlKind::Float:
      return TomlNode(value.number);
    case TomlKind::Boolean:
      return TomlNode(value.boolean);
    case TomlKind::DateTime:
      return TomlNode(TomlDateTime{value.text});
    case TomlKind::Array:
    case TomlKind::ArrayOfTables: {
      TomlArray array;
      array.reserve(value.elements.size());
      for (const auto& element : value.elements) array.push_back(convert(element));
      return TomlNode(std::move(array));
    }
    case TomlKind::Table:
    case TomlKind::InlineTable:
      break;
  }
  TomlTable table;
  for (const auto& entry : value.entries) table.insert_or_assign(entry.key.text, convert(entry.value));
  return TomlNode(std::move(table));
}

}  // namespace

std::string write_toml(const TomlTable& root) {
  std::string out;
  append_table_body(out, root, std::string());
  return out;
}

std::expected<TomlTable, TomlParseFailure> parse_toml(std::string_view text) {
  auto document = parse_toml_document(text);
  if (!document) {
    const TomlReadError& error = document.error();
    // An error without a position is reported at the start of the text.
    const LineColumn at = line_column_of(text, error.position() ? error.position()->start : 0);
    return std::unexpected(TomlParseFailure{error.message(), static_cast<std::uint32_t>(at.line),
                                            static_cast<std::uint32_t>(at.column)});
  }
  TomlNode root = convert(*document);
  // Relies on the document's root being a table; convert then yields a TomlTable and table() is
  // not null.
  return std::move(*root.table());
}

}  // namespace vl_config
