#pragma once
// Quick date and time: typing "date" or "time" offers the current local date
// or time through the user's formats (see velto/config/datetime_format.hpp
// for the placeholder language). User formats are only ever expanded by our
// own placeholder scanner.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/config/quick_datetime.hpp"

namespace vl_engine {

// The civil local date and time of one moment (proleptic Gregorian).
struct LocalDateTime {
  std::int64_t year = 1970;
  std::uint32_t month = 1;   // 1 to 12
  std::uint32_t day = 1;     // 1 to 31
  std::uint32_t hour = 0;    // 0 to 23
  std::uint32_t minute = 0;  // 0 to 59
  std::uint32_t second = 0;  // 0 to 59

  // The current local time: the wall clock shifted by the installed offset
  // (UTC+8 while none is installed).
  static LocalDateTime now();
  // The local time of a given instant, shifted by the installed offset: the
  // seam through which tests fix "now".
  static LocalDateTime at(std::int64_t unix_seconds);
  // Civil date and time of seconds already shifted to local time.
  static LocalDateTime from_local_seconds(std::int64_t local_seconds) noexcept;

  bool operator==(const LocalDateTime&) const = default;
};

namespace quick_datetime {

// Source byte of the candidates offered here: never learned.
inline constexpr std::uint8_t kCandidateSource = 5;

using OffsetProvider = std::int32_t (*)();

// Installs the process-wide local UTC offset provider. Only the first call in
// a process takes effect; later calls (and a null provider) are ignored.
void set_local_offset_provider(OffsetProvider provider) noexcept;

// The installed provider's answer, or 28800 while none is installed.
std::int32_t local_offset_seconds() noexcept;

// Expands the placeholders of a format; anything that is not a known
// placeholder is copied unchanged.
std::string render(std::string_view format, const LocalDateTime& time);

// The distinct, non-empty renderings of the formats the code selects, in
// format order, all at the one moment `now`.
std::vector<std::string> candidate_texts(const vl_config::QuickDateTime& settings, std::string_view code,
                                         const LocalDateTime& now);
// The same at the current local time, reading the clock only when the code
// selects formats.
std::vector<std::string> candidate_texts(const vl_config::QuickDateTime& settings, std::string_view code);

// The renderings as candidates of the composition's candidate type (a
// `text` and a one-byte `source`), with source 5.
template <typename Candidate>
std::vector<Candidate> candidates(const vl_config::QuickDateTime& settings, std::string_view code) {
  std::vector<Candidate> out;
  for (std::string& text : candidate_texts(settings, code)) {
    Candidate candidate{};
    candidate.text = std::move(text);
    candidate.source = static_cast<decltype(candidate.source)>(kCandidateSource);
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace quick_datetime
}  // namespace vl_engine
