#pragma once
// The n-gram grammar that scores whole-sentence candidates: character
// bigrams, character trigrams and word pairs, each with a signed score
// (higher is more likely). Built once, then shared read-only between
// sessions and threads; no lookup allocates or takes a lock.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/engine/word_pair_table.hpp"

namespace vl_engine::grammar {

namespace mapped {

// The header texts of an advanced grammar, carried from its pack into its
// mapped file unchanged.
struct GrammarPackInfo {
  std::string id;     // 1 to 128 bytes
  std::string terms;  // 0 to 4096 bytes
  friend bool operator==(const GrammarPackInfo&, const GrammarPackInfo&) = default;
};

// The one error of the grammar pack and the mapped file: a fixed Chinese
// message, with a path and the system's text where a file is involved.
struct GrammarPackError {
  std::string message;
  const std::string& display() const noexcept { return message; }
  friend bool operator==(const GrammarPackError&, const GrammarPackError&) = default;
};

}  // namespace mapped

// A Unicode scalar value.
using Character = char32_t;

// previous × 2^32 + next.
using BigramKey = std::uint64_t;
// first × 2^64 + second × 2^32 + third.
using TrigramKey = unsigned __int128;

constexpr BigramKey bigram_key(Character previous, Character next) noexcept {
  return (static_cast<std::uint64_t>(previous) << 32) | next;
}
constexpr TrigramKey trigram_key(Character first, Character second, Character third) noexcept {
  return (static_cast<TrigramKey>(first) << 64) | (static_cast<TrigramKey>(second) << 32) | third;
}

struct BigramEntry {
  BigramKey key = 0;
  std::int32_t score = 0;
};

// The 128-bit key is kept as its two used halves (16 bytes per entry instead
// of 32), ordered as the full key would be.
struct TrigramEntry {
  std::uint64_t low = 0;    // second × 2^32 + third
  std::uint32_t first = 0;  // bits 64-95 of the key
  std::int32_t score = 0;

  TrigramKey key() const noexcept { return (static_cast<TrigramKey>(first) << 64) | low; }
  // The (first, second) run key: bits 32-95 of the full key.
  std::uint64_t prefix() const noexcept { return (static_cast<std::uint64_t>(first) << 32) | (low >> 32); }
};

// Half-open index range into a table.
struct TableRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Open-addressing map from a 64-bit run key to its range; lookups do not
// allocate. Filled only by Grammar::rebuild_lookup_ranges.
class RangeMap {
 public:
  void clear() noexcept;
  // Room for `count` runs without growing.
  void reserve(std::size_t count);
  // Starts loading the slot where `key` would go, ahead of an insert.
  void prefetch(std::uint64_t key) const noexcept;
  void insert(std::uint64_t key, TableRange range);
  const TableRange* find(std::uint64_t key) const noexcept;
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // 16 bytes a slot, so that a probe touches one cache line; runs are never
  // empty, so end == 0 marks a free slot.
  struct Slot {
    std::uint64_t key = 0;
    TableRange range;
  };
  // The slots as they lie, for a file that keeps the map; `find_in` looks a
  // key up in such slots exactly as `find` does (a power-of-two count with at
  // least one free slot, or none).
  std::span<const Slot> slots() const noexcept { return slots_; }
  static const TableRange* find_in(std::span<const Slot> slots, std::uint64_t key) noexcept;

