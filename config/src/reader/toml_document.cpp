// The one place that includes the TOML library. It turns the library's
// document into TomlValue: entries in the order of the text (the library
// keeps tables sorted by key), positions as UTF-8 byte ranges (the library
// counts lines and code-point columns), and arrays of tables told apart from
// arrays that merely hold inline tables.
#include "velto/config/toml_document.hpp"

#include <algorithm>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include <toml++/toml.h>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/toml_read_error.hpp"

namespace vl_config {

const TomlValue* TomlValue::find(std::string_view key) const noexcept {
  for (const auto& entry : entries) {
    if (entry.key.text == key) return &entry.value;
  }
  return nullptr;
}

namespace {

// Maps the library's (line, column) pairs onto byte offsets. Columns count
// characters: on an ASCII line a column is a byte count; a short line with
// other characters is walked; a long one gets a table of where its
// characters start, built when it is first asked for. Every lookup is thus
// cheap, also for a text with thousands of values on one line, and a large
// text costs no table of all its characters.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    // The library skips one leading byte-order mark without counting it.
    const std::size_t first = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    line_starts_.push_back(first);
    bool ascii = true;
    for (std::size_t i = first; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ascii_lines_.push_back(ascii);
        line_starts_.push_back(i + 1);
        ascii = true;
      } else if (static_cast<unsigned char>(text[i]) >= 0x80) {
        ascii = false;
      }
    }
    ascii_lines_.push_back(ascii);
  }

  std::optional<std::size_t> offset(const toml::source_position& at) const {
    if (at.line == 0) return std::nullopt;
    if (at.line > line_starts_.size()) return text_.size();
    const std::size_t line = at.line - 1;
    const std::size_t start = line_starts_[line];
    // A column past the end of its line stops at the line feed.
    const std::size_t line_end = line + 1 < line_starts_.size() ? line_starts_[line + 1] - 1 : text_.size();
    const std::size_t column = at.column == 0 ? 0 : at.column - 1;
    if (ascii_lines_[line]) return std::min(start + column, line_end);
    const std::string_view content = text_.substr(start, line_end - start);
    if (content.size() <= kWalkedLineBytes) return start + byte_of_character(content, column);
    auto [table, made] = long_lines_.try_emplace(line);
    if (made) {
      for (std::size_t pos = 0; pos < content.size();) {
        table->second.push_back(static_cast<std::uint32_t>(pos));
        std::size_t next = pos;
        pos = vl_base::next_scalar(content, next) ? next : pos + 1;
      }
    }
    const auto& starts = table->second;
    return start + (column < starts.size() ? starts[column] : content.size());
  }

  TextPosition span(const toml::source_region& region) const {
    const auto start = offset(region.begin);
    if (!start) return std::nullopt;
    const auto end = offset(region.end);
    return ByteSpan{*start, std::max(*start, end.value_or(*start))};
  }

 private:
  static constexpr std::size_t kWalkedLineBytes = 256;

  // The byte at which character `column` of `line` starts (the line's end
  // past its last character).
  static std::size_t byte_of_character(std::string_view line, std::size_t column) noexcept {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < column && pos < line.size(); ++n) {
      std::size_t next = pos;
      pos = vl_base::next_scalar(line, next) ? next : pos + 1;
    }
    return pos;
  }

  std::string_view text_;
  std::vector<std::size_t> line_starts_;
  std::vector<bool> ascii_lines_;
  // Lines longer than kWalkedLineBytes that hold other characters: where
  // each character starts, from the line's start (a line is far shorter
  // than 4 GiB whenever a table is worth keeping).
  mutable std::unordered_map<std::size_t, std::vector<std::uint32_t>> long_lines_;
};

bool before(const TomlKey& a, const TomlKey& b) noexcept {
  // Keys without a position (none are expected) go last, in key order.
  if (a.position && b.position) return a.position->start < b.position->start;
  if (a.position != b.position) return a.position.has_value();
  return a.text < b.text;
}

