/*
 * Serves quick date and time formats by code, and builds that record from the raw entries of the
 * settings table. Entries are visited in key order, their formats are scanned token by token, and
 * the first fault ends the whole load with a message and, where one can be found, a line number.
 * That line comes from searching the settings text for the quoted format, or else from the
 * caller's key lookup. Accepted formats are stored as written, spaces and repeats included.
 */
#include "velto/config/quick_datetime.hpp"

#include <algorithm>

#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/datetime_format.hpp"

namespace vl_config {

namespace {

constexpr std::string_view kDateCode = "date";
constexpr std::string_view kTimeCode = "time";

}  // namespace

std::span<const std::string> QuickDateTime::formats_for(std::string_view code) const noexcept {
  if (code == kDateCode) return date;
  if (code == kTimeCode) return time;
  return {};
}

// True when typing more could still reach a code that has formats. Both codes have four
// characters, so nothing longer than three can be a proper prefix: "da" passes if date has
// formats, "date" does not, and an empty code passes if either list is filled.
bool QuickDateTime::has_longer_code(std::string_view code) const noexcept {
  if (code.size() > 3) return false;
  return (!date.empty() && kDateCode.starts_with(code)) || (!time.empty() && kTimeCode.starts_with(code));
}

namespace advanced {

namespace {

std::string unknown_placeholder_message(std::string_view name) {
  std::string message = "不认识的「{";
  message.append(name);
  message.append("}」，能用的有");
  for (std::string_view known : datetime_format::kPlaceholderNames) {
    message.append(" {");
    message.append(known);
    message.push_back('}');
  }
  return message;
}

}  // namespace

std::string DatetimeFormatsError::located() const {
  if (line) return vl_base::fill("高级编辑第 {} 行：", *line) + message;
  return "高级编辑：" + message;
}

// Returns the message for the first fault, or nothing if the format is usable. Length is counted
// in Unicode scalars and without trimming, so outer spaces use up the limit while a three-byte
// character counts once.
std::optional<std::string> check_datetime_format(std::string_view format) {
  using Kind = datetime_format::Token::Kind;
  if (vl_base::trim_white_space(format).empty()) return "格式不能是空的";
  if (vl_base::scalar_count(format) > kMaxDatetimeFormatChars) {
    return vl_base::fill("一种格式最多 {} 个字", kMaxDatetimeFormatChars);
  }
  std::size_t pos = 0;
  while (pos < format.size()) {
    const auto token = datetime_format::next_token(format, pos);
    switch (token.kind) {
      case Kind::Literal:
      case Kind::Placeholder:
        break;
      case Kind::StrayClose:
        return "多了一个「}」，花括号要成对写，例如 {年}";
      case Kind::Unclosed:
        return "「{」没有配对的「}」，花括号要成对写，例如 {年}";
      case Kind::UnknownName:
        return unknown_placeholder_message(token.text);
    }
    pos = token.end;
  }
  return std::nullopt;
}

// Returns a line number counted from 1. The format must stand between double quotes exactly as it
// was read, so one written with escape sequences is not found.
std::optional<std::size_t> line_of_format(std::string_view text, std::string_view format) {
  std::string quoted;
  quoted.reserve(format.size() + 2);
  quoted.push_back('"');
  quoted.append(format);
  quoted.push_back('"');
  bool in_table = false;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Drops the CR of a CRLF ending only; a last line without a line feed keeps its CR.
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    ++number;
    const std::string_view trimmed = vl_base::trim_white_space(line);
    // An array line such as [ "{a}" ] also starts and ends with brackets; the quote test keeps it
    // from being taken for a new table.
    const bool header = trimmed.starts_with('[') && trimmed.ends_with(']') &&
                        trimmed.find('"') == std::string_view::npos;
    if (header) {
      in_table = trimmed == "[quick_datetime]";
    } else if (in_table && !trimmed.starts_with('#') && line.find(quoted) != std::string_view::npos) {
      return number;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::expected<QuickDateTime, DatetimeFormatsError> quick_datetime_formats(
    std::string_view text, std::span<const QuickDateTimeEntry> table, const KeyLineFinder& line_of_key) {
  std::vector<const QuickDateTimeEntry*> entries;
  entries.reserve(table.size());
  for (const auto& entry : table) entries.push_back(&entry);
  // Makes the reported fault independent of the table's order: with faults in both, date is
  // reported before time. Only pointers are sorted, so the caller's entries stay in place.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const QuickDateTimeEntry* a, const QuickDateTimeEntry* b) { return a->key < b->key; });

  QuickDateTime result;
  for (const QuickDateTimeEntry* entry : entries) {
    auto at_key = [&](std::string message) {
      return std::unexpected(DatetimeFormatsError{std::move(message), line_of_key ? line_of_key(entry->key) : std::nullopt});
    };
    std::vector<std::string>* list = nullptr;
    if (entry->key == kDateCode) {
      list = &result.date;
    } else if (entry->key == kTimeCode) {
      list = &result.time;
    } else {
      return at_key(vl_base::fill("不认识的项「{}」，这里能写的是 date、time", entry->key));
    }
    if (!entry->formats) {
      return at_key("要写成一组：用英文方括号括起来，每种格式一行，例如 [ \"{年}-{两位月}-{两位日}\" ]");
    }
    if (entry->formats->size() > kMaxDatetimeFormats) {
      return at_key(vl_base::fill("一组最多 {} 种格式", kMaxDatetimeFormats));
    }
    for (const auto& element : *entry->formats) {
      if (!element) return at_key("每种格式都要用英文双引号括起来");
      if (auto message = check_datetime_format(*element)) {
        auto line = line_of_format(text, *element);
        if (!line && line_of_key) line = line_of_key(entry->key);
        return std::unexpected(DatetimeFormatsError{std::move(*message), line});
      }
      list->push_back(*element);
    }
  }
  return result;
}

}  // namespace advanced
}  // namespace vl_config
