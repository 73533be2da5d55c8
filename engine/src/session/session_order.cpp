// The ordering passes: learned frequency, promotions, the postposition of
// supplemental lexicons, explicit positions and the neural rerank window.
// Each reorders a list in place and never adds, drops or changes a candidate.
#include <algorithm>
#include <numeric>

#include "frequency_order.hpp"
#include "rerank_window.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/neural_reranker.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::session {
namespace {

// Reads one scalar and checks that it reached the end, so a long word costs no more than a short
// one. A base character followed by a combining mark or variation selector is two scalars and does
// not count as single.
bool is_single_character(std::string_view text) {
  std::size_t pos = 0;
  return vl_base::next_scalar(text, pos) && pos == text.size();
}

// Stable frequency sort of the candidates at `positions`, written back into
// the same positions.
void sort_positions_by_frequency(const Session& session, std::string_view code, std::vector<Candidate>& candidates,
                                 const std::vector<std::size_t>& positions) {
  // The position indexes the candidate list, not the positions vector. The key stays empty for a
  // word that has no usable learning record.
  struct Keyed {
    std::optional<FrequencyKey> key;
    std::size_t position;
  };
  // Every candidate is learned under the same code: its rows are found once,
  // then each word among them.
  const auto rows = session.user_data().candidate_frequencies_for(code);
  // No rows for the code means no key could be found, so the per-candidate lookups are skipped.
  if (rows.empty()) return;
  std::vector<Keyed> keyed;
  keyed.reserve(positions.size());
  bool any = false;
  for (std::size_t p : positions) {
    keyed.push_back(Keyed{session.frequency_key_among(rows, candidates[p].text), p});
    any = any || keyed.back().key.has_value();
  }
  // Nothing learned: every candidate keeps its place.
  if (!any) return;
  // Stability matters here: candidates that learned_before does not separate keep the relative
  // order that earlier passes gave them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return learned_before(a.key, b.key); });
  std::vector<Candidate> sorted;
  sorted.reserve(keyed.size());
  // Everything is moved out before anything is written back, since writing directly could
  // overwrite a candidate that has not been read yet.
  for (const Keyed& k : keyed) sorted.push_back(std::move(candidates[k.position]));
  // Slots are refilled in the order of the positions vector, which the caller builds ascending.
  // With positions 0, 2, 3 and a sorted order of 3, 0, 2, slot 0 gets the old 3, slot 2 the old 0
  // and slot 3 the old 2, while candidate 1 is never touched.
  for (std::size_t i = 0; i < positions.size(); ++i) candidates[positions[i]] = std::move(sorted[i]);
}

}  // namespace

// A word used fewer times than the promotion threshold is reported as not learned. With a
// threshold of 3, a count of 2 gives nothing and a count of 3 gives a key.
std::optional<FrequencyKey> Session::frequency_key(std::string_view code, std::string_view word) const {
  const vl_user_data::CandidateFrequency* row = user_data_.candidate_frequency(code, word);
  if (row == nullptr || row->count < settings_.frequency_promote_after) return std::nullopt;
  return FrequencyKey{row->count, row->last_used_unix_seconds};
}

// Finds the word by binary search, so the rows must all belong to one code and be sorted by word
// in plain string order. The threshold is the same as in frequency_key, which keeps the two
// lookups in agreement.
std::optional<FrequencyKey> Session::frequency_key_among(std::span<const vl_user_data::CandidateFrequency> rows,
                                                         std::string_view word) const {
  const auto it = std::lower_bound(rows.begin(), rows.end(), word, [](const vl_user_data::CandidateFrequency& row,
                                                                      std::string_view w) { return row.word < w; });
  if (it == rows.end() || it->word != word || it->count < settings_.frequency_promote_after) return std::nullopt;
  return FrequencyKey{it->count, it->last_used_unix_seconds};
}

// Full persistent frequency takes precedence over phrase frequency: when both are on, single
// characters are reordered as well. With both off the list is left alone.
void Session::apply_persistent_frequency(std::string_view code, std::vector<Candidate>& candidates) const {
  if (candidates.size() < 2 || user_data_.candidate_frequencies.empty()) return;
  std::vector<std::size_t> positions;
  if (settings_.persistent_frequency) {
    positions.resize(candidates.size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
  } else if (settings_.phrase_frequency) {
    // Single characters keep their places; only words are reordered.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // For a list of single A, word B, single C, word D the positions are 1 and 3, so B and D can
      // trade places while A and C stay put.
      if (is_multi_character(candidates[i].text)) positions.push_back(i);
    }
    if (positions.size() < 2) return;
  } else {
    return;
  }
  sort_positions_by_frequency(*this, code, candidates, positions);
}

// Only the first candidate with the promoted text moves; those ahead of it shift back by one.
// Promoting C in A B C D gives C A B D. A word that is not in the list changes nothing, as a
// promotion never adds a candidate.
void Session::apply_promotion(std::vector<Candidate>& candidates, std::optional<std::string_view> word) {
  if (!word) return;
  const auto it = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.text == *word; });
  if (it != candidates.end()) std::rotate(candidates.begin(), it, it + 1);
}

