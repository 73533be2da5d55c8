// Completions: rows whose code extends what was typed.
#include <unordered_map>

#include "ranked_list.hpp"

namespace vl_engine::index {

// Tries a precomputed list first and otherwise searches the rows. The lists serve only three-byte
// queries with a limit of at most 96 and all_characters off; other calls take the search.
std::vector<IndexEntry> Index::completion_entries(std::string_view query, bool all_characters,
                                                  std::uint64_t limit) const {
  if (limit == 0) return {};
  if (query.size() == 3 && limit <= 96 && !all_characters) {
    const auto* c = reinterpret_cast<const unsigned char*>(query.data());
    // The first byte goes highest: "zho" gives 0x7A686F. Reading through unsigned char keeps a
    // byte above 0x7F from being sign-extended over the others.
    const std::uint32_t key = (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
    // A missing key does not mean an empty answer: the search below still runs.
    if (auto it = short_lists.find(key); it != short_lists.end()) return list_entries(*this, it->second, limit);
  }
  return entries_of(*this, best_extensions<WeightedRow>(*this, query, all_characters, limit,
                                                      [](RowId) { return true; }));
}

// Scans the rows under prefix for the best one that has this word and a code longer than prefix,
// and returns that whole code, or nullopt if there is none.
std::optional<std::string_view> Index::completion_code_for(std::string_view prefix, std::string_view word,
                                                           bool all_characters) const {
  std::optional<WeightedRow> best;
  std::string_view code;
  for (RowId row : prefixed_indexes(prefix)) {
    const IndexEntry e = entry(row);
    if (e.code.size() <= prefix.size() || e.word != word || !passes(e, all_characters)) continue;
    // A smaller WeightedRow is the better one, so less-than replaces the best so far.
    const WeightedRow candidate{row, e.weight};
    if (!best || candidate < *best) {
      best = candidate;
      code = e.code;
    }
  }
  if (!best) return std::nullopt;
  return code;
}

// Short queries with small limits can be answered from the lists in first and second. Otherwise
// each word is cut down to its best row before ranking, so a word with several codes takes one
// place, not several.
std::vector<IndexEntry> Index::completion_single_character_entries(std::string_view query, bool all_characters,
                                                                   std::uint64_t limit) const {
  if (limit == 0) return {};
  if (!all_characters && limit <= 96) {
    const auto* c = reinterpret_cast<const unsigned char*>(query.data());
    // The length is tested before any byte is read, so an empty query falls through to the scan.
    if (query.size() == 1) {
      if (auto it = first.find(c[0]); it != first.end()) return list_entries(*this, it->second, limit);
    } else if (query.size() == 2) {
      // "xi" gives 0x7869; two bytes fill the 16 bits exactly, so the cast loses nothing.
      const auto key = static_cast<std::uint16_t>((c[0] << 8) | c[1]);
      if (auto it = second.find(key); it != second.end()) return list_entries(*this, it->second, limit);
    }
  }
  // The best row of each word; a word whose best row does not make the
  // list cannot make it with a lighter row either.
  std::unordered_map<std::string_view, WeightedRow> best;
  for (RowId row : single_prefixed_indexes(query)) {
    const IndexEntry e = entry(row);
    if (e.code.size() <= query.size() || !passes(e, all_characters)) continue;
    const WeightedRow candidate{row, e.weight};
    // try_emplace leaves an earlier row in place, so a later row for the same word has to be
    // compared with it.
    auto [it, inserted] = best.try_emplace(e.word, candidate);
    if (!inserted && candidate < it->second) it->second = candidate;
  }
  RankedList ranked(limit);
  // The map yields words in no fixed order, so the order of the result must come from the ranked
  // list alone.
  for (const auto& [word, r] : best) ranked.offer(r);
  return ranked.entries(*this);
}

// No precomputed list is tried here, since those lists are not filtered by the plan; accept has to
// see the rows themselves.
std::vector<IndexEntry> Index::auxiliary_completion_entries(std::string_view prefix, bool all_characters,
                                                            std::uint64_t limit, const query::PinyinQueryPlan& plan,
                                                            bool single_characters_only) const {
  const auto accept = [&](RowId row) {
    const std::string_view word = entry(row).word;
    // Testing for an empty word first keeps is_single_character_word from being called on one.
    if (single_characters_only && (word.empty() || !is_single_character_word(word))) return false;
    return pinyin_word_matches_plan(word, plan, 0, plan.input.size(), true);
  };
  return entries_of(*this, best_extensions<WeightedRow>(*this, prefix, all_characters, limit, accept));
}

}  // namespace vl_engine::index
