#pragma once
// Self-segmenting shape schemes: tables typed without separators, whose
// letters cut themselves into one part per character. A table opts in with a
// marker line in its description; the profile fixes how long a part may grow.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/engine/search/query_plan.hpp"

namespace vl_engine::self_segmenting {

// Stored as one byte; the longest part is 5 XOR the value.
enum class SelfSegmentingProfile : std::uint8_t { Ming = 0, Ling = 1 };

inline constexpr std::string_view kMingMarker = "[velto-input-profile:kessa-ming-v1]";
inline constexpr std::string_view kLingMarker = "[velto-input-profile:kessa-ling-v1]";
// The key that closes a part early; it never belongs to a part's text.
inline constexpr char kSeparator = '`';

// One character's code in a typed code.
struct Part {
  std::string_view text;  // the letters, a slice of the typed code
  std::size_t start = 0;
  std::size_t end = 0;    // where the next part starts (past a separator)
  bool complete = false;  // false only for an open last part
  bool operator==(const Part&) const = default;
};

// Letters in the longest part of the profile (5 for Ming, 4 for Ling).
constexpr std::size_t longest_part(SelfSegmentingProfile profile) noexcept {
  return 5U ^ static_cast<std::size_t>(profile);
}

// The profile whose marker stands alone on a trimmed line; none when neither
// or both markers do.
std::optional<SelfSegmentingProfile> from_description(std::string_view description);

// The typed code cut into parts; none when it cannot be cut (empty, over 128
// bytes, not ASCII, not starting with a letter, a character other than a-z
// and the separator, or two separators in a row).
std::optional<std::vector<Part>> parts(SelfSegmentingProfile profile, std::string_view code);

// The parts' ends as the plan's syllable boundaries (`boundaries_only` set).
std::optional<query::PinyinQueryPlan> plan(SelfSegmentingProfile profile, std::string_view code);

// The parts' texts joined with single spaces.
std::optional<std::string> grouped(SelfSegmentingProfile profile, std::string_view code);

}  // namespace vl_engine::self_segmenting
