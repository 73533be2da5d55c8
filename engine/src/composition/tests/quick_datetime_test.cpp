/*
 * Checks how date and time templates in braces become text, how seconds become a civil date, and
 * how the codes date and time turn into candidates. Most cases pass a fixed LocalDateTime to the
 * renderer, so their results do not depend on the clock. The conversion from seconds is compared
 * with known dates and with the C library. The local offset is state shared by the whole process
 * and is fixed by the first provider set, so the tests that touch it run in child processes and
 * report through the exit code.
 */
#include "velto/engine/quick_datetime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using vl_config::QuickDateTime;
using vl_engine::LocalDateTime;
namespace qd = vl_engine::quick_datetime;

namespace {

LocalDateTime at(std::int64_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour = 0,
                 std::uint32_t minute = 0, std::uint32_t second = 0) {
  return LocalDateTime{year, month, day, hour, minute, second};
}

// strftime returns 0 when the result does not fit and leaves the buffer unspecified, so the string
// is built from the returned length and not from a terminator.
std::string strftime_of(const std::tm& tm, const char* spec) {
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, spec, &tm);
  return std::string(buf, n);
}

}  // namespace

TEST(QuickDateTimeRender, ExamplesOnATuesdayMorningAndAfternoon) {
  struct Case {
    LocalDateTime time;
    std::string format, expected;
  };
  const auto morning = at(2024, 3, 5, 9, 7, 3);
  const auto afternoon = at(2024, 3, 5, 14, 7, 9);
  // Several rows sit on calendar edges. March 5, 2024 is day 31 + 29 + 5 = 65. January 1, 2021
  // still belongs to ISO week 53 of 2020, and December 30, 2024 already to week 1 of 2025. 1900 is
  // no leap year but 2000 is. Hour 0 shows as 12 in the morning and hour 12 as 12 in the
  // afternoon.
  const Case cases[] = {
      {morning, "{年}-{两位月}-{两位日} 第{周}周", "2024-03-05 第10周"},
      {morning, "{年}年{两位月}月{两位日}日", "2024年03月05日"},
      {morning, "{时}:{分}:{秒}", "09:07:03"},
      {morning, "{年}-{两位月}-{两位日}｜{年第几天}/{全年天数}", "2024-03-05｜65/366"},
      {morning, "{年}-{两位月}-{两位日} {上下午}{12时}:{分}", "2024-03-05 上午09:07"},
      {morning, "{月}", "3"},
      {morning, "{日}", "5"},
      {morning, "{星期}", "二"},
      {afternoon, "{年}-{两位月}-{两位日} {上下午}{12时}:{分}", "2024-03-05 下午02:07"},
      {afternoon, "{中文年}年{中文月}月{中文日}日", "二〇二四年三月五日"},
      {afternoon, "{时}:{分}:{秒}", "14:07:09"},
      {afternoon, "星期{星期}", "星期二"},
      {at(2024, 10, 31), "{中文年}年{中文月}月{中文日}日", "二〇二四年十月三十一日"},
      {at(2024, 10, 21), "{中文月}{中文日}", "十二十一"},
      {at(2024, 12, 10), "{中文月}/{中文日}", "十二/十"},
      {at(2023, 12, 31), "{年第几天}", "365"},
      {at(2021, 1, 1), "{周}", "53"},
      {at(2024, 12, 30), "{周}", "1"},
      {at(2000, 6, 1), "{全年天数}", "366"},
      {at(2024, 6, 1), "{全年天数}", "366"},
      {at(1900, 6, 1), "{全年天数}", "365"},
      {at(2023, 6, 1), "{全年天数}", "365"},
      {at(2024, 1, 1, 0, 30), "{12时}{上下午}", "12上午"},
      {at(2024, 1, 1, 13, 5), "{12时}{上下午}", "01下午"},
      {at(2024, 1, 1, 12, 0), "{12时}{上下午}", "12下午"},
      {at(2024, 1, 1, 23, 59), "{12时}{上下午}", "11下午"},
      {at(-1, 1, 1), "{年}|{中文年}", "-1|一"},
      {at(2024, 1, 1), "{年}{年}", "20242024"},
  };
  for (const auto& k : cases) EXPECT_EQ(qd::render(k.format, k.time), k.expected) << k.format;
}