 private:
  void grow();
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Half-open range of the word rows (next words) of one previous word in
// mapped tables.
struct WordRowRange {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  friend bool operator==(const WordRowRange&, const WordRowRange&) = default;
};

struct PreparedGrammarContext;
struct PreparedGrammarSegment;

// What tables that number their characters and words resolve of one side
// of a (context, word) score once, so that scoring a word in many contexts
// repeats only the probes that need both sides. Shortcuts only: `by` names
// the tables that filled them, and sides resolved by other tables (or none)
// are scored through the point lookups.
struct ResolvedWord {
  const void* by = nullptr;
  std::uint32_t word = 0;    // 0: not a word of the tables
  std::uint32_t first = 0;   // first character's identifier; 0: none
  std::uint32_t second = 0;  // second character's identifier; 0: none
  friend bool operator==(const ResolvedWord&, const ResolvedWord&) = default;
};
struct ResolvedContext {
  const void* by = nullptr;
  TableRange next_characters;  // bigrams after the last character
  TableRange thirds;           // trigrams after (previous, last character)
  TableRange seconds;          // trigram seconds after the last character as a first
};

// Lookups answered outside the grammar's own tables: a memory-mapped
// grammar, or the compact form of the binary cache. A grammar that holds
// one delegates every lookup to it and keeps its own tables empty.
class MappedLookups {
 public:
  virtual ~MappedLookups() = default;
  virtual std::optional<std::int32_t> bigram(Character previous, Character next) const noexcept = 0;
  virtual std::optional<std::int32_t> trigram(Character first, Character second, Character third) const noexcept = 0;
  // The rows of a previous word; absent when the word has none.
  virtual std::optional<WordRowRange> word_pairs(std::string_view previous) const noexcept = 0;
  // The score of `next` among the rows of one previous word.
  virtual std::optional<std::int32_t> next_word_score(WordRowRange rows, std::string_view next) const noexcept = 0;
  // The pack's header texts stored with the tables.
  virtual std::expected<mapped::GrammarPackInfo, mapped::GrammarPackError> info() const = 0;
  // Resolution ahead (see ResolvedWord); tables without it leave both sides
  // unresolved.
  virtual void resolve_word(std::string_view, PreparedGrammarSegment&) const noexcept {}
  virtual void resolve_context(PreparedGrammarContext&) const noexcept {}
  // The pair, bigram and trigrams terms that join two sides this resolved,
  // as the point lookups would sum them.
  virtual std::int64_t joined_terms(const PreparedGrammarContext&, const PreparedGrammarSegment&) const noexcept {
    return 0;
  }
  // joined_terms of one word in several contexts, out[i] for contexts[i];
  // tables may overlap the contexts' probes.
  virtual void joined_terms_of(std::span<const PreparedGrammarContext* const> contexts,
                               const PreparedGrammarSegment& segment, std::int64_t* out) const noexcept {
    for (std::size_t i = 0; i < contexts.size(); ++i) out[i] = joined_terms(*contexts[i], segment);
  }
};

// The left side of a path, prepared once and scored against many words.
// Borrows the previous word from the caller.
struct PreparedGrammarContext {
  std::optional<Character> previous_character;
  std::optional<Character> last_character;
  // Present only when the grammar knows the word as a previous word.
  std::optional<std::string_view> previous_word;
  // The previous word's row (in-memory grammar) or rows (mapped grammar),
  // found once when the context is prepared. Shortcuts only: not part of the
  // context's identity.
  std::optional<WordPairTable::Row> word_row;
  WordRowRange mapped_rows;
  ResolvedContext resolved;

  friend bool operator==(const PreparedGrammarContext& a, const PreparedGrammarContext& b) noexcept {
    return a.previous_character == b.previous_character && a.last_character == b.last_character &&
           a.previous_word == b.previous_word;
  }
};

struct PreparedGrammarContextHash {
  std::size_t operator()(const PreparedGrammarContext& context) const noexcept;
};

// A candidate word, prepared once per arc.
struct PreparedGrammarSegment {
  std::int64_t inner_score = 0;
  std::optional<Character> first_character;
  std::optional<Character> second_character;
  ResolvedWord resolved;

  friend bool operator==(const PreparedGrammarSegment&, const PreparedGrammarSegment&) = default;
};

enum class GrammarTextErrorKind {
  TooManyRecords,
  FieldLayout,
  TokenTooLong,
  ScoreNotInteger,
  ScoreOutOfRange,
  TrigramNotCharacters,
};
std::string_view message(GrammarTextErrorKind kind) noexcept;

// The first bad line of a grammar text.
struct GrammarTextError {
  GrammarTextErrorKind kind;
  std::uint64_t line = 0;  // 1-based, counting blank and comment lines
  std::string_view message() const noexcept { return grammar::message(kind); }
};

// Limits of the text format.
inline constexpr std::uint64_t kMaxTextRecords = 8'000'000;
inline constexpr std::size_t kMaxTokenCharacters = 32;
inline constexpr std::int32_t kMaxAbsScore = 1'000'000;
// Tables of at least this many entries are narrowed through the range maps.
inline constexpr std::size_t kRangeThreshold = 256;

namespace mapped {
// A decoded pack: an in-memory grammar and its header texts.
struct DecodedPack;
}  // namespace mapped

class Grammar {
 public:
  // The empty grammar: scores every word 0.
  Grammar() = default;

  // Parses the grammar text (one record per line; see grammar_text.cpp).
  static std::expected<Grammar, GrammarTextError> parse(std::string_view text);

  // The "VLGRAM01" cache of a parsed grammar, tied to its text file by
  // `source_fingerprint`. Meant for grammars with owned tables.
  std::vector<std::uint8_t> to_binary(std::uint64_t source_fingerprint) const;
  // Present only for a complete, valid file with the expected fingerprint.
  static std::optional<Grammar> from_binary(std::span<const std::uint8_t> bytes,
                                            std::uint64_t expected_fingerprint);

  // The same file read into a compact form (four bytes a record) that
  // answers every lookup as from_binary's grammar does, and is present
  // exactly when that is. A grammar the form cannot hold (a score outside
  // 16 bits, over 65,535 characters or words) gets from_binary's tables.
  // The result does not refer to `bytes`.
  static std::optional<Grammar> from_binary_compact(std::span<const std::uint8_t> bytes,
                                                    std::uint64_t expected_fingerprint);

