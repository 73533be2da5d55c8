// Construction over a Duze Z table: the base rows as an owned table, merged
// with the buckets into virtual rows in code order.
#include <algorithm>
#include <numeric>

#include "ranked_list.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::index {

namespace {

// Row numbers and references must stay below the "no override" mark.
constexpr std::size_t kMaxLingZRows = 0xFFFFFFFF;

// What the merge and the override search rely on; the container's parse
// establishes it, and a table made any other way is checked the same way.
std::optional<std::string> broken_invariant(const vl_table::LingZTable& table,
                                            const vl_index_cache::RankTable& ranks) {
  const auto& rows = table.table.entries;
  if (rows.size() + table.row_ids.size() >= kMaxLingZRows || table.buckets.size() >= kMaxLingZRows) {
    return "Duze Z table too large";
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (vl_index_cache::compare_codes(rows[i - 1].code, rows[i].code, ranks) > 0) {
      return "Ling original records must retain physical code order";
    }
  }
  for (std::size_t b = 0; b < table.buckets.size(); ++b) {
    const auto& bucket = table.buckets[b];
    if (b > 0 && !(table.buckets[b - 1].key < bucket.key)) return "unordered Duze Z buckets";
    if (bucket.key.size() < 2 || bucket.key[1] != 'z') return "invalid Duze Z alias spelling";
    if (std::uint64_t{bucket.start} + bucket.count > table.row_ids.size()) return "invalid Duze Z bucket bounds";
  }
  for (std::uint32_t row : table.row_ids) {
    if (row >= rows.size()) return "Duze Z original row ID out of bounds";
  }
  return std::nullopt;
}

}  // namespace

std::expected<Index, std::string> Index::from_ling_z_table(vl_table::LingZTable table) {
  vl_index_cache::RankTable ranks;
  ranks.fill(vl_index_cache::kNotInAlphabet);
  for (std::size_t p = 0; p < table.table.alphabet.size() && p < 0xFF; ++p) {
    ranks[static_cast<std::uint8_t>(table.table.alphabet[p])] = static_cast<std::uint8_t>(p);
  }
  if (auto broken = broken_invariant(table, ranks)) return std::unexpected(std::move(*broken));

  const std::size_t base_rows = table.table.entries.size();
  Index index = build_owned_inner(std::move(table.table), std::vector<std::uint32_t>(base_rows, 0), true);
  OwnedStorage base = std::move(std::get<OwnedStorage>(index.storage_));
  base.sorted_rows.clear();
  base.sorted_rows.shrink_to_fit();

  // Buckets in code order (their byte order may differ from the alphabet's).
  std::vector<std::uint32_t> order(table.buckets.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return index.code_less(table.buckets[a].key, table.buckets[b].key);
  });

  LingZStorage storage;
  storage.rows.reserve(base_rows + table.row_ids.size());
  storage.override_ranges.resize(table.buckets.size());
  std::size_t c = 0;
  for (std::uint32_t k : order) {
    const auto& bucket = table.buckets[k];
    while (c < base_rows && index.code_less(base.rows[c].code, bucket.key)) {
      storage.rows.push_back({static_cast<std::uint32_t>(c++), kNoOverride});
    }
    // The rows the table files under the override code itself give way.
    while (c < base_rows && base.rows[c].code == bucket.key) ++c;
    const auto start = static_cast<std::uint32_t>(storage.rows.size());
    for (std::uint32_t i = bucket.start; i < bucket.start + bucket.count; ++i) {
      storage.rows.push_back({table.row_ids[i], k});
    }
    storage.override_ranges[k] = {start, static_cast<std::uint32_t>(storage.rows.size())};
  }
  for (; c < base_rows; ++c) storage.rows.push_back({static_cast<std::uint32_t>(c), kNoOverride});
  storage.override_codes.reserve(table.buckets.size());
  for (auto& bucket : table.buckets) storage.override_codes.push_back(std::move(bucket.key));
  storage.base = std::move(base);
  index.storage_ = std::move(storage);

  index.singles.clear();
  const std::size_t n = index.row_count();
  for (std::size_t r = 0; r < n; ++r) {
    if (is_single_character_word(index.entry(r).word)) index.singles.push_back(static_cast<RowId>(r));
  }
  index.collect_prefix_hint_indexes();
  return index;
}

}  // namespace vl_engine::index
