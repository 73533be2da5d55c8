/*
 * Reads the wall clock in Unix seconds and looks up the local zone's offset from UTC, with a fixed
 * fallback when the lookup fails.
 */
#include "velto/base/local_time.hpp"

#include <chrono>
#include <ctime>
#include <limits>

namespace vl_base::local_time {

std::int64_t wall_clock_seconds() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 reads as 0.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::optional<std::int32_t> utc_offset_at(std::int64_t unix_seconds) noexcept {
  // time_t may be narrower than 64 bits, and the cast would then change the value.
  if (unix_seconds > std::numeric_limits<std::time_t>::max() ||
      unix_seconds < std::numeric_limits<std::time_t>::min()) {
    return std::nullopt;
  }
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  const long offset = local.tm_gmtoff;
  // Offsets of more than a day either way count as unknown.
  if (offset < -86400 || offset > 86400) return std::nullopt;
  return static_cast<std::int32_t>(offset);
}

std::int32_t local_offset_seconds() noexcept {
  return utc_offset_at(wall_clock_seconds()).value_or(kFallbackOffsetSeconds);
}

}  // namespace vl_base::local_time