void Session::apply_supplemental_postposition(std::vector<Candidate>& candidates) const {
  if (!settings_.supplemental_postposition || candidates.size() < 2) return;
  // Without a supplemental index of either kind there is nothing to postpone, which saves taking
  // the list apart and rebuilding it.
  if (supplemental_indexes_.empty() && standard_pinyin_supplemental_indexes_.empty()) return;
  std::vector<Candidate> others;
  std::vector<Candidate> supplemental;
  std::vector<Candidate> standard;
  for (Candidate& c : candidates) {
    if (c.source == CandidateSource::Supplemental) {
      supplemental.push_back(std::move(c));
    } else if (c.source == CandidateSource::StandardPinyinSupplemental) {
      standard.push_back(std::move(c));
    } else {
      others.push_back(std::move(c));
    }
  }
  // The position is clamped to the number of ordinary candidates, so with three of them and a
  // position of 5 the supplemental block goes to the end.
  const std::size_t at = std::min(others.size(), settings_.postpose_position);
  others.insert(others.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(supplemental.begin()),
                std::make_move_iterator(supplemental.end()));
  // A standard-pinyin match follows the first candidate directly.
  const std::size_t standard_at = others.empty() ? 0 : 1;
  // Standard matches go in after the supplemental block has been placed and push it back by their
  // own number. With a position of 2, ordinary a b c, supplemental s and standard t, the list
  // becomes a b s c and then a t b s c. When supplemental matches are all there is, the first of
  // them counts as the first candidate.
  others.insert(others.begin() + static_cast<std::ptrdiff_t>(standard_at), std::make_move_iterator(standard.begin()),
                std::make_move_iterator(standard.end()));
  candidates = std::move(others);
}

// Works in two rounds: words with a stored position claim slots, then the rest fill the gaps in
// their present order. For A B C D with D stored at 0 and B at 3, D and B claim the outer slots, A
// and C fill the middle, and the result is D A C B.
void Session::apply_explicit_order(std::string_view code, std::vector<Candidate>& candidates) const {
  const std::size_t n = candidates.size();
  if (n < 2 || user_data_.candidate_orders.empty()) return;
  struct Stored {
    std::uint32_t position;
    std::size_t index;
  };
  std::vector<Stored> stored;
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto position = user_data_.candidate_order(code, candidates[i].text)) stored.push_back(Stored{*position, i});
  }
  if (stored.empty()) return;
  // Two words stored at the same position are ordered by text, so which of them gets the slot does
  // not depend on the order in which they arrived.
  std::stable_sort(stored.begin(), stored.end(), [&](const Stored& a, const Stored& b) {
    if (a.position != b.position) return a.position < b.position;
    return candidates[a.index].text < candidates[b.index].text;
  });

  constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slots(n, kEmpty);
  std::vector<bool> used(n, false);
  // Holds views into the candidates' own texts, so no candidate may be moved until the slots are
  // settled.
  std::unordered_set<std::string_view> placed;
  for (const Stored& s : stored) {
    const std::string_view text = candidates[s.index].text;
    // Only one candidate per text is placed by position. A repeat would find the same first index
    // again and give one candidate two slots; later copies are treated as unlisted instead.
    if (!placed.insert(text).second) continue;
    // The first candidate with that text.
    std::size_t first = 0;
    while (candidates[first].text != text) ++first;
    // Positions count from zero, and one beyond the end means the last slot: 9 in a list of four
    // becomes 3.
    const std::size_t target = std::min<std::size_t>(s.position, n - 1);
    std::size_t slot = target;
    while (slot < n && slots[slot] != kEmpty) ++slot;
    // Nothing is free from the target to the end, so the search restarts at the front. With three
    // candidates and two words stored at 2, the first takes slot 2 and the second slot 0. A free
    // slot must exist, because each candidate is placed at most once.
    if (slot == n) {
      slot = 0;
      while (slots[slot] != kEmpty) ++slot;
    }
    slots[slot] = first;
    used[first] = true;
  }
  std::size_t next = 0;
  for (std::size_t slot = 0; slot < n; ++slot) {
    // There are as many empty slots as unused candidates, so the scan for the next unused one
    // cannot run past the end.
    if (slots[slot] != kEmpty) continue;
    while (used[next]) ++next;
    slots[slot] = next;
    used[next] = true;
  }
  std::vector<Candidate> ordered;
  ordered.reserve(n);
  // The slots now hold each index exactly once, so no candidate is moved from twice or left
  // behind.
  for (std::size_t i : slots) ordered.push_back(std::move(candidates[i]));
  candidates = std::move(ordered);
}

// Without a reranker the list stays as it is. Otherwise the window helper is given the reranker's
// maximum and a callback that asks for an order of the words it passes in; the code goes along as
// context.
void Session::apply_neural_rerank(std::string_view code, std::vector<Candidate>& candidates) const {
  if (!neural_reranker_) return;
  if (probe::ENABLED) probe::add(probe::label::rerank_calls, 1);
  const neural_reranker::NeuralReranker& reranker = *neural_reranker_;
  rerank_leading_main_candidates(candidates, reranker.max_candidates(), [&](std::span<const std::string_view> words) {
    if (probe::ENABLED) probe::add(probe::label::rerank_candidates, words.size());
    auto order = probe::measure(probe::label::rerank_inference, [&] { return reranker.order_words(words, code); });
    // Adds one whenever the reranker hands back an order, without comparing candidates here.
    if (order && probe::ENABLED) probe::add(probe::label::rerank_changed_first, 1);
    return order;
  });
}

// Every setting other than single_first leaves the list alone. The partition is stable, so both
// groups keep their inner order: AB, C, DE, F becomes C, F, AB, DE.
void Session::apply_shape_static_order(vl_config::ShapeSortOrder order, std::vector<Candidate>& candidates) {
  if (order != vl_config::ShapeSortOrder::single_first || candidates.size() < 2) return;
  std::stable_partition(candidates.begin(), candidates.end(),
                        [](const Candidate& c) { return is_single_character(c.text); });
}

}  // namespace vl_engine::session
