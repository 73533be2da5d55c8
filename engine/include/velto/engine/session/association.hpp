#pragma once
// An association offered after a commit: a longer word that begins with the
// end of the committed text, shown and committed as its continuation.
#include <cstdint>
#include <string>

#include "velto/engine/search/candidate.hpp"

namespace vl_engine::session::association {

struct Association {
  std::string word;
  std::string continuation;  // the word after the matched end of the text
  std::string code;
  std::uint32_t weight = 0;  // user entries weigh 4294967295
  CandidateSource source = CandidateSource::MainIndex;
  bool operator==(const Association&) const = default;
};

// The longest run of Han characters at the end of a text that is looked at.
inline constexpr std::size_t kTailCharacters = 4;
// User entries longer than this are not offered.
inline constexpr std::size_t kMaxUserWordCharacters = 32;

}  // namespace vl_engine::session::association
