/*
 * Checks rounding-down division, the wall clock and UTC offsets. The zone tests set TZ in a child
 * process and report through its exit status, 0 meaning that the offsets matched.
 */
#include "velto/base/local_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace lt = vl_base::local_time;

// Built-in division truncates toward zero, giving 0 and -1 for -1 / 86400; here -1 and 86399 are
// expected, so the remainder stays within 0 to 86399.
TEST(LocalTime, FloorDivisionRoundsDown) {
  struct Case {
    std::int64_t a, b, div, mod;
  };
  const Case cases[] = {
      {86399, 86400, 0, 86399}, {86400, 86400, 1, 0},     {-1, 86400, -1, 86399},
      {-86400, 86400, -1, 0},   {-86401, 86400, -2, 86399}, {0, 7, 0, 0},
      {-3, 7, -1, 4},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(lt::floor_div(k.a, k.b), k.div) << k.a << "/" << k.b;
    EXPECT_EQ(lt::floor_mod(k.a, k.b), k.mod) << k.a << "%" << k.b;
  }
}

TEST(LocalTime, WallClockIsCurrent) {
  // Sampled before the call under test, so the result cannot be smaller unless the clock is set
  // back; five seconds allow for a slow run.
  const auto expected = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const auto got = lt::wall_clock_seconds();
  EXPECT_GE(got, expected);
  EXPECT_LE(got, expected + 5);
}

// The time zone is process state: each zone is tried in a child process.
TEST(LocalTime, OffsetFollowsTheTimeZone) {
  // Offsets are seconds east of UTC: 5:30 hours give 5.5 * 3600 = 19800.
  struct Case {
    const char* tz;
    std::int32_t offset;
  };
  // POSIX zone strings need no zone database; the sign is west-positive.
  const Case cases[] = {{"UTC0", 0}, {"CST-8", 28800}, {"IST-5:30", 19800}, {"NST+3:30", -12600}};
  for (const auto& k : cases) {
    EXPECT_EXIT(
        {
          setenv("TZ", k.tz, 1);
          tzset();
          const bool ok = lt::utc_offset_at(1700000000) == k.offset && lt::local_offset_seconds() == k.offset;
          std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << k.tz;
  }
}

// Both instants are asked under one zone setting, so a single offset kept for the zone would fail
// one of them.
TEST(LocalTime, DaylightSavingIsTakenAtTheInstant) {
  EXPECT_EXIT(
      {
        // Central European rules: +1 in winter, +2 in summer.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        const bool ok = lt::utc_offset_at(1704067200) == 3600      // 2024-01-01
                        && lt::utc_offset_at(1719792000) == 7200;  // 2024-07-01
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
