#pragma once
// What the router remembers of its last commit (for repeating it and for
// deletion offers) and the deletion offer that waits for Enter or Esc.
#include <optional>
#include <string>
#include <variant>

#include "velto/engine/search/candidate.hpp"

namespace vl_engine::router {

using session::CandidateSource;

// A candidate commit: its text, source and the code it was chosen with, and
// whether the temporary-pinyin composition made it (its session then owns
// the code).
struct RecentCandidate {
  std::string text;
  CandidateSource source = CandidateSource::MainIndex;
  std::optional<std::string> code;
  bool from_pinyin_composition = false;
  friend bool operator==(const RecentCandidate&, const RecentCandidate&) = default;
};

namespace recent {
struct Candidate : RecentCandidate {};
struct Code {
  std::string text;
  friend bool operator==(const Code&, const Code&) = default;
};
struct Symbol {
  std::string text;
  friend bool operator==(const Symbol&, const Symbol&) = default;
};
// Full-width characters, the ideographic space and punctuation commits.
struct Direct {
  std::string text;
  friend bool operator==(const Direct&, const Direct&) = default;
};
struct English {
  std::string text;
  friend bool operator==(const English&, const English&) = default;
};
}  // namespace recent

using RecentCommit = std::variant<recent::Candidate, recent::Code, recent::Symbol, recent::Direct, recent::English>;

namespace pending {
// Enter suppresses the candidate for its code in the user data.
struct Candidate {
  RecentCandidate candidate;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};
// Enter asks the host to retract the text this router committed.
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
}  // namespace pending

using PendingDeletion = std::variant<pending::Candidate, pending::Text>;

}  // namespace vl_engine::router
