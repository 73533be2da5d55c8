#pragma once
// Quick date and time: the format lists of the [quick_datetime] table of the
// advanced settings, their check, and what the composition asks of them.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl_config {

struct QuickDateTime {
  std::vector<std::string> date;  // selected by the code "date"
  std::vector<std::string> time;  // selected by the code "time"

  // The formats the exact code selects; empty for every other code.
  std::span<const std::string> formats_for(std::string_view code) const noexcept;
  // Whether the code (at most 3 bytes, the empty code included) can still
  // grow into "date" or "time" with formats behind it.
  bool has_longer_code(std::string_view code) const noexcept;

  bool operator==(const QuickDateTime&) const = default;
};

namespace advanced {

inline constexpr std::size_t kMaxDatetimeFormats = 9;
inline constexpr std::size_t kMaxDatetimeFormatChars = 64;

// One entry of the [quick_datetime] free table, as the TOML reader holds it.
struct QuickDateTimeEntry {
  std::string key;
  // None when the value is not an array; otherwise its elements in order,
  // each the string's text, or none for an element that is not a string.
  std::optional<std::vector<std::optional<std::string>>> formats;
};

// A check failure and the 1-based line of the advanced settings text it is
// located at, when one was found.
struct DatetimeFormatsError {
  std::string message;
  std::optional<std::size_t> line;

  // "高级编辑第 {line} 行：{message}", or "高级编辑：{message}" without a line.
  std::string located() const;
  bool operator==(const DatetimeFormatsError&) const = default;
};

// Finds the line of a key of [quick_datetime] in the text (the advanced
// settings' key locator for the table "quick_datetime").
using KeyLineFinder = std::function<std::optional<std::size_t>(std::string_view key)>;

// The check of one format: its message, or none when the format is usable.
std::optional<std::string> check_datetime_format(std::string_view format);

// Checks the whole table. `text` is the advanced settings text after its
// byte-order marks and serves only to locate a bad format. Entries are taken
// in the byte order of their keys; the first failure ends the check.
std::expected<QuickDateTime, DatetimeFormatsError> quick_datetime_formats(
    std::string_view text, std::span<const QuickDateTimeEntry> table, const KeyLineFinder& line_of_key);

// The first line of [quick_datetime] holding the format between double
// quotes, skipping comment lines; none when no line holds it.
std::optional<std::size_t> line_of_format(std::string_view text, std::string_view format);

}  // namespace advanced
}  // namespace vl_config
