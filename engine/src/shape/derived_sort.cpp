// Sorting the derived rows into index-file order. Most rows are ordered by
// compact keys holding their first 16 code symbols; rows are moved once, by
// a parallel gather, after the keys are sorted.
#include <algorithm>
#include <array>

#include "velto/base/utf8.hpp"
#include "velto/engine/shape/parallel.hpp"
#include "velto/engine/shape/sentence_derivation.hpp"

namespace vl_engine::shape_sentence {
namespace {

// Stands for a byte outside the alphabet. Ranks are capped at 0xFFFE, so no real rank equals it.
constexpr std::uint16_t kNoRank = 0xFFFF;
// The top bit of a key's row number flags a code longer than the packed symbols. That leaves 31
// bits for the row, so there must be fewer than 2^31 rows.
constexpr std::uint32_t kLongCode = 0x80000000;
constexpr std::uint32_t kRowMask = 0x7FFFFFFF;
constexpr std::size_t kPackedSymbols = 16;

using Ranks = std::array<std::uint16_t, 256>;

// Compares codes by alphabet position, not byte value: ';' is a smaller byte than 'a' but ranks
// after 'z'. When the alphabet is just a-z both orders agree, and exact allows the plain
// comparison.
struct CodeOrder {
  const Ranks& ranks;
  bool exact;

  std::strong_ordering operator()(std::string_view a, std::string_view b) const noexcept {
    if (exact) return a.compare(b) <=> 0;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      const auto ra = ranks[static_cast<std::uint8_t>(a[i])];
      const auto rb = ranks[static_cast<std::uint8_t>(b[i])];
      if (ra != rb) return ra <=> rb;
    }
    // With an equal beginning the shorter code comes first, "ab" before "abc".
    return a.size() <=> b.size();
  }
};

// Code order, then heavier first, then word bytes.
std::strong_ordering row_order(const Rendered& a, const Rendered& b, std::string_view text, const CodeOrder& codes) {
  if (auto c = codes(a.code(text), b.code(text)); c != 0) return c;
  // The operands are swapped to put the greater weight first.
  if (a.weight != b.weight) return b.weight <=> a.weight;
  return a.word.compare(b.word) <=> 0;
}

// The first symbol sits in the top byte of high, so comparing the integers compares codes symbol
// by symbol. The weight is copied in to settle many ties without reading the row.
struct Key {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::uint32_t weight = 0;
  std::uint32_t row = 0;
};

// The 26 letters, then the text's other symbols in ascending order.
std::string alphabet_of(std::string_view text, bool& ascii) {
  ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string out = "abcdefghijklmnopqrstuvwxyz";
  if (ascii) {
    std::array<bool, 128> present{};
    for (char c : text) present[static_cast<unsigned char>(c)] = true;
    for (int b = 0; b < 128; ++b) {
      if (present[b] && !(b >= 'a' && b <= 'z')) out.push_back(static_cast<char>(b));
    }
    return out;
  }
  std::vector<char32_t> symbols;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t before = pos;
    auto c = vl_base::next_scalar(text, pos);
    if (!c) {
      // Steps on by one byte from the saved position, so malformed text cannot stall the loop.
      pos = before + 1;
      c = 0xFFFD;
    }
    if (!(*c >= U'a' && *c <= U'z')) symbols.push_back(*c);
  }
  std::sort(symbols.begin(), symbols.end());
  symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
  for (char32_t c : symbols) vl_base::append_utf8(out, c);
  return out;
}

}  // namespace

// Joins all rows, builds the alphabet and its ranks, then sorts either the rows directly or
// compact keys that point at them.
SortedDerivation sort_derived(Derived derived) {
  std::vector<Rendered> joined;
  std::size_t total = derived.table_rows.size();
  for (const Shard& shard : derived.shards) total += shard.rows.size();
  joined.reserve(total);
  for (Shard& shard : derived.shards) {
    joined.insert(joined.end(), shard.rows.begin(), shard.rows.end());
    // Drops a shard's rows once they are copied, so the two full sets are not held together.
    shard = Shard{};
  }
  derived.shards = {};
  joined.insert(joined.end(), derived.table_rows.begin(), derived.table_rows.end());
  derived.table_rows = {};

  SortedDerivation out;
  out.text = std::move(derived.text);
  bool ascii = false;
  out.alphabet = alphabet_of(out.text, ascii);
  Ranks ranks;
  ranks.fill(kNoRank);
  for (std::size_t p = 0; p < out.alphabet.size(); ++p) {
    ranks[static_cast<std::uint8_t>(out.alphabet[p])] = static_cast<std::uint16_t>(std::min<std::size_t>(p, 0xFFFE));
  }
  const CodeOrder codes{ranks, out.alphabet.size() == 26};
  const std::string_view text = out.text;

  // Packing needs one byte per symbol and a rank plus one that fits in a byte. Any other text is
  // sorted by comparing the rows themselves.
  if (!(ascii && out.alphabet.size() < 255)) {
    std::sort(joined.begin(), joined.end(),
              [&](const Rendered& a, const Rendered& b) { return row_order(a, b, text, codes) < 0; });
    out.rows = std::move(joined);
    return out;
  }

  std::vector<Key> keys(joined.size());
  for (std::size_t i = 0; i < joined.size(); ++i) {
    const Rendered& r = joined[i];
    const std::string_view code = r.code(text);
    std::array<std::uint8_t, kPackedSymbols> packed{};
    for (std::size_t j = 0; j < std::min(code.size(), kPackedSymbols); ++j) {
      // Adding one keeps 0 for padding, so shorter codes sort first: "ab" packs as 1, 2, 0 and
      // "abc" as 1, 2, 3.
      packed[j] = static_cast<std::uint8_t>(ranks[static_cast<std::uint8_t>(code[j])] + 1);
    }
    Key& k = keys[i];
    for (std::size_t j = 0; j < 8; ++j) {
      k.high = (k.high << 8) | packed[j];
      k.low = (k.low << 8) | packed[8 + j];
    }
    k.weight = r.weight;
    k.row = static_cast<std::uint32_t>(i) | (code.size() > kPackedSymbols ? kLongCode : 0);
  }
  auto compare = [&](const Key& a, const Key& b) {
    if (a.high != b.high) return a.high <=> b.high;
    if (a.low != b.low) return a.low <=> b.low;
    const Rendered& ra = joined[a.row & kRowMask];
    const Rendered& rb = joined[b.row & kRowMask];
    // Equal keys prove equal codes only if both fit in 16 symbols. A code of 16 symbols and a
    // longer one starting with it have the same key, so one flag is enough to need the full
    // comparison.
    if ((a.row | b.row) & kLongCode) {
      if (auto c = codes(ra.code(text), rb.code(text)); c != 0) return c;
    }
    if (a.weight != b.weight) return b.weight <=> a.weight;
    return ra.word.compare(rb.word) <=> 0;
  };
  // The bucket is the top 16 bits, the first two symbols: "ab" falls into 0x0102, or 258. Bucket
  // numbers rise in the same order as compare, so sorted buckets follow one another correctly.
  parallel::sort_bucketed(std::span<Key>(keys), 0x10000, [](const Key& k) { return std::size_t(k.high >> 48); },
                          compare);
  // The flag is masked off to get the row number. The joined rows must stay unmoved until here,
  // since compare and the gather both look them up by that number.
  out.rows = parallel::gather<Rendered>(
      keys.size(), [&](std::uint64_t i) { return keys[i].row & kRowMask; }, joined);
  return out;
}

}  // namespace vl_engine::shape_sentence
