// Exact-code candidates, word rows, single-character readings and prefix
// lookups with their precomputed hint lists.
#include <algorithm>

#include "ranked_list.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::index {
namespace {

// Packs the prefix length above its bytes, so a one-byte prefix cannot share a key with a two-byte
// one that ends in a zero byte. "z" gives 0x17A00 and "zh" gives 0x27A68. The prefix must hold one
// or two bytes: an empty one has no first byte to read, and of a longer one only the first byte
// would enter the key.
std::uint32_t hint_key(std::string_view prefix) {
  const auto b0 = static_cast<unsigned char>(prefix[0]);
  const auto b1 = prefix.size() == 2 ? static_cast<unsigned char>(prefix[1]) : 0U;
  return (static_cast<std::uint32_t>(prefix.size()) << 16) | (std::uint32_t{b0} << 8) | b1;
}

}  // namespace

std::vector<IndexEntry> Index::candidates(std::string_view code, bool all_characters) const {
  std::vector<IndexEntry> out;
  for (RowId row : exact_indexes_with_prefix(code).rows) {
    const IndexEntry e = entry(row);
    if (passes(e, all_characters)) out.push_back(e);
  }
  return out;
}

std::vector<IndexEntry> Index::candidates_with_order(std::string_view code, bool all_characters,
                                                     vl_config::ShapeSortOrder order) const {
  // Only the frequency order ranks the rows; for the others the order of the exact run is already
  // the answer.
  if (order != vl_config::ShapeSortOrder::frequency) return candidates(code, all_characters);
  std::vector<ClassWeightedRow> ranked;
  for (RowId row : exact_indexes_with_prefix(code).rows) {
    const IndexEntry e = entry(row);
    if (passes(e, all_characters)) ranked.push_back({row, e.weight, e.class_byte});
  }
  std::sort(ranked.begin(), ranked.end());
  return entries_of(*this, ranked);
}

std::optional<IndexEntry> Index::exact_word_entry(std::string_view code, std::string_view word) const {
  std::optional<IndexEntry> best;
  for (RowId row : exact_indexes_with_prefix(code).rows) {
    const IndexEntry e = entry(row);
    // Hidden rows are skipped here, but there is no all_characters filter, so a word can be found
    // that candidates() would leave out.
    if (e.word != word || e.class_byte == kClassHidden) continue;
    // A run lists equal codes in ascending row order, so keeping the first of
    // equal weights keeps the lower row.
    if (!best || e.weight > best->weight) best = e;
  }
  return best;
}

// Both searches halve `singles`, so it must stay sorted by code_less on the row's code. The second
// starts where the first ended, because the codes with the prefix lie together from there. The
// span points into `singles` and holds only while that list is unchanged.
std::span<const RowId> Index::single_prefixed_indexes(std::string_view prefix) const {
  auto code_of = [this](RowId row) { return entry(row).code; };
  auto start = std::partition_point(singles.begin(), singles.end(),
                                    [&](RowId row) { return code_less(code_of(row), prefix); });
  auto end = std::partition_point(start, singles.end(), [&](RowId row) { return code_of(row).starts_with(prefix); });
  return {start, end};
}

std::vector<IndexEntry> Index::preferred_single_codes(char32_t character) const {
  if (probe::ENABLED) probe::add(probe::label::single_readings, 1);
  const auto& readings = single_reading_indexes();
  auto it = readings.find(character);
  std::vector<IndexEntry> out;
  if (it == readings.end()) return out;
  for (RowId row : it->second) {
    const IndexEntry e = entry(row);
    // Only the last kept code is compared, so repeats fold into one when they are neighbours in
    // the reading list.
    if (!out.empty() && out.back().code == e.code) continue;
    out.push_back(e);
  }
  return out;
}

bool Index::has_longer_code(std::string_view code, bool all_characters) const {
  for (RowId row : prefixed_indexes(code)) {
    const IndexEntry e = entry(row);
    // The prefix range also holds the rows whose code equals `code`; the length test drops them.
    if (e.code.size() > code.size() && passes(e, all_characters)) return true;
  }
  return false;
}

std::vector<IndexEntry> Index::prefix_entries_with_order(std::string_view prefix, bool all_characters,
                                                         std::uint64_t limit, vl_config::ShapeSortOrder order) const {
  std::vector<IndexEntry> out;
  // The loop below tests the limit after adding a row, so a limit of zero would otherwise yield
  // one entry.
  if (limit == 0) return out;
  if (order != vl_config::ShapeSortOrder::frequency) {
    for (RowId row : prefixed_indexes(prefix)) {
      const IndexEntry e = entry(row);
      if (e.code.size() <= prefix.size() || !passes(e, all_characters)) continue;
      out.push_back(e);
      if (out.size() >= limit) break;
    }
    return out;
  }
  // The precomputed lists answer only short ASCII prefixes, limits up to 160 and requests without
  // all_characters. The length test also keeps hint_key within its precondition. A prefix without
  // a list falls through to the full ranking below.
  if (!all_characters && limit <= 160 && is_ascii(prefix) && (prefix.size() == 1 || prefix.size() == 2)) {
    if (auto it = prefix_hints.find(hint_key(prefix)); it != prefix_hints.end()) {
      return list_entries(*this, it->second, limit);
    }
  }
  return entries_of(*this, best_extensions<ClassWeightedRow>(*this, prefix, all_characters, limit,
                                                           [](RowId) { return true; }));
}

}  // namespace vl_engine::index
