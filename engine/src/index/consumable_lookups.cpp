// Consumable prefixes: rows whose code equals a proper prefix of the query,
// so that choosing them leaves the rest of the input to be typed on.
#include <unordered_map>

#include "ranked_list.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/index/prefix_ranges.hpp"

namespace vl_engine::index {
namespace {

// The plan's syllable ends inside the query when the plan describes this
// query; otherwise every character boundary after the first character.
std::vector<std::size_t> consumable_prefix_ends(std::string_view query, const query::PinyinQueryPlan* plan) {
  std::vector<std::size_t> ends;
  if (plan && plan->input == query && plan->syllable_ends) {
    for (std::size_t e : *plan->syllable_ends) {
      if (e < query.size()) ends.push_back(e);
    }
    return ends;
  }
  std::size_t pos = 0;
  bool first = true;
  while (pos < query.size()) {
    if (!first) ends.push_back(pos);
    first = false;
    if (!vl_base::next_scalar(query, pos)) ++pos;  // a malformed byte counts as one character
  }
  return ends;
}

}  // namespace

std::optional<std::string_view> Index::consumable_prefix_code_for_query(std::string_view query,
                                                                        std::string_view word, bool all_characters,
                                                                        const query::PinyinQueryPlan* plan) const {
  std::optional<WeightedRow> best;
  std::string_view code;
  for (std::size_t e : consumable_prefix_ends(query, plan)) {
    for (RowId row : exact_indexes_with_prefix(query.substr(0, e)).rows) {
      const IndexEntry entry_row = entry(row);
      if (entry_row.word != word || !passes(entry_row, all_characters)) continue;
      if (plan && !pinyin_word_matches_plan(entry_row.word, *plan, 0, e, false)) continue;
      const WeightedRow candidate{row, entry_row.weight};
      if (!best || candidate < *best) {
        best = candidate;
        code = entry_row.code;
      }
    }
  }
  if (!best) return std::nullopt;
  return code;
}

namespace {

std::vector<IndexEntry> consumable_entries(const Index& index, std::string_view query, bool all_characters,
                                           std::uint64_t limit, const query::PinyinQueryPlan* plan,
                                           bool single_characters, PrefixRanges* prefixes) {
  if (limit == 0) return {};
  const auto prefixed = [&](std::size_t from, std::size_t to) {
    return prefixes ? prefixes->prefixed(index, query, from, to) : index.prefixed_indexes(query.substr(from, to - from));
  };
  const auto exact = [&](std::size_t from, std::size_t to) {
    return prefixes ? prefixes->exact(index, query, from, to)
                    : index.exact_indexes_with_prefix(query.substr(from, to - from));
  };
  std::unordered_map<std::string_view, WeightedRow> best;
  for (std::size_t e : consumable_prefix_ends(query, plan)) {
    if (single_characters && prefixed(e, query.size()).empty()) continue;
    for (RowId row : exact(0, e).rows) {
      const IndexEntry entry = index.entry(row);
      if (single_characters && (entry.word.empty() || !is_single_character_word(entry.word))) continue;
      if (!Index::passes(entry, all_characters)) continue;
      if (plan && !index.pinyin_word_matches_plan(entry.word, *plan, 0, e, false)) continue;
      const WeightedRow candidate{row, entry.weight};
      auto [it, inserted] = best.try_emplace(entry.word, candidate);
      if (!inserted && candidate < it->second) it->second = candidate;
    }
  }
  RankedList ranked(limit);
  for (const auto& [word, r] : best) ranked.offer(r);
  return ranked.entries(index);
}

}  // namespace

std::vector<IndexEntry> Index::consumable_prefix_entries_for_query(std::string_view query, bool all_characters,
                                                                   std::uint64_t limit,
                                                                   const query::PinyinQueryPlan* plan,
                                                                   PrefixRanges* prefixes) const {
  return consumable_entries(*this, query, all_characters, limit, plan, false, prefixes);
}

std::vector<IndexEntry> Index::consumable_prefix_single_character_entries_for_query(
    std::string_view query, bool all_characters, std::uint64_t limit, const query::PinyinQueryPlan* plan,
    PrefixRanges* prefixes) const {
  return consumable_entries(*this, query, all_characters, limit, plan, true, prefixes);
}

}  // namespace vl_engine::index
