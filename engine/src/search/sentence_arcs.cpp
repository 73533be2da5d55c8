// The arcs of the whole-sentence search beyond exact words: completions of
// an unfinished tail, single characters for one initial, and lexicon phrases
// typed as a mix of complete syllables and initials.
#include <algorithm>
#include <unordered_map>

#include "../index/ranked_list.hpp"
#include "phrase_arc_walk.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/search/pinyin_tables.hpp"

namespace vl_engine::index {

// Higher rank comes first, then higher weight, then the lower row; the operands are swapped for
// the first two to get that order. Distinct rows therefore never compare equal.
std::strong_ordering Index::sentence_arc_precedes(RowId a, RowId b) const {
  const std::uint32_t wa = weight_at(a);
  const std::uint32_t wb = weight_at(b);
  const std::int64_t ra = sentence_arc_rank(*this, a, wa);
  const std::int64_t rb = sentence_arc_rank(*this, b, wb);
  if (ra != rb) return rb <=> ra;
  if (wa != wb) return wb <=> wa;
  return a <=> b;
}

// Ranks single characters first and gives the places they leave to longer words, so a heavy word
// does not displace a light character.
std::vector<RowId> Index::sentence_completion_indexes(std::string_view tail, bool all_characters,
                                                      std::size_t limit) const {
  if (tail.size() == 1 && !all_characters && limit <= 96) {
    if (auto it = first.find(static_cast<std::uint8_t>(tail[0])); it != first.end()) {
      // The ready-made list for a byte serves only if it can fill the limit; a shorter one falls
      // through to the full search, which can add words.
      if (it->second.size() >= limit) {
        return std::vector<RowId>(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(limit));
      }
    }
  }
  std::vector<WeightedRow> singles_list;
  if (limit == 0) return {};
  singles_list.reserve(reserve_for(limit));
  for (RowId row : single_prefixed_indexes(tail)) {
    const IndexEntry e = entry(row);
    // A code equal to the tail completes nothing, so at least one more byte is required.
    if (e.code.size() <= tail.size() || !passes(e, all_characters)) continue;
    insert_ranked(singles_list, WeightedRow{row, e.weight}, limit);
  }
  std::vector<RowId> out;
  out.reserve(singles_list.size());
  for (const auto& r : singles_list) out.push_back(r.row);
  if (out.size() < limit) {
    // Single characters are filtered out here because the first stage has already ranked them, and
    // they would otherwise appear twice.
    const auto words = best_extensions<WeightedRow>(*this, tail, all_characters, limit, [this](RowId row) {
      return !is_single_character_word(word_at(row));
    });
    for (const auto& r : words) {
      if (out.size() >= limit) break;
      out.push_back(r.row);
    }
  }
  return out;
}

// Gives at most 64 rows whose codes run on past the given initials. Empty input or input with
// anything but letters gives none, and one initial is answered from the ready-made list when there
// is one.
std::vector<RowId> Index::sentence_abbreviation_indexes(std::string_view initials, bool all_characters) const {
  constexpr std::size_t kLimit = 64;
  if (initials.empty() || !search::all_letters(initials)) return {};
  if (initials.size() == 1 && !all_characters) {
    if (auto it = first.find(static_cast<std::uint8_t>(initials[0])); it != first.end()) {
      const std::size_t n = std::min(kLimit, it->second.size());
      return std::vector<RowId>(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  // Keeps one row per word, the one that sorts first, so a character with several codes under
  // these initials takes one place of the 64 instead of several.
  std::unordered_map<std::string_view, WeightedRow> best;
  for (RowId row : single_prefixed_indexes(initials)) {
    const IndexEntry e = entry(row);
    if (e.code.size() <= initials.size() || !passes(e, all_characters)) continue;
    const WeightedRow candidate{row, e.weight};
    auto [it, inserted] = best.try_emplace(e.word, candidate);
    if (!inserted && candidate < it->second) it->second = candidate;
  }
  RankedList ranked(kLimit);
  for (const auto& [word, r] : best) ranked.offer(r);
  std::vector<RowId> out;
  out.reserve(ranked.rows().size());
  for (const auto& r : ranked.rows()) out.push_back(r.row);
  return out;
}

// Walks from start without a mask. The result is empty when there is no abbreviation table or
// start is not inside the input.
std::vector<AbbreviationPhraseArc> Index::sentence_abbreviation_phrase_arcs(std::string_view input, std::size_t start,
                                                                            bool shortened) const {
  std::vector<AbbreviationPhraseArc> arcs;
  if (!abbreviation || start >= input.size()) return arcs;
  search::PhraseArcWalk walk(*this, *abbreviation, input);
  walk.run(start, {.mask = {}, .direct_emission = true, .long_tails = true, .shortened = shortened}, arcs);
  search::sort_and_deduplicate_arcs(arcs);
  return arcs;
}

std::vector<AbbreviationPhraseArc> Index::sentence_abbreviation_phrase_arcs_for_plan(
    std::string_view input, std::size_t start, const search::AbbreviationInputPlan& plan) const {
  // The plan's steps are indexed by input offset, the end included, so an input of 5 bytes needs 6
  // entries. A plan of another size, or one with initials before a partial tail, is answered by
  // the walk without a mask.
  if (plan.initials_with_partial_tail != 0 || plan.relaxed_initial_steps.size() != input.size() + 1) {
    return sentence_abbreviation_phrase_arcs(input, start, false);
  }
  std::vector<AbbreviationPhraseArc> arcs;
  if (!abbreviation || start >= input.size()) return arcs;
  search::PhraseArcWalk walk(*this, *abbreviation, input);
  search::collect_plan_arcs(walk, start, plan, arcs);
  return arcs;
}

}  // namespace vl_engine::index
