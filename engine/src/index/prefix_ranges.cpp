// Prefix ranges of the pieces of a growing query, each searched inside the
// range of the piece one byte shorter.
#include "velto/engine/index/prefix_ranges.hpp"

#include <algorithm>

#include "velto/engine/index/position_tables.hpp"

#include "ranked_list.hpp"

namespace vl_engine::index {

namespace {

constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

}  // namespace

void PrefixRanges::clear() noexcept {
  index_.clear();
  query_.clear();
  outside_before_.clear();
  known_.clear();
  prefix_rows_.clear();
  known_starts_ = {};
  rows_to_ = 0;
}

void PrefixRanges::sync(const Index& index, std::string_view query) {
  const bool same_index = index_.is(index);
  if (same_index && query_ == query) return;
  const std::size_t common = static_cast<std::size_t>(
      std::mismatch(query_.begin(), query_.end(), query.begin(), query.end()).first - query_.begin());
  const std::size_t agree = same_index ? common : 0;
  // The counts depend on the letters and the alphabet alone: an answer of
  // the same family keeps those of the common beginning.
  const auto& ranks = index.alphabet_ranks;
  const std::size_t counted = ranks_ == ranks ? common : 0;
  ranks_ = ranks;
  index_.set(index);
  query_.assign(query);
  outside_before_.resize(query.size() + 1);
  outside_before_[0] = 0;
  for (std::size_t at = counted; at < query.size(); ++at) {
    const bool outside = ranks[static_cast<std::uint8_t>(query[at])] == vl_index_cache::kNotInAlphabet;
    outside_before_[at + 1] = outside_before_[at] + (outside ? 1 : 0);
  }
  resize_positions(known_, query.size());
  const std::size_t known_to = std::min(known_starts_.to, known_.size());
  for (std::size_t from = known_starts_.from; from < known_to; ++from) {
    auto& pieces = known_[from];
    const std::size_t keep = from < agree ? agree - from : 0;
    if (pieces.size() > keep) pieces.resize(keep);
  }
  known_starts_.cut(std::min(known_to, agree));
  resize_positions(prefix_rows_, query.size() + 1);
  const std::size_t rows_to = std::min(rows_to_, prefix_rows_.size());
  for (std::size_t to = agree + 1; to < rows_to; ++to) {
    for (bool& known : prefix_rows_[to].known) known = false;
  }
  rows_to_ = std::min(rows_to, agree + 1);
}

PrefixRanges::Known* PrefixRanges::known(const Index& index, std::string_view query, std::size_t from,
                                         std::size_t to) {
  sync(index, query);
  auto& pieces = known_[from];
  const std::size_t length = to - from;
  if (length <= pieces.size()) return &pieces[length - 1];
  if (outside_before_[to] != outside_before_[from + pieces.size()]) return nullptr;
  // No code begins with a piece whose shorter piece has no rows, and its
  // range is that same empty range, so pieces stop growing there: a long
  // input keeps a few pieces per start instead of one per byte to its end.
  if (!pieces.empty() && pieces.back().prefixed.start == pieces.back().prefixed.end) return &pieces.back();
  PrefixRange within = pieces.empty() ? PrefixRange{0, index.row_count()} : pieces.back().prefixed;
  known_starts_.note(from);
  while (pieces.size() < length) {
    // The whole index is the range of the empty piece.
    within = index.prefix_range_one_longer(query.substr(from, pieces.size() + 1), within);
    pieces.push_back(Known{within, kUnknown});
  }
  return &pieces.back();
}

EntryIndexes PrefixRanges::prefixed(const Index& index, std::string_view query, std::size_t from, std::size_t to) {
  if (index.is_ling_z()) return index.prefixed_indexes(query.substr(from, to - from));
  const Known* piece = known(index, query, from, to);
  if (piece == nullptr) return index.prefixed_indexes(query.substr(from, to - from));
  return EntryIndexes(&index, piece->prefixed.start, piece->prefixed.end);
}

ExactRun PrefixRanges::exact(const Index& index, std::string_view query, std::size_t from, std::size_t to) {
  const std::string_view code = query.substr(from, to - from);
  // Duze Z override codes are found outside the code order.
  if (index.is_ling_z()) return index.exact_indexes_with_prefix(code);
  Known* piece = known(index, query, from, to);
  if (piece == nullptr) return index.exact_indexes_with_prefix(code);
  const PrefixRange range = piece->prefixed;
  if (piece->exact_end == kUnknown) piece->exact_end = index.exact_run_end(code, range);
  return ExactRun{EntryIndexes(&index, range.start, piece->exact_end), range.start != range.end};
}

const std::vector<PrefixRanges::PrefixRow>& PrefixRanges::prefix_rows(const Index& index, std::string_view query,
                                                                      std::size_t to, bool all_characters,
                                                                      bool single_characters) {
  sync(index, query);
  const std::size_t kind = (all_characters ? 1 : 0) + (single_characters ? 2 : 0);
  auto& known = prefix_rows_[to];
  auto& rows = known.rows[kind];
  if (known.known[kind]) return rows;
  rows.clear();
  for (RowId row : exact(index, query, 0, to).rows) {
    const IndexEntry entry = index.entry(row);
    if (single_characters && (entry.word.empty() || !is_single_character_word(entry.word))) continue;
    if (!Index::passes(entry, all_characters)) continue;
    rows.push_back({row, entry.weight, entry.word});
  }
  std::sort(rows.begin(), rows.end(), [](const PrefixRow& a, const PrefixRow& b) {
    return WeightedRow{a.row, a.weight} < WeightedRow{b.row, b.weight};
  });
  known.known[kind] = true;
  rows_to_ = std::max(rows_to_, to + 1);
  return rows;
}

}  // namespace vl_engine::index
