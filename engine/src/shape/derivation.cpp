// The shape sentence derivation: per-character tables, word encoding, the
// table's own words, sorting, and compiling into an index file image.
#include "velto/base/utf8.hpp"
#include "velto/engine/shape/sentence_derivation.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::shape_sentence {
namespace {

// Held per thread: an override affects derivations started on the same thread. derive_sorted
// copies the value once and hands it on as an argument.
thread_local DerivationLimits current_limits;

// Other codes led by a common letter would spell a character the way most
// characters are spelled anyway; they and empty codes are dropped.
OtherCodes filter_other_codes(OtherCodes others, const Phonetics& phonetics) {
  // The argument is this function's own copy, so its strings can be moved out.
  OtherCodes out;
  out.reserve(others.size());
  for (auto& [c, codes] : others) {
    std::vector<std::string> kept;
    for (std::string& code : codes) {
      if (code.empty()) continue;
      std::size_t pos = 0;
      // Decodes a whole character, since the lead may be longer than one byte. A code whose lead
      // cannot be decoded is kept.
      const auto first = vl_base::next_scalar(code, pos);
      if (first && phonetics.common_letters.contains(*first)) continue;
      kept.push_back(std::move(code));
    }
    // A character that loses all its codes gets no entry, so an entry in the result has at least
    // one code.
    if (!kept.empty()) out.emplace(c, std::move(kept));
  }
  return out;
}

}  // namespace

// Hands the rows over in their present order without sorting them, so it belongs after
// sort_derived. Codes are cut out of the shared text, which must be the one the rows refer to.
vl_index_cache::Result<std::string> SortedDerivation::compile(const vl_index_cache::Digest& source_digest) const {
  std::vector<vl_index_cache::EntryRow> entries;
  entries.reserve(rows.size());
  for (const Rendered& r : rows) entries.push_back({r.code(text), r.word, r.weight});
  return vl_index_cache::compile_entries(alphabet, kSentenceIndexDescription, "", entries, source_digest,
                                         std::nullopt);
}

// Runs the steps in the order of their inputs: main codes, other codes, readings, statistics, word
// codes, the table's own words, then the sort. A failure while deriving or merging ends the run
// with that error.
vl_index_cache::Result<SortedDerivation> derive_sorted(const index::Index& table, const index::Index& pinyin,
                                                       std::uint64_t n) {
  namespace label = probe::label;
  const DerivationLimits limits = current_limits;
  const MainCodes main = probe::measure(label::derive_main_codes, [&] { return shape_prefix_map(table, n); });
  OtherCodes others =
      probe::measure(label::derive_other_codes, [&] { return shape_prefix_alternatives(table, n, main); });
  const Readings readings =
      probe::measure(label::derive_single_readings, [&] { return single_character_readings(pinyin); });
  const Phonetics phonetics =
      probe::measure(label::derive_reading_statistics, [&] { return Phonetics::learn(main, others, readings); });
  // Must follow the learning step, which reads the unfiltered codes; the move gives them up here.
  const OtherCodes filtered = filter_other_codes(std::move(others), phonetics);
  // The inner scope releases the per-character codes before the merge and the sort start.
  auto derived = [&]() -> vl_index_cache::Result<Derived> {
    const CharCodes codes = probe::measure(label::derive_sentence_codes,
                                           [&] { return CharCodes::build(main, filtered, readings, phonetics); });
    return probe::measure(label::derive_word_codes, [&] { return derive_entries(pinyin, codes, limits); });
  }();
  if (!derived) return std::unexpected(derived.error());
  auto merged = probe::measure(label::derive_merge_table_words,
                               [&] { return merge_table_words(table, n, *derived, limits); });
  // The merge works on the derived rows in place, so its result is checked for an error and
  // otherwise unused.
  if (!merged) return std::unexpected(merged.error());
  return probe::measure(label::derive_sort, [&] { return sort_derived(std::move(*derived)); });
}

// Derives, sorts and compiles in one call, passing on the first error. The row count is returned
// beside the bytes, so a caller need not read it back from the image.
vl_index_cache::Result<SentenceIndexImage> derive_shape_sentence_vlx(const index::Index& table,
                                                                     const index::Index& pinyin, std::uint64_t n,
                                                                     const vl_index_cache::Digest& source_digest) {
  auto sorted = derive_sorted(table, pinyin, n);
  if (!sorted) return std::unexpected(sorted.error());
  auto bytes = probe::measure(probe::label::derive_compile_vlx, [&] { return sorted->compile(source_digest); });
  if (!bytes) return std::unexpected(bytes.error());
  return SentenceIndexImage{std::move(*bytes), sorted->rows.size()};
}

namespace testing {

// Saves the limits in force before replacing them, so overrides can be nested if they end in
// reverse order.
LimitsOverride::LimitsOverride(DerivationLimits limits) noexcept : previous_(current_limits) {
  current_limits = limits;
}
// Has to run on the thread that made the override, because the limits are held per thread.
LimitsOverride::~LimitsOverride() { current_limits = previous_; }

}  // namespace testing

}  // namespace vl_engine::shape_sentence
