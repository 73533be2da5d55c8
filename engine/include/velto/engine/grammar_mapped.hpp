#pragma once
// The advanced grammar's two files: the checksummed pack "VLGPACK1" in which
// it is downloaded, and the memory-mapped form "VLGMAP01" in which it is
// installed and queried in place. Grammar::from_pack, to_mapped, open_mapped
// and mapped_info (grammar.hpp) are built from the pieces declared here.
//
// Mapped file, little-endian, sections at offsets computed from the header
// counts (Layout::compute), alignment gaps zero:
//   header (128 bytes): magic, version u32 = 1, zero u32, entry count,
//     B, T, bigram slots, trigram slots, word slots, W, S, I, file size
//     (u64 each), 32 zero bytes
//   bigram keys u64 × B, bigram scores i32 × B          (at 128)
//   trigram keys u64 × T (c1·2^42 + c2·2^21 + c3), scores i32 × T
//   bigram, trigram and word directories (16-byte slots, linear probing)
//   word rows (next-word offset u32, length u32, score i32) × W
//   string area (S bytes, every distinct word once), info block (I bytes)
// Directories and rows are not validated when the file is opened: every
// lookup checks each read against its section, so a damaged file answers
// "absent", never faults.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/base/checksum.hpp"

#include "velto/base/cursor.hpp"
#include "velto/base/io.hpp"
#include "velto/engine/grammar.hpp"

namespace vl_engine::grammar::mapped {

// ---- Limits shared by the pack and the mapped file ----------------------

inline constexpr std::size_t kMinPackBytes = 44;
inline constexpr std::size_t kMaxPackBytes = 134'217'728;
inline constexpr std::size_t kMaxIdBytes = 128;
inline constexpr std::size_t kMaxTermsBytes = 4096;
inline constexpr std::uint64_t kMaxEntries = 8'000'000;
inline constexpr std::uint64_t kMaxSuffixBytes = 128;
inline constexpr std::size_t kMaxWordCharacters = 32;
inline constexpr std::size_t kMappedHeaderBytes = 128;

// "模型标识为空或过长" / "使用条款过长", or success.
std::expected<void, GrammarPackError> check_info(const GrammarPackInfo& info);

// The grammar's 128-bit key of a pack trigram key (three 21-bit code
// points); nothing when a part is not a Unicode scalar value.
std::optional<TrigramKey> unpack_trigram_key(std::uint64_t packed) noexcept;

// A forward-only reader over a pack's data (the file without its digest).
// Each read checks what is left first and fails with the pack's messages.
class PackCursor {
 public:
  PackCursor(std::span<const std::uint8_t> bytes, std::size_t position) noexcept;

  std::size_t position() const noexcept { return cursor_.offset(); }
  std::size_t remaining() const noexcept { return cursor_.remaining(); }
  bool at_end() const noexcept { return cursor_.at_end(); }

  std::expected<std::span<const std::uint8_t>, GrammarPackError> take(std::uint64_t n);
  std::expected<std::uint32_t, GrammarPackError> u32();
  // Unsigned LEB128 of at most 10 bytes; non-minimal forms are accepted.
  std::expected<std::uint64_t, GrammarPackError> varint();
  std::expected<std::uint64_t, GrammarPackError> count(std::uint64_t limit);
  // A zigzag-coded score within ±1,000,000.
  std::expected<std::int32_t, GrammarPackError> score();
  // u32 length within `limit`, then that many bytes of UTF-8.
  std::expected<std::string_view, GrammarPackError> text(std::uint64_t limit);
  // One front-coded word: a prefix of `previous`, then a suffix.
  std::expected<std::string, GrammarPackError> front_coded(std::string_view previous);

