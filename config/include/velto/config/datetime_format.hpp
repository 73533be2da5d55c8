#pragma once
// The placeholder language of quick date/time formats: literal text with
// placeholder names in braces, such as "{年}-{两位月}-{两位日}". One scanner
// serves both the check of a format when it is saved and its rendering.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vl_config::datetime_format {

enum class Placeholder : std::uint8_t {
  Year,          // {年}
  Month,         // {月}
  Day,           // {日}
  TwoDigitMonth, // {两位月}
  TwoDigitDay,   // {两位日}
  Hour,          // {时}
  Minute,        // {分}
  Second,        // {秒}
  Hour12,        // {12时}
  Meridiem,      // {上下午}
  Weekday,       // {星期}
  IsoWeek,       // {周}
  DayOfYear,     // {年第几天}
  DaysInYear,    // {全年天数}
  ChineseYear,   // {中文年}
  ChineseMonth,  // {中文月}
  ChineseDay,    // {中文日}
};

// The names between the braces, in the order of the enumeration (the order
// in which messages list them).
inline constexpr std::array<std::string_view, 17> kPlaceholderNames = {
    "年", "月", "日", "两位月", "两位日", "时", "分", "秒", "12时",
    "上下午", "星期", "周", "年第几天", "全年天数", "中文年", "中文月", "中文日"};

// Exact, byte-for-byte match of a name.
std::optional<Placeholder> placeholder_named(std::string_view name) noexcept;

struct Token {
  enum class Kind : std::uint8_t {
    Literal,      // text without braces
    Placeholder,  // "{name}" with a known name
    UnknownName,  // "{name}" with any other name (possibly empty or holding "{")
    Unclosed,     // a "{" with no "}" after it
    StrayClose,   // a "}" before any "{"
  };
  Kind kind = Kind::Literal;
  // Literal: the text; Placeholder and UnknownName: the name between the
  // braces; Unclosed: the rest of the format from the "{"; StrayClose: "}".
  std::string_view text;
  Placeholder placeholder = Placeholder::Year;  // for Kind::Placeholder
  std::size_t begin = 0;                        // byte offsets in the format
  std::size_t end = 0;
};

// The token starting at byte `pos` (pos < format.size()). A reader that
// copies unusable braces resumes at `begin + 1` after UnknownName and
// Unclosed, so that a later "{" can still open a placeholder.
Token next_token(std::string_view format, std::size_t pos) noexcept;

}  // namespace vl_config::datetime_format
