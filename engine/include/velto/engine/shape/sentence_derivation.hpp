#pragma once
// The shape sentence index: every word of the full-pinyin lexicon spelled
// with its characters' short shape codes (CharCodes), plus the shape table's
// own words whose codes already have that form, sorted into index-file
// order and compiled into a deployed index file image.
//
// Words are never copied: rows point into the two indexes, so nothing here
// may outlive them. Codes are written once into one text and addressed by
// 32-bit offsets; rows that do not fit the file's limits make the whole
// derivation fail with vl_index_cache's TooLarge instead of wrapping.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velto/engine/index/index.hpp"
#include "velto/engine/shape/fast_hash.hpp"
#include "velto/engine/shape/shape_sentence.hpp"
#include "velto/index_cache/vlx.hpp"

namespace vl_engine::shape_sentence {

inline constexpr std::string_view kSentenceIndexDescription = "形码智能整句（由形码表与Morla共享词库派生）";

// One row: a borrowed word, its code as a span of a text buffer, its weight.
struct Rendered {
  std::string_view word;
  std::uint32_t code_start = 0;
  std::uint32_t code_end = 0;
  std::uint32_t weight = 0;

  std::string_view code(std::string_view text) const noexcept {
    return text.substr(code_start, code_end - code_start);
  }
};

// How large a derivation may grow: code offsets are 32-bit and sorted row
// positions 31-bit.
struct DerivationLimits {
  std::uint64_t text_bytes = 0xFFFFFFFFULL;
  std::uint64_t rows = 0x7FFFFFFFULL;
};

// The encoded rows of one range of lexicon rows.
struct RangeResult {
  std::string text;
  // One array per shard, each in lexicon row order; offsets into `text`.
  std::vector<std::vector<Rendered>> shards;
  // The range's codes would not fit the text limit.
  bool too_large = false;
};

// One shard after deduplication: each (word, code) once, at its first
// appearance, with its highest weight.
struct Shard {
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  std::vector<Rendered> rows;
  // Open addressing over words: the number of each word's first row.
  std::vector<std::uint32_t> slots;
  std::size_t distinct_words = 0;
  std::uint32_t bits = 0;
  std::uint32_t shift = 0;
  // (word, code) -> row, for every code of a word after its first.
  std::unordered_map<std::pair<std::string_view, std::string>, std::uint32_t, fast_hash::FxHash> other_codes;

  // The first row of a word with this hash, or none.
  const Rendered* first_row(std::string_view word, std::uint64_t hash) const noexcept;
};

struct Derived {
  std::string text;
  std::vector<Shard> shards;
  std::vector<Rendered> table_rows;
  std::uint32_t bits = 0;
};

struct SortedDerivation {
  std::string alphabet;
  std::string text;
  std::vector<Rendered> rows;

  vl_index_cache::Result<std::string> compile(const vl_index_cache::Digest& source_digest) const;
};

struct SentenceIndexImage {
  std::string bytes;
  std::uint64_t rows = 0;
};

// The shard of a word's hash among 2^bits shards.
constexpr std::size_t shard_of(std::uint64_t hash, std::uint32_t bits) noexcept {
  return bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bits));
}

// ---- word encoding ------------------------------------------------------------

// Splits a row's pinyin into one reading per character (`chosen` holds the
// reading positions); the first complete split in reading order wins.
bool split_readings(std::string_view reading, std::span<const CharInfo* const> infos,
                    std::vector<std::uint16_t>& chosen);

RangeResult encode_range(const index::Index& pinyin, const CharCodes& codes, std::uint64_t start, std::uint64_t end,
                         std::uint32_t bits, std::uint64_t text_limit = DerivationLimits{}.text_bytes);

Shard dedup_shard(std::vector<std::pair<std::uint32_t, std::vector<Rendered>>> input, std::string_view text,
                  std::uint32_t bits);

// Encodes every lexicon row on up to 8 threads and deduplicates by shard.
vl_index_cache::Result<Derived> derive_entries(const index::Index& pinyin, const CharCodes& codes,
                                               const DerivationLimits& limits = {});

// ---- the table's own words ------------------------------------------------------

// Adds the table's multi-character words whose code has `n` letters per
// character, unless the lexicon derived the same (word, code).
vl_index_cache::Result<void> merge_table_words(const index::Index& table, std::uint64_t n, Derived& derived,
                                               const DerivationLimits& limits = {});

// ---- sorting ---------------------------------------------------------------------

// All rows in index-file order: code (alphabet rank, shorter first), weight
// descending, word bytes.
SortedDerivation sort_derived(Derived derived);

// ---- the pipeline ------------------------------------------------------------------

vl_index_cache::Result<SortedDerivation> derive_sorted(const index::Index& table, const index::Index& pinyin,
                                                       std::uint64_t n);

vl_index_cache::Result<SentenceIndexImage> derive_shape_sentence_vlx(const index::Index& table,
                                                                     const index::Index& pinyin, std::uint64_t n,
                                                                     const vl_index_cache::Digest& source_digest);

namespace testing {
// While alive, derivations started on this thread use these limits.
class LimitsOverride {
 public:
  explicit LimitsOverride(DerivationLimits limits) noexcept;
  ~LimitsOverride();
  LimitsOverride(const LimitsOverride&) = delete;
  LimitsOverride& operator=(const LimitsOverride&) = delete;

 private:
  DerivationLimits previous_;
};
}  // namespace testing

}  // namespace vl_engine::shape_sentence
