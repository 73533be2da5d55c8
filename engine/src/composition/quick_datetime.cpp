/*
 * Turns configured date and time formats into candidate texts. Unix seconds gain the local offset
 * and are split into calendar fields, then each format is cut into tokens whose placeholders are
 * filled from those fields. Week and day-of-year placeholders go back from the fields to a day
 * count, so the two calendar conversions must stay exact inverses. The one piece of shared state
 * is the offset provider, which can be set once; until then a fixed fallback offset applies, so it
 * has to be installed before the first rendering that needs the real local time.
 */
#include "velto/engine/quick_datetime.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>

#include "velto/base/local_time.hpp"
#include "velto/config/datetime_format.hpp"

namespace vl_engine {

namespace {

using vl_base::local_time::floor_div;
using vl_base::local_time::floor_mod;

// Null until a provider is installed. The only write swaps from null, so a provider once set stays
// for the life of the process.
std::atomic<quick_datetime::OffsetProvider> OFFSET_PROVIDER{nullptr};

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date (400-year eras).
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) noexcept {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // is the last day of its year. 2024-02-29 becomes year 2023 with mp 11.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t yoe = year - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  // (153 * mp + 2) / 5 is the number of days before month mp in a year starting in March: 0, 31,
  // 61, 92 and so on. For 2024-02-29 it gives 337, and doy is 337 + 29 - 1 = 365.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01.
  // For 2024-02-29: 5 * 146097 + 8765 - 719468 = 19782.
  return era * 146097 + doe - 719468;
}

bool is_leap_year(std::int64_t year) noexcept {
  return (floor_mod(year, 4) == 0 && floor_mod(year, 100) != 0) || floor_mod(year, 400) == 0;
}

// A year has 53 ISO weeks when it starts on a Thursday, or on a Wednesday in
// a leap year.
bool is_long_iso_year(std::int64_t year) noexcept {
  // p(y) is the weekday of 31 December of year y, with Sunday as 0. A year is long if it ends on a
  // Thursday, or if the year before ended on a Wednesday, so that it starts on a Thursday. For
  // 2020 the sum is 2510, which leaves 4.
  auto p = [](std::int64_t y) { return floor_mod(y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400), 7); };
  return p(year) == 4 || p(year - 1) == 3;
}

constexpr std::array<std::string_view, 10> kChineseDigits = {"〇", "一", "二", "三", "四",
                                                             "五", "六", "七", "八", "九"};
// Sunday comes first, to match the weekday numbers computed as (days + 4) mod 7.
constexpr std::array<std::string_view, 7> kWeekdays = {"日", "一", "二", "三", "四", "五", "六"};

void append_number(std::string& out, std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of room
  // and its error code needs no check.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_two_digits(std::string& out, std::uint32_t value) {
  if (value < 10) out.push_back('0');
  append_number(out, value);
}

// 1 to 99 read as a Chinese number: 十, 十二, 二十, 三十一.
void append_chinese_number(std::string& out, std::uint32_t n) {
  const std::uint32_t tens = n / 10;
  const std::uint32_t units = n % 10;
  if (tens == 0) {
    out.append(kChineseDigits[units]);
    return;
  }
  // A single ten is written without a digit before it, so 12 is 十二 and not 一十二.
  if (tens >= 2) out.append(kChineseDigits[tens % 10]);
  out.append("十");
  if (units != 0) out.append(kChineseDigits[units]);
}

void append_placeholder(std::string& out, vl_config::datetime_format::Placeholder placeholder,
                        const LocalDateTime& t) {
  using P = vl_config::datetime_format::Placeholder;
  switch (placeholder) {
    case P::Year:
      append_number(out, t.year);
      return;
    case P::Month:
      append_number(out, t.month);
      return;
    case P::Day:
      append_number(out, t.day);
      return;
    case P::TwoDigitMonth:
      append_two_digits(out, t.month);
      return;
    case P::TwoDigitDay:
      append_two_digits(out, t.day);
      return;
    case P::Hour:
      append_two_digits(out, t.hour);
      return;
    case P::Minute:
      append_two_digits(out, t.minute);
      return;
    case P::Second:
      append_two_digits(out, t.second);
      return;
    case P::Hour12:
      // Hours 0 and 12 both show as 12, and 15 shows as 03.
      append_two_digits(out, t.hour % 12 == 0 ? 12 : t.hour % 12);
      return;
    case P::Meridiem:
      out.append(t.hour < 12 ? "上午" : "下午");
      return;
    case P::Weekday:
      // Day 0, 1970-01-01, was a Thursday, hence the 4. Dates before 1970 have negative day
      // counts, so the remainder must be the non-negative one to index the table.
      out.append(kWeekdays[floor_mod(days_from_civil(t.year, t.month, t.day) + 4, 7)]);
      return;
    case P::IsoWeek: {
      const std::int64_t days = days_from_civil(t.year, t.month, t.day);
      const std::int64_t day_of_year = days - days_from_civil(t.year, 1, 1) + 1;
      const std::int64_t weekday = floor_mod(days + 4, 7);
      const std::int64_t iso_weekday = weekday == 0 ? 7 : weekday;
      // ISO week from the day of the year and a Monday-based weekday. Friday 2021-01-01 gives (1 -
      // 5 + 10) / 7 = 0, so it belongs to the last week of 2020, which is 53. Tuesday 2024-12-31
      // gives 374 / 7 = 53 in a year of 52 weeks, so it is in week 1 of the next.
      std::int64_t week = floor_div(day_of_year - iso_weekday + 10, 7);
      if (week < 1) {
        week = is_long_iso_year(t.year - 1) ? 53 : 52;
      } else if (week > (is_long_iso_year(t.year) ? 53 : 52)) {
        week = 1;
      }
      append_number(out, week);
      return;
    }
    case P::DayOfYear:
      append_number(out, days_from_civil(t.year, t.month, t.day) - days_from_civil(t.year, 1, 1) + 1);
      return;
    case P::DaysInYear:
      out.append(is_leap_year(t.year) ? "366" : "365");
      return;
    case P::ChineseYear: {
      std::string digits;
      append_number(digits, t.year);
      for (char c : digits) {
        // Works digit by digit, so 2024 becomes 二〇二四, unlike month and day, which are read as
        // numbers.
        if (c >= '0' && c <= '9') out.append(kChineseDigits[static_cast<std::size_t>(c - '0')]);
      }
      return;
    }
    case P::ChineseMonth:
      append_chinese_number(out, t.month);
      return;
    case P::ChineseDay:
      append_chinese_number(out, t.day);
      return;
  }
}

}  // namespace

