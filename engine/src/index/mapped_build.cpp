// Construction over a mapped .vlx file and its derived completion tables.
#include <algorithm>
#include <unordered_map>

#include "lazy_tables.hpp"
#include "ranked_list.hpp"
#include "velto/base/utf8.hpp"

namespace vl_engine::index {
namespace {

constexpr std::size_t kListLimit = 96;

// Heaviest first, then the lower row.
struct Ranked {
  RowId row;
  std::uint32_t weight;
  // Smaller means better here, so a plain ascending sort puts the best row first and offer can
  // replace a row whenever the new one compares less.
  bool operator<(const Ranked& o) const noexcept { return weight != o.weight ? weight > o.weight : row < o.row; }
};

std::vector<RowId> ranked_rows(std::vector<Ranked> items) {
  std::sort(items.begin(), items.end());
  if (items.size() > kListLimit) items.resize(kListLimit);
  std::vector<RowId> rows;
  rows.reserve(items.size());
  for (const auto& r : items) rows.push_back(r.row);
  return rows;
}

// Best row per (key, word), then per key the heaviest kListLimit rows.
template <typename Key>
struct GroupedBest {
  // word is a view, so the map must not outlive the storage the entries point into.
  struct GroupKey {
    Key key;
    std::string_view word;
    bool operator==(const GroupKey&) const = default;
  };
  struct GroupHash {
    std::size_t operator()(const GroupKey& g) const noexcept {
      return std::hash<std::string_view>()(g.word) * 31 + g.key;
    }
  };
  std::unordered_map<GroupKey, Ranked, GroupHash> best;

  // The first row of a group is stored as it comes and gives way only to a better one. If row 4
  // has weight 10, row 9 with weight 12 replaces it, while row 9 with weight 10 does not.
  void offer(Key key, std::string_view word, Ranked r) {
    auto [it, inserted] = best.try_emplace(GroupKey{key, word}, r);
    if (!inserted && r < it->second) it->second = r;
  }

  // Hash maps are walked in no fixed order; the sort in ranked_rows is what makes each list come
  // out the same every time.
  std::unordered_map<Key, std::vector<RowId>> lists() const {
    std::unordered_map<Key, std::vector<Ranked>> by_key;
    for (const auto& [g, r] : best) by_key[g.key].push_back(r);
    std::unordered_map<Key, std::vector<RowId>> out;
    for (auto& [key, items] : by_key) out.emplace(key, ranked_rows(std::move(items)));
    return out;
  }
};

}  // namespace

// Sets up the header fields and the storage but none of the completion tables, which from_mapped
// adds through build_mapped_tables. All reads from file must come before it is moved into
// storage_.
Index Index::from_mapped_exact_queries(vl_index_cache::MappedIndex file) {
  Index index;
  index.read_alphabet(file.alphabet());
  index.read_description(file.description());
  if (auto rule = file.phrase_rule()) index.phrase_rule = std::string(*rule);
  index.trusted_records_ = file.records_verified();
  if (!index.trusted_records_) {
    // Room for one bit per record, rounded up to whole 64-bit words: 130 records take (130 + 63) /
    // 64 = 3 words.
    const std::size_t words = (std::size_t{file.count()} + 63) / 64;
    index.checked_records_ = std::make_unique<std::atomic<std::uint64_t>[]>(words);
  }
  index.storage_ = std::move(file);
  return index;
}

vl_index_cache::Result<Index> Index::from_mapped(vl_index_cache::MappedIndex file) {
  // Worked out first because the next statement moves file away.
  const bool full_pinyin = is_full_pinyin_description(file.description());
  Index index = from_mapped_exact_queries(std::move(file));
  if (auto failure = index.build_mapped_tables()) return std::unexpected(*failure);
  if (full_pinyin) index.attach_pinyin_search_tables();
  return index;
}

std::optional<vl_index_cache::Error> Index::build_mapped_tables() {
  const auto& file = std::get<vl_index_cache::MappedIndex>(storage_);
  const std::size_t n = file.count();
  if (!trusted_records_) {
    // A layout-only open trusted the records; the scan below reads them all,
    // so a damaged one is reported here instead of failing a later lookup.
    for (std::size_t r = 0; r < n; ++r) {
      auto decoded = file.entry(r);
      if (!decoded) return decoded.error();
    }
    trusted_records_ = true;
  }
  std::unordered_map<std::uint32_t, std::vector<Ranked>> short_heaps;
  FullCodeRows codes;
  std::vector<RowId> single_rows;
  for (std::size_t r = 0; r < n; ++r) {
    const IndexEntry e = entry(r);
    if (is_single_character_word(e.word)) {
      single_rows.push_back(static_cast<RowId>(r));
      add_full_code(codes, e);
    }
    // Four bytes or more means the three-byte key is always shorter than the code, so these lists
    // hold only longer codes. "abcd" is filed under 0x616263; the bytes are read as unsigned so
    // that high ones do not spread sign bits into the key.
    if (e.code.size() >= 4 && e.common()) {
      const auto* c = reinterpret_cast<const unsigned char*>(e.code.data());
      const std::uint32_t key = (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
      offer_bounded_heap(short_heaps[key], Ranked{static_cast<RowId>(r), e.weight}, kListLimit);
    }
  }
  // Until this call codes holds only views into the mapped records; the map gets its own bytes.
  full_code = longest_full_codes(std::move(codes));
  // Must be set before the loop further down, which walks singles to fill first and second.
  singles = std::move(single_rows);
  std::unordered_map<std::uint32_t, std::vector<RowId>> short_rows;
  for (auto& [key, heap] : short_heaps) short_rows.emplace(key, ranked_rows(std::move(heap)));
  short_lists = vl_base::ListMap<std::uint32_t, RowId>::from(short_rows);

  GroupedBest<std::uint8_t> by_first;
  GroupedBest<std::uint16_t> by_second;
  for (RowId row : singles) {
    const IndexEntry e = entry(row);
    // A code of one byte equals its first-byte key and has nothing left to complete, so it is
    // skipped.
    if (e.code.size() < 2 || !e.common()) continue;
    const auto* c = reinterpret_cast<const unsigned char*>(e.code.data());
    by_first.offer(c[0], e.word, Ranked{row, e.weight});
    // The two-byte key needs a third byte to follow it and a code that passes is_ascii, whereas
    // the first-byte lists take codes that fail that test too. "abc" goes under 0x61 in one and
    // 0x6162 in the other.
    if (e.code.size() >= 3 && is_ascii(e.code)) {
      by_second.offer(static_cast<std::uint16_t>((c[0] << 8) | c[1]), e.word, Ranked{row, e.weight});
    }
  }
  first = vl_base::ListMap<std::uint8_t, RowId>::from(by_first.lists());
  second = vl_base::ListMap<std::uint16_t, RowId>::from(by_second.lists());
  return std::nullopt;
}

}  // namespace vl_engine::index
