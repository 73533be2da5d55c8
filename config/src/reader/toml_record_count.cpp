// Counting what a TOML text holds before it is parsed: a lexical pass that
// knows strings, comments, table headers, keys and nesting, and nothing else.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "velto/config/toml_document.hpp"

namespace vl_config {
namespace {

// Past the string that starts at `at` (a quote). An unterminated string ends
// at the end of its line, or of the text for a multi-line one.
std::size_t skip_string(std::string_view text, std::size_t at) noexcept {
  const char quote = text[at];
  const bool basic = quote == '"';
  if (text.substr(at, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
    std::size_t i = at + 3;
    while (i < text.size()) {
      if (basic && text[i] == '\\') {
        i += 2;
      } else if (text.substr(i, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
        i += 3;
        // Up to two quotes of the content may stand right before the closing ones.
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
    if (basic && text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == quote) return i + 1;
    ++i;
  }
  return i;
}

std::string_view trim_blanks(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Where the name that starts at `at` ends: at the first `stop` outside its
// quoted parts, or at the end of the line.
std::size_t name_end(std::string_view text, std::size_t at, char stop) noexcept {
  std::size_t i = at;
  while (i < text.size() && text[i] != stop && text[i] != '\n') {
    i = text[i] == '"' || text[i] == '\'' ? skip_string(text, i) : i + 1;
  }
  return std::min(i, text.size());
}

enum class Item : std::uint8_t { Table, ArrayTable, Key, Element };

// Walks the text's items in order: each `[...]` and `[[...]]` header with
// the name between its brackets, each key (of a line or of an inline table)
// with its name up to "=", each element of an array with the depth of that
// array (1 for an array that is a key's value). `visit` returns false to
// stop the walk.
template <class Visit>
void walk(std::string_view text, Visit&& visit) {
  // Deeper nesting than this is refused by parse_toml_document anyway.
  constexpr std::size_t kMaxDepth = 128;
  std::array<bool, kMaxDepth> is_array{};  // of each open array or inline table
  std::size_t depth = 0;
  bool line_start = true;       // only blanks since the last line feed
  bool expect_element = false;  // in an array, after "[" or ","
  bool expect_key = false;      // in an inline table, after "{" or ","
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      line_start = true;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (depth == 0 && line_start) {
      // A header stands at the start of a line outside any value; it holds
      // no line feed, and what follows it on its line is a comment at most.
      if (c == '[') {
        const bool of_array = text.substr(i, 2) == "[[";
        const std::size_t start = i + (of_array ? 2 : 1);
        const std::string_view name = trim_blanks(text.substr(start, name_end(text, start, ']') - start));
        if (!visit(of_array ? Item::ArrayTable : Item::Table, std::size_t{0}, name)) return;
        while (i < text.size() && text[i] != '\n') ++i;
        continue;
      }
      // Any other line outside a value starts with a key.
      const std::size_t end = name_end(text, i, '=');
      if (!visit(Item::Key, std::size_t{0}, trim_blanks(text.substr(i, end - i)))) return;
      line_start = false;
      i = end;
      continue;
    }
    line_start = false;
    if (depth > 0 && is_array[depth - 1] && expect_element && c != ']' && c != ',') {
      expect_element = false;
      if (!visit(Item::Element, depth, std::string_view())) return;
    }
    if (depth > 0 && !is_array[depth - 1] && expect_key && c != '}' && c != ',') {
      expect_key = false;
      const std::size_t end = name_end(text, i, '=');
      if (!visit(Item::Key, depth, trim_blanks(text.substr(i, end - i)))) return;
      i = end;
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        i = skip_string(text, i);
        continue;
      case '[':
      case '{':
        if (depth == kMaxDepth) return;
        is_array[depth++] = c == '[';
        expect_element = c == '[';
        expect_key = c == '{';
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        expect_element = false;
        expect_key = false;
        break;
      case ',':
        expect_element = depth > 0 && is_array[depth - 1];
        expect_key = depth > 0 && !is_array[depth - 1];
        break;
      default:
        break;
    }
    ++i;
  }
}

// Whether a header's or key's name, as written, may be `name`: bare, in
// quotes, or in double quotes with escapes, which are not resolved here.
bool may_name(std::string_view written, std::string_view name) noexcept {
  if (written == name) return true;
  if (written.size() < 2 || (written.front() != '"' && written.front() != '\'') || written.back() != written.front())
    return false;
  const std::string_view inner = written.substr(1, written.size() - 2);
  if (inner == name) return true;
  return written.front() == '"' && inner.find('\\') != std::string_view::npos &&
         inner.find_first_of("\"'") == std::string_view::npos;
}

bool may_name_one_of(std::string_view written, std::span<const std::string_view> names) noexcept {
  for (const std::string_view name : names)
    if (may_name(written, name)) return true;
  return false;
}

}  // namespace

std::size_t count_toml_records(std::string_view text, std::size_t limit) noexcept {
  std::size_t count = 0;
  walk(text, [&](Item item, std::size_t, std::string_view) {
    if (item == Item::ArrayTable || item == Item::Element) ++count;
    return count <= limit;
  });
  return count;
}

TomlTally tally_toml(std::string_view text, std::span<const std::string_view> record_lists) noexcept {
  TomlTally tally;
  bool at_root = true;     // no header yet: keys are the root's
  bool list_value = false;  // the value being read belongs to a record list's root key
  walk(text, [&](Item item, std::size_t depth, std::string_view name) {
    switch (item) {
      case Item::ArrayTable:
      case Item::Table:
        at_root = false;
        list_value = false;
        ++(item == Item::ArrayTable && may_name_one_of(name, record_lists) ? tally.records : tally.other);
        break;
      case Item::Key:
        if (depth == 0) list_value = at_root && may_name_one_of(name, record_lists);
        ++tally.other;
        break;
      case Item::Element:
        ++(depth == 1 && list_value ? tally.records : tally.other);
        break;
    }
    return true;
  });
  return tally;
}

}  // namespace vl_config