LocalDateTime LocalDateTime::from_local_seconds(std::int64_t local_seconds) noexcept {
  // Rounding down keeps second_of_day within 0 to 86399 before 1970 too: -1 is day -1, second
  // 86399, which is 23:59:59 on 1969-12-31.
  const std::int64_t days = floor_div(local_seconds, kSecondsPerDay);
  const std::int64_t second_of_day = local_seconds - days * kSecondsPerDay;
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
  // spill into the next. Day 19782 has doe 8765: (8765 - 6) / 365 = 23, then doy 365 and mp 11,
  // which is 2024-02-29 again.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  LocalDateTime t;
  t.day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March-based year for January and February. It reads t.month, so the month must be
  // set first.
  t.year = yoe + 400 * era + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<std::uint32_t>(second_of_day / 3600);
  t.minute = static_cast<std::uint32_t>(second_of_day / 60 % 60);
  t.second = static_cast<std::uint32_t>(second_of_day % 60);
  return t;
}

LocalDateTime LocalDateTime::at(std::int64_t unix_seconds) {
  return from_local_seconds(unix_seconds + quick_datetime::local_offset_seconds());
}

LocalDateTime LocalDateTime::now() { return at(vl_base::local_time::wall_clock_seconds()); }

namespace quick_datetime {

void set_local_offset_provider(OffsetProvider provider) noexcept {
  if (provider == nullptr) return;
  // The swap succeeds only while the slot is null, so the first provider wins and later calls
  // change nothing, even when threads race.
  OffsetProvider expected = nullptr;
  OFFSET_PROVIDER.compare_exchange_strong(expected, provider, std::memory_order_acq_rel);
}

std::int32_t local_offset_seconds() noexcept {
  // Loaded once into a local, so the pointer tested is the pointer called.
  const OffsetProvider provider = OFFSET_PROVIDER.load(std::memory_order_acquire);
  return provider ? provider() : vl_base::local_time::kFallbackOffsetSeconds;
}

std::string render(std::string_view format, const LocalDateTime& time) {
  using Kind = vl_config::datetime_format::Token::Kind;
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t pos = 0;
  while (pos < format.size()) {
    const auto token = vl_config::datetime_format::next_token(format, pos);
    // The loop ends only because each branch moves pos forward, so a new token kind must do so as
    // well.
    switch (token.kind) {
      case Kind::Literal:
      case Kind::StrayClose:
        out.append(token.text);
        pos = token.end;
        break;
      case Kind::Placeholder:
        append_placeholder(out, token.placeholder, time);
        pos = token.end;
        break;
      case Kind::UnknownName:
      case Kind::Unclosed:
        // Copy the brace and look again right after it: "{{年}" still
        // renders the year.
        out.push_back('{');
        pos = token.begin + 1;
        break;
    }
  }
  return out;
}

std::vector<std::string> candidate_texts(const vl_config::QuickDateTime& settings, std::string_view code,
                                         const LocalDateTime& now) {
  std::vector<std::string> out;
  for (const std::string& format : settings.formats_for(code)) {
    std::string text = render(format, now);
    // Different formats can give the same text: a plain and a two-digit month both read 12 in
    // December. The first one keeps its place.
    if (text.empty() || std::find(out.begin(), out.end(), text) != out.end()) continue;
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> candidate_texts(const vl_config::QuickDateTime& settings, std::string_view code) {
  // A code without formats returns before the clock and the offset provider are asked.
  if (settings.formats_for(code).empty()) return {};
  // The time is read once, so all texts for a code describe the same moment.
  return candidate_texts(settings, code, LocalDateTime::now());
}

}  // namespace quick_datetime
}  // namespace vl_engine
