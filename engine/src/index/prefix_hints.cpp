// Prefix-hint lists: for every 1- and 2-byte prefix, the best 160 common rows
// whose ASCII code extends it, heaviest first, then higher class, then lower
// row.
#include <algorithm>

#include "lazy_tables.hpp"
#include "ranked_list.hpp"

namespace vl_engine::index {
namespace {

constexpr std::size_t kHintLimit = 160;

struct HintRanked {
  std::uint64_t row;
  std::uint32_t weight;
  std::uint8_t class_byte;
  // Smaller means better, as the final sort expects. The row number settles the last tie, so no
  // two items rank equal.
  bool operator<(const HintRanked& o) const noexcept {
    if (weight != o.weight) return weight > o.weight;
    if (class_byte != o.class_byte) return class_byte > o.class_byte;
    return row < o.row;
  }
};

}  // namespace

void Index::collect_prefix_hint_indexes() {
  std::unordered_map<std::uint32_t, std::vector<HintRanked>> heaps;
  const std::size_t n = row_count();
  for (std::size_t r = 0; r < n; ++r) {
    const IndexEntry e = entry(r);
    // A code needs at least one byte beyond the prefix, so one-byte codes are in no list.
    if (!e.common() || e.code.size() < 2) continue;
    if (!std::all_of(e.code.begin(), e.code.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      continue;
    }
    const HintRanked item{r, e.weight, e.class_byte};
    // "ab" is filed under "a" only, "abc" under both "a" and "ab".
    const std::size_t longest = std::min<std::size_t>(2, e.code.size() - 1);
    for (std::size_t p = 1; p <= longest; ++p) {
      // The prefix length sits above the two bytes and keeps both kinds of key apart: "a" is
      // 0x16100 and "ab" is 0x26162.
      const std::uint32_t key = (static_cast<std::uint32_t>(p) << 16) |
                                (std::uint32_t{static_cast<unsigned char>(e.code[0])} << 8) |
                                (p == 2 ? static_cast<unsigned char>(e.code[1]) : 0U);
      offer_bounded_heap(heaps[key], item, kHintLimit);
    }
  }
  // Emptied first because emplace would keep an existing list for the same key.
  prefix_hints.clear();
  for (auto& [key, heap] : heaps) {
    std::sort(heap.begin(), heap.end());
    std::vector<RowId> rows;
    rows.reserve(heap.size());
    for (const auto& h : heap) rows.push_back(static_cast<RowId>(h.row));
    prefix_hints.emplace(key, std::move(rows));
  }
}

}  // namespace vl_engine::index
