#pragma once
// Bounded lists of the best rows, shared by the lookups.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "velto/engine/index/index.hpp"
#include "velto/engine/search/pinyin_tables.hpp"

namespace vl_engine::index {

// What Index::sentence_arc_precedes compares first: the row's adjustment +
// 64 x floor(log2(max(weight, 1))), for the row's own weight.
inline std::int64_t sentence_arc_rank(const Index& index, RowId row, std::uint32_t weight) noexcept {
  return index.sentence_adjustment(row) + 64 * std::int64_t{search::weight_level(weight)};
}

// Room reserved up front for a caller's limit: never the limit itself when it
// is huge.
inline std::size_t reserve_for(std::uint64_t limit) { return static_cast<std::size_t>(std::min<std::uint64_t>(limit, 256)); }

// Heaviest first, then lower row (no class tie-break).
struct WeightedRow {
  RowId row;
  std::uint32_t weight;
  static WeightedRow of(const RowKey& k) noexcept { return {k.row, k.weight}; }
  bool operator<(const WeightedRow& o) const noexcept { return weight != o.weight ? weight > o.weight : row < o.row; }
};

// Heaviest first, then higher class, then lower row.
struct ClassWeightedRow {
  RowId row;
  std::uint32_t weight;
  std::uint8_t class_byte;
  static ClassWeightedRow of(const RowKey& k) noexcept { return {k.row, k.weight, k.class_byte}; }
  bool operator<(const ClassWeightedRow& o) const noexcept {
    if (weight != o.weight) return weight > o.weight;
    if (class_byte != o.class_byte) return class_byte > o.class_byte;
    return row < o.row;
  }
};

// Inserts into a list kept sorted by `<` (best first) that holds at most
// `limit` items: an item goes before the first one that ranks after it.
template <typename T>
void insert_ranked(std::vector<T>& list, const T& item, std::uint64_t limit) {
  if (limit == 0) return;
  // Most items offered to a full list rank after its last.
  if (list.size() >= limit && !(item < list.back())) return;
  auto at = std::upper_bound(list.begin(), list.end(), item);
  if (at == list.end()) {
    if (list.size() < limit) list.push_back(item);
    return;
  }
  list.insert(at, item);
  if (list.size() > limit) list.pop_back();
}

// Keeps the best `limit` items in a max-heap under `<`, whose top is the
// worst item held and the one to evict.
template <typename T>
void offer_bounded_heap(std::vector<T>& heap, const T& item, std::size_t limit) {
  if (heap.size() < limit) {
    heap.push_back(item);
    std::push_heap(heap.begin(), heap.end());
  } else if (!heap.empty() && item < heap.front()) {
    std::pop_heap(heap.begin(), heap.end());
    heap.back() = item;
    std::push_heap(heap.begin(), heap.end());
  }
}

// The entries of ranked rows, in order.
template <typename Rank>
std::vector<IndexEntry> entries_of(const Index& index, const std::vector<Rank>& list) {
  std::vector<IndexEntry> out;
  out.reserve(list.size());
  for (const auto& r : list) out.push_back(index.entry(r.row));
  return out;
}

// Keeps at most `limit` rows in heaviest-first order.
class RankedList {
 public:
  explicit RankedList(std::uint64_t limit) : limit_(limit) { rows_.reserve(reserve_for(limit)); }

  void offer(WeightedRow r) { insert_ranked(rows_, r, limit_); }

  const std::vector<WeightedRow>& rows() const noexcept { return rows_; }

  std::vector<IndexEntry> entries(const Index& index) const { return entries_of(index, rows_); }

 private:
  std::uint64_t limit_;
  std::vector<WeightedRow> rows_;
};

// The best `limit` rows, ranked by `Rank` (best first), of the prefix range
// of `prefix` whose code extends the prefix, that pass the scope test and
// that `accept(row)` takes. A row that could not enter the full list is
// passed over before its texts are read: the list only ever improves, so
// the result is that of offering every qualifying row in turn.
template <typename Rank, typename Accept>
std::vector<Rank> best_extensions(const Index& index, std::string_view prefix, bool all_characters,
                                  std::uint64_t limit, Accept&& accept) {
  std::vector<Rank> list;
  if (limit == 0) return list;
  list.reserve(reserve_for(limit));
  const EntryIndexes range = index.prefixed_indexes(prefix);
  for (std::size_t pos = range.start(); pos < range.end_position(); ++pos) {
    const RowKey key = index.row_key_at(pos);
    if (key.code_length <= prefix.size()) continue;
    const Rank item = Rank::of(key);
    if (list.size() >= limit && !(item < list.back())) continue;
    if (!all_characters && key.class_byte == kClassCharacterScope && !index.entry(key.row).common()) continue;
    if (!accept(key.row)) continue;
    insert_ranked(list, item, limit);
  }
  return list;
}

// The best `limit` rows (heaviest first, then lower row) of a run of sorted
// positions that pass the scope test and `accept(row)`, into `out`. Returns
// whether any row passed at all, also when `limit` is 0. A row that cannot
// enter the full list is passed over before its texts are read. Rows of an
// index with sentence adjustments rank in the order of
// Index::sentence_arc_precedes.
template <typename Accept>
bool best_rows_of_run(const Index& index, const EntryIndexes& run, bool all_characters, std::uint64_t limit,
                      Accept&& accept, std::vector<WeightedRow>& out) {
  out.clear();
  bool any = false;
  if (!index.sentence_adjustments.empty()) {
    // Only small query indexes carry adjustments: rank every passing row,
    // each row's rank worked out once; rows are distinct, so the order is
    // total and the best `limit` are those a full sort would put first.
    struct Ranked {
      std::int64_t rank;
      WeightedRow row;
    };
    std::vector<Ranked> ranked;
    for (std::size_t pos = run.start(); pos < run.end_position(); ++pos) {
      const RowKey key = index.row_key_at(pos);
      if (!all_characters && key.class_byte == kClassCharacterScope && !index.entry(key.row).common()) continue;
      if (!accept(key.row)) continue;
      any = true;
      ranked.push_back({sentence_arc_rank(index, key.row, key.weight), WeightedRow::of(key)});
    }
    const auto before = [](const Ranked& a, const Ranked& b) {
      if (a.rank != b.rank) return a.rank > b.rank;
      if (a.row.weight != b.row.weight) return a.row.weight > b.row.weight;
      return a.row.row < b.row.row;
    };
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(limit, ranked.size()));
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(), before);
    for (std::size_t i = 0; i < kept; ++i) out.push_back(ranked[i].row);
    return any;
  }
  for (std::size_t pos = run.start(); pos < run.end_position(); ++pos) {
    const RowKey key = index.row_key_at(pos);
    const WeightedRow item = WeightedRow::of(key);
    if (any && (limit == 0 || (out.size() >= limit && !(item < out.back())))) continue;
    if (!all_characters && key.class_byte == kClassCharacterScope && !index.entry(key.row).common()) continue;
    if (!accept(key.row)) continue;
    any = true;
    insert_ranked(out, item, limit);
  }
  return any;
}

// The entries of the first `limit` rows of a precomputed list.
inline std::vector<IndexEntry> list_entries(const Index& index, std::span<const RowId> rows, std::uint64_t limit) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, rows.size()));
  std::vector<IndexEntry> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(index.entry(rows[i]));
  return out;
}

inline bool is_ascii(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace vl_engine::index