template <class T>
std::string stream_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Converts `node` and empties it as it goes, so that the library's copy of a
// large document is given back while ours is built.
TomlValue convert(toml::node& node, const LineIndex& lines) {
  TomlValue out;
  out.position = lines.span(node.source());
  switch (node.type()) {
    case toml::node_type::table: {
      auto& table = *node.as_table();
      out.kind = table.is_inline() ? TomlKind::InlineTable : TomlKind::Table;
      out.entries.reserve(table.size());
      for (auto it = table.begin(); it != table.end(); it = table.erase(it)) {
        out.entries.push_back(TomlEntry{TomlKey{std::string(it->first.str()), lines.span(it->first.source())},
                                        convert(it->second, lines)});
      }
      std::stable_sort(out.entries.begin(), out.entries.end(),
                       [](const TomlEntry& a, const TomlEntry& b) { return before(a.key, b.key); });
      break;
    }
    case toml::node_type::array: {
      auto& array = *node.as_array();
      // `[[x]]` headers make tables that are not inline; `x = [{...}]` does not.
      const bool of_tables = !array.empty() && std::all_of(array.begin(), array.end(), [](const toml::node& e) {
        const auto* t = e.as_table();
        return t != nullptr && !t->is_inline();
      });
      out.kind = of_tables ? TomlKind::ArrayOfTables : TomlKind::Array;
      // From the back, where removing an element moves nothing.
      out.elements.resize(array.size());
      for (std::size_t i = array.size(); i-- > 0; array.pop_back()) out.elements[i] = convert(array.back(), lines);
      break;
    }
    case toml::node_type::string:
      out.kind = TomlKind::String;
      out.text = node.as_string()->get();
      break;
    case toml::node_type::integer:
      out.kind = TomlKind::Integer;
      out.integer = node.as_integer()->get();
      break;
    case toml::node_type::floating_point:
      out.kind = TomlKind::Float;
      out.number = node.as_floating_point()->get();
      break;
    case toml::node_type::boolean:
      out.kind = TomlKind::Boolean;
      out.boolean = node.as_boolean()->get();
      break;
    case toml::node_type::date:
      out.kind = TomlKind::DateTime;
      out.text = stream_text(node.as_date()->get());
      break;
    case toml::node_type::time:
      out.kind = TomlKind::DateTime;
      out.text = stream_text(node.as_time()->get());
      break;
    case toml::node_type::date_time:
      out.kind = TomlKind::DateTime;
      out.text = stream_text(node.as_date_time()->get());
      break;
    case toml::node_type::none:
      break;
  }
  return out;
}

// The library words its syntax errors "Error while parsing <what>: <why>".
// They are reworded into this reader's own texts, each starting with the
// kind of fault, so that callers can tell the kinds apart. A key that fails
// on a line opening with "[" is part of a malformed table header.
std::string reword(std::string_view description, bool on_header_line) {
  std::string_view what;
  std::string_view why = description;
  constexpr std::string_view kLead = "Error while parsing ";
  if (description.starts_with(kLead)) {
    const auto colon = description.find(": ", kLead.size());
    if (colon != std::string_view::npos) {
      what = description.substr(kLead.size(), colon - kLead.size());
      why = description.substr(colon + 2);
    }
  }
  auto has = [&](std::string_view part) { return why.find(part) != std::string_view::npos; };
  if (has("cannot redefine existing") || has("into existing inline table")) {
    return vl_base::fill("duplicate key: {}", why);
  }
  if (what == "table header") return vl_base::fill("invalid table header: {}", why);
  if (has("expected a comment or whitespace")) {
    return vl_base::fill("expected newline or comment after the value: {}", why);
  }
  if (what.find("string") != std::string_view::npos || what.find("escape") != std::string_view::npos ||
      what.find("unicode") != std::string_view::npos) {
    return vl_base::fill("invalid string: {}", why);
  }
  if (what == "value" || what == "boolean" || has("could not determine value type")) {
    return vl_base::fill("invalid string or value (texts need quotes): {}", why);
  }
  if (on_header_line && (what == "key" || what == "bare key")) {
    return vl_base::fill("invalid table header: {}", why);
  }
  if (what == "key-value pair" || what == "key" || what == "bare key" || what == "root table") {
    return vl_base::fill("invalid key: {}", why);
  }
  return std::string(description);
}

// The library and the conversion below recurse once per level.
constexpr std::size_t kMaxNesting = kMaxTomlNesting;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool in_bare_token(char c) noexcept {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-' || c == '+' ||
         c == '.' || c == ':';
}

// The end of the string that opens at `at` (the end of the text when it
// never closes; an unclosed one-line string ends at its line feed).
std::size_t string_end(std::string_view text, std::size_t at) noexcept {
  const char quote = text[at];
  const bool escapes = quote == '"';
  const std::string_view triple = escapes ? std::string_view("\"\"\"") : std::string_view("'''");
  if (text.substr(at, 3) == triple) {
    std::size_t i = at + 3;
    while (i < text.size()) {
      if (escapes && text[i] == '\\') {
        i += 2;
      } else if (text.substr(i, 3) == triple) {
        i += 3;
        // Up to two quotes just before the closing ones belong to the text.
        for (int extra = 0; extra < 2 && i < text.size() && text[i] == quote; ++extra) ++i;
        return i;
      } else {
        ++i;
      }
    }
    return text.size();
  }
  std::size_t i = at + 1;
  while (i < text.size() && text[i] != '\n') {
    if (text[i] == quote) return i + 1;
    i += escapes && text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n' ? 2 : 1;
  }
  return i;
}

