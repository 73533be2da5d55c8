// Consumable prefixes: rows whose code equals a proper prefix of the query,
// so that choosing them leaves the rest of the input to be typed on.
#include <algorithm>
#include <utility>
#include <vector>

#include "ranked_list.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/index/prefix_ranges.hpp"
#include "velto/engine/text_set.hpp"

namespace vl_engine::index {
namespace {

// Calls `visit(end)` for the plan's syllable ends inside the query when the
// plan describes this query; otherwise for every character boundary after
// the first character.
template <typename Visit>
void for_each_consumable_prefix_end(std::string_view query, const query::PinyinQueryPlan* plan, Visit&& visit) {
  if (plan && plan->input == query && plan->syllable_ends) {
    for (std::size_t e : *plan->syllable_ends) {
      if (e < query.size()) visit(e);
    }
    return;
  }
  std::size_t pos = 0;
  bool first = true;
  while (pos < query.size()) {
    if (!first) visit(pos);
    first = false;
    if (!vl_base::next_scalar(query, pos)) ++pos;  // a malformed byte counts as one character
  }
}

}  // namespace

std::optional<std::string_view> Index::consumable_prefix_code_for_query(std::string_view query,
                                                                        std::string_view word, bool all_characters,
                                                                        const query::PinyinQueryPlan* plan) const {
  std::optional<WeightedRow> best;
  std::string_view code;
  for_each_consumable_prefix_end(query, plan, [&](std::size_t e) {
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
  });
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
  TextSet words;
  std::vector<IndexEntry> out;
  out.reserve(reserve_for(limit));
  if (prefixes != nullptr) {
    // The remembered rows of each prefix end are ranked already and last
    // while the query grows; merging them yields the rows in the order a
    // sort of all of them would, and stops at the limit. Only the plan,
    // which changes from key to key, is asked again, and only of the rows
    // taken.
    struct Run {
      WeightedRow next;  // the rank of *at, kept here for the heap's comparisons
      const PrefixRanges::PrefixRow* at;
      const PrefixRanges::PrefixRow* end;
      std::size_t prefix_end;
    };
    std::vector<Run> runs;
    for_each_consumable_prefix_end(query, plan, [&](std::size_t e) {
      const auto& rows = prefixes->prefix_rows(index, query, e, all_characters, single_characters);
      // Rows first: most ends have no single characters, and the rest of
      // the query is then not looked up at all.
      if (rows.empty()) return;
      if (single_characters && prefixed(e, query.size()).empty()) return;
      const auto* first = rows.data();
      runs.push_back(Run{WeightedRow{first->row, first->weight}, first, first + rows.size(), e});
    });
    // A heap of the runs whose top is the one with the best next row.
    const auto after = [](const Run& a, const Run& b) { return b.next < a.next; };
    std::make_heap(runs.begin(), runs.end(), after);
    while (!runs.empty() && out.size() < limit) {
      std::pop_heap(runs.begin(), runs.end(), after);
      Run& run = runs.back();
      const PrefixRanges::PrefixRow& r = *run.at;
      if ((!plan || index.pinyin_word_matches_plan(r.word, *plan, 0, run.prefix_end, false)) && words.insert(r.word)) {
        out.push_back(index.entry(r.row));
      }
      if (++run.at == run.end) {
        runs.pop_back();
      } else {
        run.next = WeightedRow{run.at->row, run.at->weight};
        std::push_heap(runs.begin(), runs.end(), after);
      }
    }
    return out;
  }
  // Every qualifying row, then the best row of each word in rank order: the
  // first row of a word after sorting is its best one. Flat lists instead of
  // a map of words, which allocated a node per word on every key.
  std::vector<std::pair<WeightedRow, std::string_view>> found;
  found.reserve(64);
  for_each_consumable_prefix_end(query, plan, [&](std::size_t e) {
    if (single_characters && prefixed(e, query.size()).empty()) return;
    for (RowId row : exact(0, e).rows) {
      const IndexEntry entry = index.entry(row);
      if (single_characters && (entry.word.empty() || !is_single_character_word(entry.word))) continue;
      if (!Index::passes(entry, all_characters)) continue;
      if (plan && !index.pinyin_word_matches_plan(entry.word, *plan, 0, e, false)) continue;
      found.emplace_back(WeightedRow{row, entry.weight}, entry.word);
    }
  });
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [r, word] : found) {
    if (out.size() >= limit) break;
    if (words.insert(word)) out.push_back(index.entry(r.row));
  }
  return out;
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
