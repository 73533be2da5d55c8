#pragma once
// The quick-symbol dictionary: the user-edited text behind quick symbols (the
// trigger followed by a short letter code). One entry per line, a code, a tab
// and a text, optionally after a YAML-like header that names the columns.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vl_config::quick_symbols {

// Code to texts: codes in byte order, each code's texts in the order of their
// first appearance, without repeats.
using QuickSymbolMap = std::map<std::string, std::vector<std::string>>;

inline constexpr std::size_t max_text_bytes = 262144;
inline constexpr std::size_t max_code_bytes = 16;
inline constexpr std::size_t max_symbol_bytes = 256;

enum class ParseErrorKind : std::uint8_t {
  too_large,
  missing_code_column,
  missing_text_column,
  bad_line,
  unclosed_header,
  no_entries,
};

struct ParseError {
  ParseErrorKind kind;
  std::size_t line = 0;  // 1-based, counted after leading byte-order marks; bad_line only

  // The Chinese message shown to the user.
  std::string message() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Parses a whole dictionary text. The first fault ends the parse.
std::expected<QuickSymbolMap, ParseError> parse_quick_symbols(std::string_view text);

}  // namespace vl_config::quick_symbols
