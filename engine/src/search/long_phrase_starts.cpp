// Which initials begin the phrases of the abbreviation phrase index: the
// arc walk asks this at every step it might take, and nearly every
// combination of initials begins no phrase. A full index's table cache
// carries them, read in place; any other index computes them on first use.
#include <array>

#include "../index/lazy_tables.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::search {
namespace {

constexpr std::size_t kShortest = 2;
constexpr std::size_t kLongest = 12;

constexpr std::array<std::uint64_t, kLongest + 2> kPowers27 = [] {
  std::array<std::uint64_t, kLongest + 2> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 27;
  return powers;
}();

}  // namespace

PhraseStarts PhraseStarts::of(const AbbreviationPhraseIndex& index) {
  std::vector<std::uint16_t> counts(kCounts, 0);
  std::vector<std::uint64_t> long_starts(kLongWords, 0);
  bool any_long = false;
  for (const auto& [key, first] : index.phrase_groups) {
    // Keys of n syllables lie in [n·27^n, (n+1)·27^n).
    for (std::size_t n = kShortest; n <= kLongest; ++n) {
      const std::uint64_t low = n * kPowers27[n];
      if (key < low || key >= low + kPowers27[n]) continue;
      const std::uint64_t digits = key - low;
      for (std::size_t t = 1; t <= 3 && t <= n; ++t) {
        counts[offset(t) + digits / kPowers27[n - t]] |= static_cast<std::uint16_t>(1u << n);
      }
      if (n >= 4) {
        const std::uint64_t bit = (n - 4) * kFour + digits / kPowers27[n - 4];
        long_starts[bit / 64] |= std::uint64_t{1} << (bit % 64);
        any_long = true;
      }
    }
  }
  PhraseStarts starts;
  starts.counts = std::move(counts);
  if (any_long) starts.long_starts = std::move(long_starts);
  return starts;
}

}  // namespace vl_engine::search

namespace vl_engine::index {

const search::PhraseStarts& Index::phrase_starts() const {
  std::call_once(lazy_->long_phrase_once, [this] {
    if (abbreviation) lazy_->phrase_starts = search::PhraseStarts::of(*abbreviation);
  });
  return lazy_->phrase_starts;
}

}  // namespace vl_engine::index
