/*
 * Renders text so that control characters and broken UTF-8 show up as visible escapes. Both
 * escape_controls and quoted walk the text through append_scalars, which pairs each decoded scalar
 * with its source bytes; their callbacks choose between copying those bytes and writing an escape.
 * The in-line variant flattens line breaks and tabs first, then reuses escape_controls.
 */
#include "velto/base/quoted.hpp"

#include <charconv>
#include <cstdint>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

namespace vl_base {

namespace {

void append_code_point_escape(std::string& out, std::uint32_t code) {
  char hex[16];
  auto res = std::to_chars(hex, hex + sizeof hex, code, 16);
  out.append("\\u{").append(hex, res.ptr).push_back('}');
}

// Hands each scalar of `text` with its bytes to `each`; a byte that starts
// no valid scalar is escaped by its value.
template <typename Each>
void append_scalars(std::string& out, std::string_view text, Each each) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto scalar = next_scalar(text, pos);
    if (!scalar) {
      append_code_point_escape(out, static_cast<unsigned char>(text[at]));
      pos = at + 1;
      continue;
    }
    each(*scalar, text.substr(at, pos - at));
  }
}

}  // namespace

std::string escape_controls(std::string_view text) {
  const auto kept = [](char32_t c) { return c == U'\t' || c == U'\n'; };
  // has_control_character also returns true for invalid UTF-8, so text with broken bytes does not
  // take this shortcut.
  if (!has_control_character(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  append_scalars(out, text, [&](char32_t scalar, std::string_view bytes) {
    if (is_control(scalar) && !kept(scalar)) append_code_point_escape(out, static_cast<std::uint32_t>(scalar));
    else out.append(bytes);
  });
  return out;
}

std::string escape_controls_in_line(std::string_view text) {
  std::string flat(text);
  // Done first because escape_controls keeps tabs and line feeds. A CR LF pair becomes two spaces.
  for (char& c : flat) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return escape_controls(flat);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  append_scalars(out, text, [&](char32_t scalar, std::string_view bytes) {
    switch (scalar) {
      case U'"': out.append("\\\""); break;
      case U'\\': out.append("\\\\"); break;
      case U'\t': out.append("\\t"); break;
      case U'\r': out.append("\\r"); break;
      case U'\n': out.append("\\n"); break;
      case U'\0': out.append("\\0"); break;
      default:
        if (is_hidden_scalar(scalar)) append_code_point_escape(out, static_cast<std::uint32_t>(scalar));
        else out.append(bytes);
    }
  });
  out.push_back('"');
  return out;
}

}  // namespace vl_base
