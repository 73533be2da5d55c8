#pragma once
// Bounded lists of the best rows, shared by the lookups.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "velto/engine/index/index.hpp"

namespace vl_engine::index {

// Room reserved up front for a caller's limit: never the limit itself when it
// is huge.
inline std::size_t reserve_for(std::uint64_t limit) { return static_cast<std::size_t>(std::min<std::uint64_t>(limit, 256)); }

// Heaviest first, then lower row (no class tie-break).
struct WeightedRow {
  RowId row;
  std::uint32_t weight;
  bool operator<(const WeightedRow& o) const noexcept { return weight != o.weight ? weight > o.weight : row < o.row; }
};

// Inserts into a list kept sorted by `<` (best first) that holds at most
// `limit` items: an item goes before the first one that ranks after it.
template <typename T>
void insert_ranked(std::vector<T>& list, const T& item, std::uint64_t limit) {
  if (limit == 0) return;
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

// Keeps at most `limit` rows in heaviest-first order.
class RankedList {
 public:
  explicit RankedList(std::uint64_t limit) : limit_(limit) { rows_.reserve(reserve_for(limit)); }

  void offer(WeightedRow r) { insert_ranked(rows_, r, limit_); }

  const std::vector<WeightedRow>& rows() const noexcept { return rows_; }

  std::vector<IndexEntry> entries(const Index& index) const {
    std::vector<IndexEntry> out;
    out.reserve(rows_.size());
    for (const auto& r : rows_) out.push_back(index.entry(r.row));
    return out;
  }

 private:
  std::uint64_t limit_;
  std::vector<WeightedRow> rows_;
};

// The entries of the first `limit` rows of a precomputed list.
inline std::vector<IndexEntry> list_entries(const Index& index, const std::vector<RowId>& rows, std::uint64_t limit) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, rows.size()));
  std::vector<IndexEntry> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(index.entry(rows[i]));
  return out;
}

inline bool is_ascii(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One character (or an empty text).
bool is_single_character_word(std::string_view word) noexcept;

}  // namespace vl_engine::index
