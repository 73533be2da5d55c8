// Which initials begin the phrases of the abbreviation phrase index: the
// arc walk asks this at every step it might take, and nearly every
// combination of initials begins no phrase.
#include "../index/lazy_tables.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::index {
namespace {

constexpr std::size_t kShortest = 2;
constexpr std::size_t kLongest = 12;

std::uint64_t power27(std::size_t exponent) noexcept {
  std::uint64_t value = 1;
  for (std::size_t i = 0; i < exponent; ++i) value *= 27;
  return value;
}

}  // namespace

const search::PhraseStarts& Index::phrase_starts() const {
  std::call_once(lazy_->long_phrase_once, [this] {
    if (!abbreviation) return;
    auto& starts = lazy_->phrase_starts;
    starts.counts.assign(search::PhraseStarts::offset(3) + 27 * 27 * 27, 0);
    starts.long_starts.assign(((kLongest - 4 + 1) * search::PhraseStarts::kFour + 63) / 64, 0);
    for (const auto& [key, first] : abbreviation->phrase_groups) {
      // Keys of n syllables lie in [n·27^n, (n+1)·27^n).
      for (std::size_t n = kShortest; n <= kLongest; ++n) {
        const std::uint64_t low = n * power27(n);
        if (key < low || key >= low + power27(n)) continue;
        const std::uint64_t digits = key - low;
        for (std::size_t t = 1; t <= 3 && t <= n; ++t) {
          starts.counts[search::PhraseStarts::offset(t) + digits / power27(n - t)] |=
              static_cast<std::uint16_t>(1u << n);
        }
        if (n >= 4) {
          const std::uint64_t bit = (n - 4) * search::PhraseStarts::kFour + digits / power27(n - 4);
          starts.long_starts[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
      }
    }
  });
  return lazy_->phrase_starts;
}

}  // namespace vl_engine::index
