// Counting the records of a TOML text before it is parsed: a lexical pass
// that knows strings, comments, table headers and nesting, and nothing else.
#include <array>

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

}  // namespace

std::size_t count_toml_records(std::string_view text, std::size_t limit) noexcept {
  // Deeper nesting than this is refused by parse_toml_document anyway.
  constexpr std::size_t kMaxDepth = 128;
  std::array<bool, kMaxDepth> is_array{};  // of each open array or inline table
  std::size_t depth = 0;
  std::size_t count = 0;
  bool line_start = true;       // only blanks since the last line feed
  bool expect_element = false;  // in an array, after "[" or ","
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
    // A header stands at the start of a line outside any value; it holds no
    // line feed, and what follows it on its line is a comment at most.
    if (depth == 0 && line_start && c == '[') {
      if (text.substr(i, 2) == "[[" && ++count > limit) return count;
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    line_start = false;
    const bool in_array = depth > 0 && is_array[depth - 1];
    if (in_array && expect_element && c != ']' && c != ',') {
      if (++count > limit) return count;
      expect_element = false;
    }
    switch (c) {
      case '"':
      case '\'':
        i = skip_string(text, i);
        continue;
      case '[':
      case '{':
        if (depth == kMaxDepth) return count;
        is_array[depth++] = c == '[';
        expect_element = c == '[';
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        expect_element = false;
        break;
      case ',':
        expect_element = in_array;
        break;
      default:
        break;
    }
    ++i;
  }
  return count;
}

}  // namespace vl_config