  // The compact form above as a file laid out to be mapped and read in
  // place, tied to the cache's `source_fingerprint`; nothing for a grammar
  // that does not hold the compact form. The same tables give the same bytes.
  std::optional<std::vector<std::uint8_t>> to_compact_file(std::uint64_t source_fingerprint) const;
  // Such a file mapped and read in place (the mapping outlives a rename over
  // the file), or a copy of its bytes; present only for a complete, sound
  // file with the expected fingerprint, whose every lookup then answers as
  // the grammar it was written from.
  static std::optional<Grammar> open_compact_file(const std::filesystem::path& path,
                                                  std::uint64_t expected_fingerprint);
  static std::optional<Grammar> from_compact_file(std::span<const std::uint8_t> bytes,
                                                  std::uint64_t expected_fingerprint);

  // A grammar whose every lookup delegates to mapped tables.
  static Grammar with_mapped(std::shared_ptr<const MappedLookups> mapped, std::uint64_t entry_count);

  // Decodes a "VLGPACK1" pack (checksummed, delta- and front-coded) into an
  // in-memory grammar. Pure function of the bytes (grammar_pack.cpp).
  static std::expected<mapped::DecodedPack, mapped::GrammarPackError> from_pack(std::span<const std::uint8_t> bytes);
  // The whole "VLGMAP01" file of this in-memory grammar with `info`; the same
  // content always gives the same bytes. Refuses a mapped grammar.
  std::expected<std::vector<std::uint8_t>, mapped::GrammarPackError> to_mapped(
      const mapped::GrammarPackInfo& info) const;
  // Maps a "VLGMAP01" file read-only; lookups read it in place. The mapping
  // outlives a rename over the file or its deletion.
  static std::expected<Grammar, mapped::GrammarPackError> open_mapped(const std::filesystem::path& path);
  // The info stored in a mapped grammar's file; nothing for an in-memory
  // grammar or an unreadable info block.
  std::optional<mapped::GrammarPackInfo> mapped_info() const;

  // Point lookups.
  std::int64_t character_score(Character previous, Character next) const noexcept;
  std::int64_t character_trigram_score(Character first, Character second, Character third) const noexcept;
  std::optional<std::int32_t> word_score(std::string_view previous, std::string_view next) const noexcept;

  // Scoring of one word after the text built so far.
  PreparedGrammarContext prepare_context(std::optional<std::string_view> previous_word,
                                         std::string_view text) const noexcept;
  PreparedGrammarSegment prepare_segment(std::string_view word) const noexcept;
  std::int64_t score_prepared_context(const PreparedGrammarContext& context, std::string_view word,
                                      const PreparedGrammarSegment& segment) const noexcept;
  // score_prepared_context of one word in contexts[which[i]], into
  // out[which[i]]; the same values, with the tables' probes overlapped.
  void score_prepared_contexts(std::span<const PreparedGrammarContext> contexts, std::span<const std::uint32_t> which,
                               std::string_view word, const PreparedGrammarSegment& segment,
                               std::int64_t* out) const noexcept;
  // The same value as the prepared form, computed in one pass.
  std::int64_t segment_score_with_text(std::optional<std::string_view> previous_word, std::string_view text,
                                       std::string_view word) const noexcept;

  // Recomputes the range maps from the tables; called once by every builder
  // that fills the owned tables.
  void rebuild_lookup_ranges();

  const std::vector<BigramEntry>& bigrams() const noexcept { return bigrams_; }
  const std::vector<TrigramEntry>& trigrams() const noexcept { return trigrams_; }
  const WordPairTable& word_pairs() const noexcept { return word_pairs_; }
  const RangeMap& bigram_ranges() const noexcept { return bigram_ranges_; }
  const RangeMap& trigram_ranges() const noexcept { return trigram_ranges_; }
  const std::shared_ptr<const MappedLookups>& mapped() const noexcept { return mapped_; }
  std::uint64_t entry_count() const noexcept { return entry_count_; }

 private:
  std::int32_t pair_term(std::string_view previous, std::string_view word) const noexcept;

  std::vector<BigramEntry> bigrams_;
  std::vector<TrigramEntry> trigrams_;
  RangeMap bigram_ranges_;
  RangeMap trigram_ranges_;
  WordPairTable word_pairs_;
  std::uint64_t entry_count_ = 0;
  std::shared_ptr<const MappedLookups> mapped_;
};

// The checksum a compact grammar file (Grammar::to_compact_file) carries:
// of its bytes from offset 24 on, whose count is a multiple of 8. For tests
// and fuzzing that alter such files on purpose.
std::uint64_t compact_file_checksum(std::span<const std::uint8_t> file) noexcept;

// The character of a text that has exactly one; absent for an empty text or
// a longer one.
std::optional<Character> single_character(std::string_view text) noexcept;

namespace mapped {
struct DecodedPack {
  Grammar grammar;
  GrammarPackInfo info;
};
}  // namespace mapped

}  // namespace vl_engine::grammar
