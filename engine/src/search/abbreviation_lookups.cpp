// Dictionary words for abbreviated input: two initials (zg), a long phrase
// with one syllable typed short, and the code that an abbreviated input
// stands for.
#include <algorithm>

#include "../index/ranked_list.hpp"
#include "phrase_arc_walk.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::index {
namespace {

// The first two bound the input's length in letters for a shortened phrase, both inclusive; the
// last caps the rows returned.
constexpr std::size_t kShortenedMinimum = 4;
constexpr std::size_t kShortenedMaximum = 32;
constexpr std::size_t kShortenedLimit = 3;

// The rows of the arcs that cover the whole input, heaviest first, each once,
// at most `limit`.
std::vector<IndexEntry> whole_input_rows(const Index& index, const std::vector<AbbreviationPhraseArc>& arcs,
                                         std::size_t input_size, bool all_characters, std::size_t limit) {
  std::vector<WeightedRow> rows;
  for (const auto& arc : arcs) {
    if (arc.end != input_size) continue;
    const IndexEntry entry = index.entry(arc.row);
    if (!Index::passes(entry, all_characters)) continue;
    rows.push_back({arc.row, entry.weight});
  }
  std::sort(rows.begin(), rows.end());
  // Several arcs can name the same row. Its copies carry the same weight, so sorting puts them
  // side by side, where unique can drop them. This precedes the cut so that the limit counts
  // distinct rows.
  rows.erase(std::unique(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.row == b.row; }),
             rows.end());
  if (rows.size() > limit) rows.resize(limit);
  return entries_of(index, rows);
}

}  // namespace

std::vector<IndexEntry> Index::short_abbreviation_entries(std::string_view input, bool all_characters,
                                                          std::size_t limit) const {
  // The arcs are asked for without tolerance, and those that end before the second letter are
  // dropped.
  if (input.size() != 2 || !search::all_letters(input)) return {};
  return whole_input_rows(*this, sentence_abbreviation_phrase_arcs(input, 0, false), 2, all_characters, limit);
}

// A fallback that answers only when the strict reading finds no phrase for the whole input; the
// tolerant arcs are then searched.
std::vector<IndexEntry> Index::shortened_abbreviation_entries(std::string_view input, bool all_characters) const {
  if (!abbreviation || input.size() < kShortenedMinimum || input.size() > kShortenedMaximum ||
      !search::all_letters(input)) {
    return {};
  }
  // Zero means that the letters already split into complete syllables, so none was typed short.
  if (abbreviation->input_plan(input).required_initials == 0) return {};
  const auto strict = sentence_abbreviation_phrase_arcs(input, 0, false);
  // This test runs before the all_characters filter, so a strict phrase that the filter would hide
  // still stops the tolerant search.
  if (std::any_of(strict.begin(), strict.end(), [&](const auto& arc) { return arc.end == input.size(); })) return {};
  return whole_input_rows(*this, sentence_abbreviation_phrase_arcs(input, 0, true), input.size(), all_characters,
                          kShortenedLimit);
}

// Among the arcs that cover the whole input and spell `word`, takes the code of the one with the
// fewest initials; on a tie the first one stays. Without such an arc the result is nullopt.
std::optional<std::string_view> Index::dictionary_abbreviation_code(std::string_view input,
                                                                     std::string_view word) const {
  if (!abbreviation || !search::all_letters(input)) return std::nullopt;
  // Tolerance is allowed only when the input cannot be read as complete syllables alone.
  const bool tolerant = abbreviation->input_plan(input).required_initials != 0;
  std::optional<AbbreviationPhraseArc> chosen;
  std::string_view code;
  for (const auto& arc : sentence_abbreviation_phrase_arcs(input, 0, tolerant)) {
    if (arc.end != input.size()) continue;
    const IndexEntry entry = this->entry(arc.row);
    if (entry.word != word) continue;
    if (!chosen || arc.initials < chosen->initials) {
      chosen = arc;
      code = entry.code;
    }
  }
  if (!chosen) return std::nullopt;
  return code;
}

}  // namespace vl_engine::index
