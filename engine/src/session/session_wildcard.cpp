// Wildcard input: the main index's matches of a pattern in which one
// character stands for any code letter, filtered by the user's data, and the
// code of the match that produced a listed word.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "velto/engine/session/session.hpp"

namespace vl_engine::session {
namespace {

constexpr std::size_t kMatchesPerCandidate = 4;
// The code of a listed word is searched among at least this many matches.
constexpr std::size_t kMinCodeMatches = 1024;

std::size_t saturating_times(std::size_t value, std::size_t factor) {
  return value > std::numeric_limits<std::size_t>::max() / factor ? std::numeric_limits<std::size_t>::max()
                                                                   : value * factor;
}

}  // namespace

bool Session::passes_wildcard_filter(const index::IndexEntry& row, bool all_characters) const {
  if (row.class_byte == index::kClassHidden && !settings_.tolerant_codes) return false;
  return in_scope(row.code, row, all_characters) && !user_data_.is_suppressed(row.code, row.word);
}

std::vector<Candidate> Session::wildcard_candidates(std::string_view pattern, char32_t wildcard, bool all_characters,
                                                    std::size_t limit) const {
  std::vector<Candidate> out;
  if (limit == 0) return out;
  const auto matches =
      index_->wildcard_candidates(pattern, wildcard, /*all_characters=*/true, saturating_times(limit, kMatchesPerCandidate));
  std::unordered_set<std::string_view> seen;
  for (const index::IndexEntry& row : matches) {
    if (!passes_wildcard_filter(row, all_characters) || !seen.insert(row.word).second) continue;
    out.push_back(Candidate{std::string(row.word), CandidateSource::MainIndex});
    if (out.size() == limit) break;
  }
  return out;
}

std::optional<std::string_view> Session::wildcard_candidate_code(std::string_view pattern, char32_t wildcard,
                                                                 std::string_view word, bool all_characters,
                                                                 std::size_t list_limit) const {
  // Searched as deep as the list that showed the word was fetched, so that
  // every listed word finds its code.
  const std::size_t depth = std::max(kMinCodeMatches, saturating_times(list_limit, kMatchesPerCandidate));
  for (const index::IndexEntry& row : index_->wildcard_candidates(pattern, wildcard, /*all_characters=*/true, depth)) {
    if (row.word == word && passes_wildcard_filter(row, all_characters)) return row.code;
  }
  return std::nullopt;
}

}  // namespace vl_engine::session
