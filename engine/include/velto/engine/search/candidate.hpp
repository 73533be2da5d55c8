#pragma once
// One entry of a candidate list and where it came from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl_engine::session {

// Fixed values: other subsystems receive the byte with each candidate.
enum class CandidateSource : std::uint8_t {
  MainIndex = 0,
  Supplemental = 1,
  StandardPinyinSupplemental = 2,
  UserEntry = 3,
  ProvisionalPhrase = 4,
  Synthetic = 5,
};

struct Candidate {
  std::string text;
  CandidateSource source = CandidateSource::MainIndex;
  bool operator==(const Candidate&) const = default;
};

// All-Han texts must have exactly `syllable_count` characters; texts with
// any other character pass; an empty text fails; no count passes all.
bool candidate_matches_query_syllables(std::string_view text, std::optional<std::size_t> syllable_count);

}  // namespace vl_engine::session
