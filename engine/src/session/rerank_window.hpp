#pragma once
// The window of the neural rerank pass: which leading candidates the
// reranker sees and how its answer moves them. Kept apart from the reranker
// so that the rule is tested on its own.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velto/engine/search/candidate.hpp"

namespace vl_engine::session {

// The reranker never sees more than this many leading candidates.
inline constexpr std::size_t kRerankWindow = 6;

// Offers the main-index words among the first min(limit, 6) candidates to
// `order` (when there are two or more), which gives none or a permutation of
// the offered positions: offered slot k then takes the candidate that was at
// offered slot order[k]. Other candidates keep their places. Returns whether
// an order was applied.
template <typename Order>
bool rerank_leading_main_candidates(std::vector<Candidate>& candidates, std::size_t limit, Order&& order) {
  const std::size_t window = std::min({limit, candidates.size(), kRerankWindow});
  std::size_t slots[kRerankWindow];
  std::string_view words[kRerankWindow];
  std::size_t offered = 0;
  for (std::size_t i = 0; i < window; ++i) {
    if (candidates[i].source != CandidateSource::MainIndex) continue;
    slots[offered] = i;
    words[offered] = candidates[i].text;
    ++offered;
  }
  if (offered < 2) return false;
  const std::optional<std::vector<std::size_t>> permutation = order(std::span<const std::string_view>(words, offered));
  if (!permutation || permutation->size() != offered) return false;
  // Only a true permutation is applied; anything else would drop a word.
  bool used[kRerankWindow] = {};
  for (std::size_t p : *permutation) {
    if (p >= offered || used[p]) return false;
    used[p] = true;
  }
  Candidate moved[kRerankWindow];
  for (std::size_t k = 0; k < offered; ++k) moved[k] = std::move(candidates[slots[(*permutation)[k]]]);
  for (std::size_t k = 0; k < offered; ++k) candidates[slots[k]] = std::move(moved[k]);
  return true;
}

}  // namespace vl_engine::session