// Where the text first nests deeper than kMaxNesting, judged from the text
// outside strings and comments: a table header counts its dotted parts;
// after it every dot between key parts (not the one of a number) and every
// open bracket or brace adds a level, and a comma or a closing bracket
// returns to the level at which its bracket opened.
std::optional<std::size_t> too_deep_at(std::string_view text) noexcept {
  std::vector<std::size_t> saved;  // dotted parts counted when each bracket opened
  std::size_t header = 0;          // levels of the current table header
  std::size_t parts = 0;           // dotted parts counted at this point
  bool in_header = false;
  bool line_start = true;
  bool token_dot = false;  // the bare token being read holds a dot already
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      if (in_header) {
        header = parts + 1;
        in_header = false;
      }
      if (saved.empty()) parts = 0;
      line_start = true;
      token_dot = false;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      token_dot = false;
      ++i;
      continue;
    }
    const bool first_on_line = line_start;
    line_start = false;
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      i = string_end(text, i);
      token_dot = false;
      continue;
    }
    if (c == '[' && first_on_line && saved.empty()) {
      in_header = true;
      parts = 0;
      i += text.substr(i, 2) == "[[" ? 2 : 1;
      continue;
    }
    if (c == ']' && in_header) {
      header = parts + 1;
      parts = 0;
      in_header = false;
      i += text.substr(i, 2) == "]]" ? 2 : 1;
      continue;
    }
    if (c == '[' || c == '{') {
      saved.push_back(parts);
    } else if ((c == ']' || c == '}') && !saved.empty()) {
      parts = saved.back();
      saved.pop_back();
    } else if (c == ',' && !saved.empty()) {
      parts = saved.back();
    } else if (c == '.') {
      const bool in_number =
          !token_dot && i > 0 && is_digit(text[i - 1]) && i + 1 < text.size() && is_digit(text[i + 1]);
      if (!in_number) ++parts;
      token_dot = true;
    }
    if (!in_bare_token(c)) token_dot = false;
    const std::size_t depth = in_header ? parts + 1 : header + 2 * saved.size() + parts;
    if (depth > kMaxNesting) return i;
    ++i;
  }
  return std::nullopt;
}

// Whether the line holding `offset` starts with "[" after its blanks.
bool opens_with_bracket(std::string_view text, std::size_t offset) noexcept {
  offset = std::min(offset, text.size());
  const std::size_t before = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  const std::size_t first = text.find_first_not_of(" \t", before == std::string_view::npos ? 0 : before + 1);
  return first != std::string_view::npos && text[first] == '[';
}

TextPosition one_character_at(std::string_view text, std::optional<std::size_t> offset) {
  if (!offset) return std::nullopt;
  const std::size_t start = std::min(*offset, text.size());
  std::size_t end = start;
  if (end < text.size() && !vl_base::next_scalar(text, end)) end = start + 1;
  return ByteSpan{start, end};
}

}  // namespace

std::expected<TomlValue, TomlReadError> parse_toml_document(std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes) {
    TomlReadError error(vl_base::fill("TOML text too large: {} bytes, at most {}", text.size(), max_bytes));
    error.place_at(ByteSpan{0, 0});
    return std::unexpected(std::move(error));
  }
  if (const auto at = too_deep_at(text)) {
    TomlReadError error(vl_base::fill("TOML text nested more than {} levels deep", kMaxNesting));
    error.place_at(one_character_at(text, *at));
    return std::unexpected(std::move(error));
  }
  const LineIndex lines(text);
  try {
    toml::table root = toml::parse(text);
    TomlValue out = convert(root, lines);
    out.kind = TomlKind::Table;
    out.position = ByteSpan{0, text.size()};
    return out;
  } catch (const toml::parse_error& e) {
    const auto at = lines.offset(e.source().begin);
    TomlReadError error(reword(e.description(), at && opens_with_bracket(text, *at)));
    error.place_at(one_character_at(text, at));
    if (!error.position()) error.place_at(ByteSpan{text.size(), text.size()});
    return std::unexpected(std::move(error));
  } catch (const std::exception& e) {
    // Allocation failure and the like: still an error value, never a throw.
    TomlReadError error(vl_base::fill("TOML text could not be read: {}", e.what()));
    error.place_at(ByteSpan{0, 0});
    return std::unexpected(std::move(error));
  }
}

}  // namespace vl_config
