// The working structures of the sentence search that outlive one search:
// the text arena, the span table, the grammar context numbers and the term
// cache.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "sentence_beam.hpp"

#include "velto/base/utf8.hpp"

namespace vl_engine::index {

namespace beam {

std::string_view TextArena::store(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() + b.size();
  if (n == 0) return {};
  char* at = nullptr;
  while (chunk_ < chunks_.size()) {
    if (capacities_[chunk_] - used_ >= n) {
      at = chunks_[chunk_].get() + used_;
      break;
    }
    ++chunk_;
    used_ = 0;
  }
  if (at == nullptr) {
    const std::size_t capacity = std::max(kChunk, n);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(capacity));
    capacities_.push_back(capacity);
    chunk_ = chunks_.size() - 1;
    used_ = 0;
    at = chunks_.back().get();
  }
  if (!a.empty()) std::memcpy(at, a.data(), a.size());
  if (!b.empty()) std::memcpy(at + a.size(), b.data(), b.size());
  used_ += n;
  in_use_ += n;
  return {at, n};
}

void TextArena::reset() noexcept {
  chunk_ = 0;
  used_ = 0;
  in_use_ = 0;
}

void SpanTable::reset(const Index& index, std::string_view query, bool all_characters, std::size_t arcs,
                      bool syllable_plan) {
  std::size_t agree = 0;
  if (index_ == &index && all_characters_ == all_characters && arcs_ == arcs && !syllable_plan && !syllable_plan_) {
    while (agree < query_.size() && agree < query.size() && query_[agree] == query[agree]) ++agree;
  }
  index_ = &index;
  all_characters_ = all_characters;
  arcs_ = arcs;
  syllable_plan_ = syllable_plan;
  query_.assign(query);
  starts_.resize(query.size());
  for (std::size_t s = 0; s < starts_.size(); ++s) {
    auto& start = starts_[s];
    if (s >= agree) {
      start.scanned = 0;
      start.stop = 0;
      start.spans.clear();
      start.rows.clear();
      continue;
    }
    // Ends within the shared part hold; the rest is looked up again.
    if (start.stop > agree) start.stop = 0;
    start.scanned = std::min(start.scanned, agree);
    while (!start.spans.empty() && start.spans.back().end > agree) {
      start.rows.resize(start.spans.back().first);
      start.spans.pop_back();
    }
  }
}

void TailCompletions::reset(const Index& index, std::string_view query, bool all_characters) {
  if (index_ == &index && all_characters_ == all_characters && query_ == query) return;
  index_ = &index;
  all_characters_ = all_characters;
  query_.assign(query);
  if (rows_.size() < query.size()) rows_.resize(query.size());
  known_.assign(query.size(), 0);
}

const std::vector<RowId>& TailCompletions::remember(std::size_t start, std::vector<RowId> rows) {
  rows_[start] = std::move(rows);
  known_[start] = 1;
  return rows_[start];
}

std::size_t ContextTable::SideHash::operator()(const SideView& side) const noexcept {
  return std::hash<std::string_view>{}(side.word) ^ (side.characters * 0x9e3779b97f4a7c15ULL) ^ (side.has_word ? 1 : 0);
}

namespace {

// The last two scalars of a text, packed as in ContextTable::Side.
std::uint64_t last_two_characters(std::string_view text) noexcept {
  std::uint64_t packed = 0;
  std::size_t end = text.size();
  for (int i = 0; i < 2 && end > 0; ++i) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t pos = start;
    const auto scalar = vl_base::next_scalar(text.substr(0, end), pos);
    if (!scalar || pos != end) return ~std::uint64_t{0};  // not plain UTF-8: never shared
    packed |= std::uint64_t{*scalar + 1} << (32 * i);
    end = start;
  }
  return packed;
}

}  // namespace

const ContextTable::Entry& ContextTable::of(const grammar::Grammar& grammar, std::optional<std::string_view> last_word,
                                            std::string_view text) {
  const std::string_view word = last_word.value_or(std::string_view{});
  SideView side{last_two_characters(text), last_word.has_value(), word};
  // A text that is not plain UTF-8 is told apart by all of it.
  std::string whole;
  if (side.characters == ~std::uint64_t{0}) {
    whole.append(word).push_back('\xff');
    whole.append(text);
    side.word = whole;
  }
  if (auto it = sides_.find(side); it != sides_.end()) return it->second;
  auto [it, inserted] = sides_.try_emplace(Side{side.characters, side.has_word, std::string(side.word)});
  Entry& entry = it->second;
  const std::string_view stored = std::string_view(it->first.word).substr(0, word.size());
  entry.context = grammar.prepare_context(side.has_word ? std::optional<std::string_view>(stored) : std::nullopt, text);
  entry.id = ids_.try_emplace(entry.context, static_cast<std::uint32_t>(ids_.size())).first->second;
  return entry;
}

std::optional<std::int64_t> TermCache::find(std::uint32_t context, RowId row) const noexcept {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t row_after = row + 1;
  const Slot* set = slots_.data() + set_of(context, row);
  for (std::size_t w = 0; w < kWays; ++w) {
    if (set[w].row_after == row_after && set[w].context == context) return set[w].term;
  }
  return std::nullopt;
}

void TermCache::insert(std::uint32_t context, RowId row, std::int64_t term) {
  if (row == std::numeric_limits<RowId>::max() || term < std::numeric_limits<std::int32_t>::min() ||
      term > std::numeric_limits<std::int32_t>::max()) {
    return;
  }
  if (slots_.empty()) {
    slots_.assign(kSlots, Slot{});
    next_way_.assign(kSlots / kWays, 0);
  }
  const std::size_t first = set_of(context, row);
  Slot* set = slots_.data() + first;
  const std::uint32_t row_after = row + 1;
  for (std::size_t w = 0; w < kWays; ++w) {
    if (set[w].row_after == row_after && set[w].context == context) return;
    if (set[w].row_after == 0) {
      set[w] = {context, row_after, static_cast<std::int32_t>(term)};
      ++size_;
      return;
    }
  }
  // Full: the ways are replaced in turn, oldest first.
  std::uint8_t& way = next_way_[first / kWays];
  set[way] = {context, row_after, static_cast<std::int32_t>(term)};
  way = static_cast<std::uint8_t>((way + 1) % kWays);
}

void TermCache::clear() noexcept {
  if (size_ == 0) return;
  std::fill(slots_.begin(), slots_.end(), Slot{});
  std::fill(next_way_.begin(), next_way_.end(), std::uint8_t{0});
  size_ = 0;
}

}  // namespace beam


}  // namespace vl_engine::index
