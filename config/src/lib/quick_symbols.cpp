/*
 * Parses a quick-symbol dictionary, a text of tab-separated lines with an optional header between
 * "---" and "...", into a map from code to its symbols. The parser walks the text once, line by
 * line; flags record whether it is in the header, in the header's column list or past the first
 * entry. The header's columns decide which fields hold code and symbol, and both are checked
 * before they are stored. The first bad line ends the parse with a ParseError, so no partial map
 * is returned.
 */
#include "velto/config/quick_symbols.hpp"

#include <unordered_set>

#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

namespace vl_config::quick_symbols {

// Only bad_line uses the line number. The final return serves a kind outside the listed cases.
std::string ParseError::message() const {
  switch (kind) {
    case ParseErrorKind::too_large:
      return "快符文件不能超过 256 KiB";
    case ParseErrorKind::missing_code_column:
      return "快符 columns 缺少 code 列";
    case ParseErrorKind::missing_text_column:
      return "快符 columns 缺少 text 列";
    case ParseErrorKind::bad_line:
      return vl_base::fill("快符第 {} 行格式错误：使用字母编码、Tab、符号；编码为 1–16 位 a-z", line);
    case ParseErrorKind::unclosed_header:
      return "快符文件的 YAML 头缺少结束行 ...";
    case ParseErrorKind::no_entries:
      return "快符文件中没有有效词条";
  }
  return "快符文件无法读取";
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Upper case is refused, not folded to lower case. The caller trims the code first, so a blank
// found here lies inside it.
bool valid_code(std::string_view code) noexcept {
  if (code.empty() || code.size() > max_code_bytes) return false;
  for (char c : code) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

// Printable text: no C0 or C1 control, no DEL. Bytes that are not UTF-8 are
// refused as well, since they are no characters at all.
bool valid_symbol(std::string_view text) noexcept {
  if (text.empty() || text.size() > max_symbol_bytes) return false;
  std::size_t pos = 0;
  // The loop ends only because next_scalar moves pos past the scalar it returns.
  while (pos < text.size()) {
    auto scalar = vl_base::next_scalar(text, pos);
    if (!scalar) return false;
    // The test must be on scalars, not bytes: "！" is EF BC 81, and its last byte alone would look
    // like a C1 control.
    if (*scalar < 0x20 || (*scalar >= 0x7F && *scalar <= 0x9F)) return false;
  }
  return true;
}

// The field at `index` of a tab-separated line, if the line has that many.
bool field_at(std::string_view line, std::size_t index, std::string_view& out) noexcept {
  // Empty fields count: in "a", tab, tab, "b", index 1 is an empty field and index 2 is "b". A
  // line without a tab has only index 0.
  std::size_t start = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t tab = line.find('\t', start);
    if (i == index) {
      out = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
      return true;
    }
    if (tab == std::string_view::npos) return false;
    start = tab + 1;
  }
}

}  // namespace

std::expected<QuickSymbolMap, ParseError> parse_quick_symbols(std::string_view text) {
  // The size is checked before byte-order marks are removed, so they count towards the limit.
  if (text.size() > max_text_bytes) return std::unexpected(ParseError{ParseErrorKind::too_large});
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());

  QuickSymbolMap map;
  std::unordered_set<std::string> seen;  // code, tab, text
  std::vector<std::string> columns;
  bool header_open = false;
  bool in_columns = false;
  // Set by the first entry or by "...", after which "---" no longer opens a header and is read as
  // an entry, which fails.
  bool entries_begun = false;

  std::size_t line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view raw =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    ++line_number;

    // The trimmed form serves blank, comment and header checks only; entries use raw, because
    // blanks around a symbol belong to it.
    const std::string_view trimmed = vl_base::trim_white_space(raw);
    if (trimmed.empty() || trimmed.front() == '#') continue;

    if (!header_open && !entries_begun && trimmed == "---") {
      header_open = true;
      continue;
    }
    if (header_open) {
      if (trimmed == "...") {
        header_open = false;
        in_columns = false;
        entries_begun = true;
      } else if (trimmed == "columns:") {
        in_columns = true;
      } else if (in_columns) {
        // Trimming leaves a lone hyphen one byte long, so the size test guards trimmed[1]; such a
        // line ends the list.
        if (trimmed.size() > 1 && trimmed[0] == '-' && (trimmed[1] == ' ' || trimmed[1] == '\t')) {
          columns.emplace_back(vl_base::trim_white_space(trimmed.substr(2)));
        } else {
          in_columns = false;
        }
      }
      continue;
    }

    std::string_view line = raw;
    while (line.ends_with('\r')) line.remove_suffix(1);

    std::size_t code_index = 0;
    std::size_t text_index = 1;
    // Columns are looked up only when an entry is reached, so a header lacking a column but
    // followed by no entry gives no_entries instead.
    if (!columns.empty()) {
      auto find = [&](std::string_view name) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
          if (columns[i] == name) return i;
        }
        return columns.size();
      };
      code_index = find("code");
      if (code_index == columns.size()) {
        return std::unexpected(ParseError{ParseErrorKind::missing_code_column});
      }
      text_index = find("text");
      if (text_index == columns.size()) {
        return std::unexpected(ParseError{ParseErrorKind::missing_text_column});
      }
    }

    std::string_view code;
    std::string_view symbol;
    if (!field_at(line, code_index, code) || !field_at(line, text_index, symbol)) {
      return std::unexpected(ParseError{ParseErrorKind::bad_line, line_number});
    }
    code = vl_base::trim_white_space(code);
    if (!valid_code(code) || !valid_symbol(symbol)) {
      return std::unexpected(ParseError{ParseErrorKind::bad_line, line_number});
    }

    // Neither part can contain a tab once validated, so the joined key is unambiguous.
    std::string key;
    key.reserve(code.size() + 1 + symbol.size());
    key.append(code).push_back('\t');
    key.append(symbol);
    if (seen.insert(std::move(key)).second) {
      map[std::string(code)].emplace_back(symbol);
    }
    entries_begun = true;
  }

  // An open header also means an empty map, so this check must come first or the error would be
  // no_entries.
  if (header_open) return std::unexpected(ParseError{ParseErrorKind::unclosed_header});
  if (map.empty()) return std::unexpected(ParseError{ParseErrorKind::no_entries});
  return map;
}

}  // namespace vl_config::quick_symbols
