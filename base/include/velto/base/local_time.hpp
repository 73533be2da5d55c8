#pragma once
// The wall clock and the local UTC offset, in whole seconds, with the floor
// division that civil-time arithmetic needs for instants before 1970 and for
// negative offsets.
#include <cstdint>
#include <optional>

namespace vl_base::local_time {

// Used whenever the operating system cannot convert to local time (UTC+8).
inline constexpr std::int32_t kFallbackOffsetSeconds = 28800;

// Quotient and remainder rounded towards negative infinity; b must be > 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) noexcept { return a - floor_div(a, b) * b; }

// Whole seconds since 1970-01-01 00:00:00 UTC; 0 when the clock is set
// before that.
std::int64_t wall_clock_seconds() noexcept;

// The UTC offset of local time at the given instant (thread-safe
// localtime_r), or none when the conversion fails or gives an offset of more
// than a day.
std::optional<std::int32_t> utc_offset_at(std::int64_t unix_seconds) noexcept;

// The UTC offset of the current local time; kFallbackOffsetSeconds when the
// conversion fails.
std::int32_t local_offset_seconds() noexcept;

}  // namespace vl_base::local_time
