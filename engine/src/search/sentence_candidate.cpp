// The order of sentence paths and the bounded list operations of a beam cell.
#include "velto/engine/index/sentence_candidate.hpp"

#include <algorithm>

#include "small_stable_sort.hpp"

namespace vl_engine::index {
namespace {

// Orders candidate paths and keeps a list of them best first, with one path per text and at most a
// given number. Insertion relies on the list already being in that order with no repeated text,
// while merging accepts both lists in any order and restores these rules itself.
bool precedes(const SentenceCandidate& a, const SentenceCandidate& b) noexcept {
  return compare_sentence_candidates(a, b) == std::strong_ordering::less;
}

}  // namespace

std::strong_ordering compare_sentence_candidates(const SentenceCandidate& a, const SentenceCandidate& b) noexcept {
  // The operands are swapped so that the higher score sorts first: 900 against 700 compares 700
  // with 900 and gives less.
  if (a.score != b.score) return b.score <=> a.score;
  if (a.abbreviation_count != b.abbreviation_count) return a.abbreviation_count <=> b.abbreviation_count;
  if (a.word_count != b.word_count) return a.word_count <=> b.word_count;
  if (auto c = a.text.compare(b.text); c != 0) return c <=> 0;
  return a.code.compare(b.code) <=> 0;
}

void sort_sentence_candidates(std::vector<SentenceCandidate>& paths) {
  small_stable_sort(paths.begin(), paths.end(), precedes);
}

void insert_sentence_path(std::vector<SentenceCandidate>& paths, SentenceCandidate candidate, std::size_t limit) {
  // Besides keeping nothing, this ensures that back() below is not called on an empty list.
  if (limit == 0) return;
  auto same = std::find_if(paths.begin(), paths.end(),
                           [&](const SentenceCandidate& p) { return p.text == candidate.text; });
  if (same != paths.end()) {
    // On a full tie the path already held stays.
    if (!precedes(candidate, *same)) return;
    paths.erase(same);
  } else if (paths.size() >= limit && !precedes(candidate, paths.back())) {
    return;
  }
  auto at = std::upper_bound(paths.begin(), paths.end(), candidate, precedes);
  paths.insert(at, std::move(candidate));
  if (paths.size() > limit) paths.resize(limit);
}

void merge_sentence_paths(std::vector<SentenceCandidate>& paths, std::vector<SentenceCandidate>& incoming,
                          std::size_t limit) {
  if (incoming.empty()) return;
  paths.insert(paths.end(), std::make_move_iterator(incoming.begin()), std::make_move_iterator(incoming.end()));
  incoming.clear();
  // Grouping by text, best first, lets unique keep the best of each: ab 5, cd 9, ab 7 becomes ab
  // 7, cd 9, which the next sort turns into cd 9, ab 7.
  small_stable_sort(paths.begin(), paths.end(), [](const SentenceCandidate& a, const SentenceCandidate& b) {
    if (a.text != b.text) return a.text < b.text;
    return precedes(a, b);
  });
  paths.erase(std::unique(paths.begin(), paths.end(),
                          [](const SentenceCandidate& a, const SentenceCandidate& b) { return a.text == b.text; }),
              paths.end());
  sort_sentence_candidates(paths);
  if (paths.size() > limit) paths.resize(limit);
}

}  // namespace vl_engine::index