 private:
  vl_base::ByteCursor cursor_;
};

// ---- Mapped file geometry ----------------------------------------------

struct Layout {
  // The nine header counts.
  std::uint64_t entry_count = 0;
  std::uint64_t bigram_count = 0;
  std::uint64_t trigram_count = 0;
  std::uint64_t bigram_slots = 0;
  std::uint64_t trigram_slots = 0;
  std::uint64_t word_slots = 0;
  std::uint64_t word_rows = 0;
  std::uint64_t string_bytes = 0;
  std::uint64_t info_bytes = 0;
  // The eleven section offsets.
  std::uint64_t bigram_keys_at = 0;
  std::uint64_t bigram_scores_at = 0;
  std::uint64_t trigram_keys_at = 0;
  std::uint64_t trigram_scores_at = 0;
  std::uint64_t bigram_directory_at = 0;
  std::uint64_t trigram_directory_at = 0;
  std::uint64_t word_directory_at = 0;
  std::uint64_t word_rows_at = 0;
  std::uint64_t string_area_at = 0;
  std::uint64_t info_at = 0;
  std::uint64_t end = 0;

  // The whole geometry of these counts; nothing when an offset overflows
  // 64 bits or W or S reach 2^32.
  static std::optional<Layout> compute(std::uint64_t entry_count, std::uint64_t bigram_count,
                                       std::uint64_t trigram_count, std::uint64_t bigram_slots,
                                       std::uint64_t trigram_slots, std::uint64_t word_slots,
                                       std::uint64_t word_rows, std::uint64_t string_bytes,
                                       std::uint64_t info_bytes) noexcept;
  // Checks the header of a whole mapped file against its length.
  static std::expected<Layout, GrammarPackError> validate(std::span<const std::uint8_t> file);

  friend bool operator==(const Layout&, const Layout&) = default;
};

// Directory hashing: SplitMix64's output function and FNV-1a 64.
constexpr std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}
using vl_base::fnv1a64;
// Slots for n directory entries: the least power of two above n + n/2, at
// least 16, so a directory is never more than two-thirds full.
std::uint64_t slot_count(std::uint64_t entries) noexcept;

// The word pairs as (previous word, (next word, score) ascending), both
// levels in byte order; words borrowed from the grammar.
using WordRows = std::vector<std::pair<std::string_view, std::vector<std::pair<std::string_view, std::int32_t>>>>;
WordRows sorted_word_rows(const WordPairTable& pairs);

// ---- Mapped tables -------------------------------------------------------

// The tables of a validated mapped file, read in place. Immutable; shared by
// the grammars that hold it, which keeps the mapping alive.
class MappedTables final : public MappedLookups {
 public:
  // Maps and validates a file, and proves its info block readable.
  static std::expected<std::shared_ptr<const MappedTables>, GrammarPackError> open(const std::filesystem::path& path);
  // The same over bytes held in memory (tests, fuzzing).
  static std::expected<std::shared_ptr<const MappedTables>, GrammarPackError> from_bytes(
      std::vector<std::uint8_t> bytes);

  const Layout& layout() const noexcept { return layout_; }
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

  std::optional<std::int32_t> bigram(Character previous, Character next) const noexcept override;
  std::optional<std::int32_t> trigram(Character first, Character second, Character third) const noexcept override;
  std::optional<WordRowRange> word_pairs(std::string_view previous) const noexcept override;
  std::optional<std::int32_t> next_word_score(WordRowRange rows, std::string_view next) const noexcept override;
  std::optional<std::int32_t> word_score(std::string_view previous, std::string_view next) const noexcept;
  std::expected<GrammarPackInfo, GrammarPackError> info() const override;

 private:
  MappedTables(vl_base::MappedFile file, std::vector<std::uint8_t> owned, Layout layout) noexcept;
  static std::expected<std::shared_ptr<const MappedTables>, GrammarPackError> build(vl_base::MappedFile file,
                                                                                   std::vector<std::uint8_t> owned);
  std::optional<std::string_view> string_at(std::uint32_t offset, std::uint32_t length) const noexcept;

  vl_base::MappedFile file_;
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> bytes_;
  Layout layout_;
};

// A grammar over a mapped file's bytes held in memory (tests, fuzzing); the
// same checks as Grammar::open_mapped.
std::expected<Grammar, GrammarPackError> mapped_grammar_from_bytes(std::vector<std::uint8_t> bytes);

}  // namespace vl_engine::grammar::mapped