TEST(QuickDateTimeRender, UnusableBracesAreCopied) {
  const auto t = at(2024, 3, 5);
  struct Case {
    std::string format, expected;
  };
  // A name must match exactly, spaces included, or its braces stay in the text. In the doubled
  // braces the outer pair is copied while the inner one is still rendered, giving {2024}.
  const Case cases[] = {
      {"{年份}{年}", "{年份}2024"},
      {"{年", "{年"},
      {"{年}-{月", "2024-{月"},
      {"年}", "年}"},
      {"{{年}}", "{2024}"},
      {"{}", "{}"},
      {"{ 年 }", "{ 年 }"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& k : cases) EXPECT_EQ(qd::render(k.format, t), k.expected) << k.format;
}

// Every day of five decades against the C library's own calendar: the civil
// date of the day's seconds, the weekday, the day of the year and the ISO
// week.
TEST(QuickDateTimeRender, CalendarAgreesWithTheCLibrary) {
  const std::int64_t first = -7 * 365 * 86400LL;   // late 1962
  // The product is 2207520000, above the largest 32-bit int, so the LL suffix is needed to keep
  // the multiplication from overflowing.
  const std::int64_t last = 70LL * 365 * 86400;    // late 2039
  // The step is a day plus one hour and seven seconds, so the time of day moves along with the
  // date and the hour, minute and second fields are tested too.
  for (std::int64_t s = first; s <= last; s += 86400 + 3607) {
    std::time_t tt = static_cast<std::time_t>(s);
    std::tm tm{};
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
    // These seconds already count as local time, so no offset is added and gmtime_r is the
    // matching reference.
    const auto t = LocalDateTime::from_local_seconds(s);
    ASSERT_EQ(t, at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec)) << s;
    const std::string weekdays[] = {"日", "一", "二", "三", "四", "五", "六"};
    EXPECT_EQ(qd::render("{星期}", t), weekdays[tm.tm_wday]) << s;
    EXPECT_EQ(qd::render("{年第几天}", t), std::to_string(tm.tm_yday + 1)) << s;
    // %V pads the week to two digits while the renderer does not, so 01 goes through an integer to
    // become 1.
    EXPECT_EQ(qd::render("{周}", t), std::to_string(std::stoi(strftime_of(tm, "%V")))) << s;
  }
}

TEST(LocalDateTimeFromSeconds, FloorsBeforeTheEpoch) {
  EXPECT_EQ(LocalDateTime::from_local_seconds(0), at(1970, 1, 1, 0, 0, 0));
  // Division in C++ rounds toward zero, which would put second -1 on day 0. It has to fall on day
  // -1 with 86399 seconds left, while an exact -86400 stays at midnight of that same day.
  EXPECT_EQ(LocalDateTime::from_local_seconds(-1), at(1969, 12, 31, 23, 59, 59));
  EXPECT_EQ(LocalDateTime::from_local_seconds(-86400), at(1969, 12, 31, 0, 0, 0));
  EXPECT_EQ(LocalDateTime::from_local_seconds(951782400), at(2000, 2, 29));
  EXPECT_EQ(LocalDateTime::from_local_seconds(1709629623), at(2024, 3, 5, 9, 7, 3));
}

TEST(QuickDateTimeCandidates, ExactCodesDistinctNonEmptyTexts) {
  // The first list answers the code date and the second the code time. The empty format yields
  // nothing, the repeated ones yield one text each, and the unusable {} is kept as written.
  const QuickDateTime settings{{"", "{年}", "{年}", "{两位月}", "{年}{}"}, {"{时}:{分}", "{时}:{分}"}};
  const auto now = at(2024, 3, 5, 9, 7, 3);
  EXPECT_EQ(qd::candidate_texts(settings, "date", now), (std::vector<std::string>{"2024", "03", "2024{}"}));
  EXPECT_EQ(qd::candidate_texts(settings, "time", now), (std::vector<std::string>{"09:07"}));
  for (std::string_view code : {"dat", "DATE", "Date", "datex", "", "tim"}) {
    EXPECT_TRUE(qd::candidate_texts(settings, code, now).empty()) << code;
  }
  EXPECT_TRUE(qd::candidate_texts(QuickDateTime{}, "date", now).empty());
}

TEST(QuickDateTimeCandidates, AsCandidatesWithSourceFive) {
  struct Candidate {
    std::string text;
    std::uint8_t source = 0;
  };
  const QuickDateTime settings{{"{年}", "{年}"}, {}};
  auto list = qd::candidates<Candidate>(settings, "date");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source, 5);
  // The list and the expectation read the clock at separate moments, so the format holds only the
  // year; a seconds field could differ between the two.
  EXPECT_EQ(list[0].text, qd::render("{年}", LocalDateTime::now()));
  EXPECT_TRUE(qd::candidates<Candidate>(settings, "time").empty());
}

// The provider slot is process-wide and set once: each case runs in a child.
TEST(QuickDateTimeOffset, DefaultsToUtcPlus8) {
  EXPECT_EXIT(
      {
        const bool ok = qd::local_offset_seconds() == 28800 && LocalDateTime::at(0) == at(1970, 1, 1, 8);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A null provider does not take the slot. The one returning 0 does, so the later 3600 has no
// effect and the times come out as plain UTC.
TEST(QuickDateTimeOffset, FirstProviderWins) {
  EXPECT_EXIT(
      {
        qd::set_local_offset_provider(nullptr);
        qd::set_local_offset_provider([]() -> std::int32_t { return 0; });
        qd::set_local_offset_provider([]() -> std::int32_t { return 3600; });
        const bool ok = qd::local_offset_seconds() == 0 && LocalDateTime::at(0) == at(1970, 1, 1) &&
                        LocalDateTime::at(1709629623) == at(2024, 3, 5, 9, 7, 3);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// -12600 seconds is three and a half hours back, so the epoch lands at 20:30 on the previous day;
// the offset is applied before the split into days.
TEST(QuickDateTimeOffset, NegativeOffsetAtTheEpoch) {
  EXPECT_EXIT(
      {
        qd::set_local_offset_provider([]() -> std::int32_t { return -12600; });
        const bool ok = LocalDateTime::at(0) == at(1969, 12, 31, 20, 30);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
