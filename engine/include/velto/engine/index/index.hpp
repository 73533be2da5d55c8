#pragma once
// The immutable, searchable form of one code table. Built once by one of the
// constructors, then shared read-only (std::shared_ptr<const Index>). Rows
// live either in memory (owned) or in a mapped .vlx file; lookups read them
// only through `entry` and the tables filled at construction.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "velto/base/stored_array.hpp"
#include "velto/config/enums.hpp"
#include "velto/engine/index/system_dictionary.hpp"
#include "velto/engine/index/sentence_candidate.hpp"
#include "velto/engine/index/sentence_search.hpp"
#include "velto/engine/index/t9_resolution.hpp"
#include "velto/engine/search/pinyin_tables.hpp"
#include "velto/engine/search/query_plan.hpp"
#include "velto/engine/shape/self_segmenting.hpp"
#include "velto/index_cache/vlx.hpp"
#include "velto/table/ling_z.hpp"
#include "velto/table/mb.hpp"

namespace vl_engine::grammar {
class Grammar;
}

namespace vl_engine::index {

// Row numbers inside the tables; every index has fewer than 2^32 rows.
using RowId = std::uint32_t;

// Class byte values with a meaning of their own; any other value marks an
// ordinary row.
inline constexpr std::uint8_t kClassCharacterScope = 16;
inline constexpr std::uint8_t kClassDerived = 100;
inline constexpr std::uint8_t kClassHidden = 254;

// Description markers.
inline constexpr std::string_view kSmzmMarker = "[velto-input-profile:smzm-v1]";
inline constexpr std::string_view kTableOnlyPhraseCodesMarker = "[velto-phrase-codes:table-only-v1]";

// A broken internal invariant (a row number out of range, a mapped record
// that no longer decodes). Never caused by user input on a valid index; the
// C interface catches it and reports an internal failure.
class InvariantFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A borrowed view of one row; texts live as long as the Index.
struct IndexEntry {
  std::string_view code;
  std::string_view word;
  std::uint32_t weight = 0;
  std::uint8_t class_byte = 0;

  // Rows of class 16 count only as one general-standard character.
  bool common() const noexcept;
  bool operator==(const IndexEntry&) const = default;
};

// What ranking a row needs, read without decoding its texts where the
// storage allows it.
struct RowKey {
  RowId row = 0;
  std::uint32_t weight = 0;
  std::size_t code_length = 0;
  std::uint8_t class_byte = 0;
};

struct MappedCacheIdentity {
  vl_index_cache::Digest source{};
  std::optional<vl_index_cache::Digest> model;
  std::uint64_t rows = 0;
  bool operator==(const MappedCacheIdentity&) const = default;
};

class Index;
class PrefixRanges;

// One character (or an empty text): the words Index::singles lists.
bool is_single_character_word(std::string_view word) noexcept;

// A lexicon phrase typed with some syllables as initials: it covers the input
// from the walk's start up to `end`, `initials` of its syllables abbreviated.
struct AbbreviationPhraseArc {
  std::size_t end = 0;
  RowId row = 0;
  std::uint64_t initials = 0;
  auto operator<=>(const AbbreviationPhraseArc&) const = default;
};

// A range [start, end) of sorted positions; iterating yields row numbers.
class EntryIndexes {
 public:
  EntryIndexes(const Index* index, std::size_t start, std::size_t end) noexcept
      : index_(index), start_(start), end_(end) {}
  std::size_t start() const noexcept { return start_; }
  std::size_t end_position() const noexcept { return end_; }
  std::size_t size() const noexcept { return end_ - start_; }
  bool empty() const noexcept { return start_ == end_; }

  class iterator {
   public:
    iterator(const Index* index, std::size_t pos) noexcept : index_(index), pos_(pos) {}
    RowId operator*() const noexcept;
    iterator& operator++() noexcept {
      ++pos_;
      return *this;
    }
    bool operator==(const iterator& other) const noexcept { return pos_ == other.pos_; }

   private:
    const Index* index_;
    std::size_t pos_;
  };
  iterator begin() const noexcept { return {index_, start_}; }
  iterator end() const noexcept { return {index_, end_}; }

 private:
  const Index* index_;
  std::size_t start_;
  std::size_t end_;
};

// The run of rows whose code equals a query, and whether any code starts
// with the query.
struct ExactRun {
  EntryIndexes rows;
  bool has_prefix = false;
};

// Sorted positions [start, end) of the rows whose code begins with a prefix;
// where the prefix would sort when no code begins with it.
struct PrefixRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

class Index {
 public:
  // ---- construction -------------------------------------------------------
  // Owned rows of a parsed table (each entry's flag is its class byte),
  // every weight 0, with prefix-hint lists. The rows are kept as given;
  // pass the table as an rvalue to move them in.
  static Index build(vl_table::mb::Table table);
  // What build(table) computes beyond the rows, kept by a cache of the
  // table so that an index is given back without computing it again: the
  // rows in code order, each character's longest code, the prefix hints.
  struct OwnedTables {
    std::vector<RowId> sorted_rows;
    vl_base::TextMap full_code;
    std::unordered_map<std::uint32_t, std::vector<RowId>> prefix_hints;
  };
  // The owned tables of an index that build(table) gave, or that
  // from_stored_tables gave; none for others.
  std::optional<OwnedTables> owned_tables() const;
  // A row as it is stored, its texts not checked: for writing a copy of the
  // rows of an index owned_tables gives (a bad row is copied as it is).
  IndexEntry stored_entry(std::uint64_t row) const;
  // What build(table) gives, read in place from memory that the arrays keep
  // (a cache file of such an index): the rows as texts between bounds, their
  // class bytes, and the tables build computes. Checked here (a short
  // message otherwise): every bound inside its bytes, every row number
  // below the row count, and every row's code and text UTF-8 cut between
  // characters, so that a bad row refuses the whole file now rather than
  // failing a key that reads it later.
  // The rows read in place, every weight 0: each row's code and text between
  // its bounds, its class byte, and the rows in code order.
  struct StoredRows {
    vl_base::StoredArray<char> code_bytes;
    vl_base::StoredArray<std::uint32_t> code_bounds;
    vl_base::StoredArray<char> text_bytes;
    vl_base::StoredArray<std::uint32_t> text_bounds;
    vl_base::StoredArray<std::uint8_t> class_bytes;
    vl_base::StoredArray<RowId> sorted_rows;
    IndexEntry at(std::uint64_t row) const noexcept;
  };
  struct StoredTables {
    std::string_view description;
    std::string_view alphabet;
    std::optional<std::string_view> phrase_rule;
    StoredRows rows;  // kept by the index as it is
    // The rows of one-character words, in code order.
    vl_base::StoredArray<RowId> singles;
    vl_base::TextMap full_code;
    std::unordered_map<std::uint32_t, std::vector<RowId>> prefix_hints;
  };
  static std::expected<Index, std::string> from_stored_tables(StoredTables tables);
  // Owned rows with one weight per row (a mismatch is an InvariantFailure).
  static Index build_owned_inner(vl_table::mb::Table table, std::vector<std::uint32_t> weights,
                                 bool skip_prefix_hints);
  // Rows that answer one typed code, each of the derived class: no
  // full-code map and no prefix hints, which only whole-table lookups
  // (phrase coining, one- and two-letter prefix scans) read. Built on every
  // key, so they are skipped, and the rows view their texts where `keep`
  // holds them (alive and unchanged as long as the index) instead of
  // copying each. Rows are numbered as given; unless the caller vouches
  // for it (`in_code_order`), their order is checked and, if need be, the
  // code order laid beside them as build(table) does. Whether a row's word
  // is one character (is_single_character_word) is the caller's, which
  // knows it once per word rather than once per key.
  struct AnswerRow {
    std::string_view code;
    std::string_view word;
    std::uint32_t weight = 0;
    bool single = false;
  };
  // The longest code under each first byte, kLongCode for that many bytes
  // or more.
  static constexpr std::uint8_t kLongCode = 255;
  using CodeLengths = std::array<std::uint8_t, 256>;
  static void note_code_length(CodeLengths& longest, std::string_view code) noexcept {
    if (code.empty()) return;
    std::uint8_t& at = longest[static_cast<unsigned char>(code.front())];
    at = static_cast<std::uint8_t>(std::max<std::size_t>(at, std::min<std::size_t>(code.size(), kLongCode)));
  }
  // `longest_codes`: at least each first byte's longest code of the rows.
  static Index build_query_answer(std::string_view description, std::string_view alphabet,
                                  std::vector<AnswerRow> rows, std::shared_ptr<const void> keep,
                                  bool in_code_order, const CodeLengths& longest_codes);
  // The places of the single-character rows (AnswerRow::single) among
  // `rows` taken in `order` (empty: in row order), in that order.
  static std::vector<RowId> single_answer_rows(std::span<const AnswerRow> rows, std::span<const RowId> order);
  // Rows in code order that another owner keeps (`rows_keep` holds them
  // alive), with their single-character rows (ascending), sentence
  // adjustments and term keys: an answer views them rather than copying.
  struct SharedAnswerRows {
    std::span<const AnswerRow> rows;
    std::span<const RowId> singles;
    std::span<const std::int64_t> adjustments;
    std::span<const RowId> term_keys;
    std::shared_ptr<const void> rows_keep;
  };
  // The same answer as build_query_answer over those rows in code order,
  // with their adjustments and term keys set; `keep` holds the texts.
  static Index view_query_answer(std::string_view description, std::string_view alphabet, SharedAnswerRows shared,
                                 std::shared_ptr<const void> keep, const CodeLengths& longest_codes);
  // A Duze Z table: its base rows kept as an owned table and shown as
  // virtual rows (8 bytes each, no copied texts) in which each override code
  // offers its bucket's rows, in reference order, in place of the rows filed
  // under that code. What the build relies on (base rows in code order,
  // bucket codes ascending, slices and references in range) is checked
  // again, so a table that breaks it gives a message, never a crash.
  static std::expected<Index, std::string> from_ling_z_table(vl_table::LingZTable table);
  // Metadata only: exact lookups, no derived tables.
  static Index from_mapped_exact_queries(vl_index_cache::MappedIndex file);
  // One scan over the rows fills singles, full_code, first, second, short.
  // A record that does not decode (possible after a layout-only open) is
  // reported as that record's error.
  static vl_index_cache::Result<Index> from_mapped(vl_index_cache::MappedIndex file);
  // The full index with its derived tables taken from the file's "aux-v1"
  // sidecar (the whole sidecar in memory). Any doubt about the sidecar
  // gives a short message, after which the caller builds with from_mapped.
  static std::expected<Index, std::string> from_mapped_with_auxiliary_cache(vl_index_cache::MappedIndex file,
                                                                            std::span<const std::uint8_t> sidecar);

  // The full index with its derived tables read in place from a table
  // cache file (see to_table_cache) held in `bytes` (8-byte aligned), which
  // `keep` keeps alive for as long as any table refers to it. Refused with a
  // short message unless the file is sound, made for this index and `key`.
  static constexpr std::size_t kTableCacheKeySize = 40;
  static std::expected<Index, std::string> from_mapped_with_table_cache(
      vl_index_cache::MappedIndex file, std::span<const std::uint8_t> bytes, std::shared_ptr<const void> keep,
      std::span<const std::uint8_t, kTableCacheKeySize> key);
  // The derived tables as a table cache file for `key` (the same tables give
  // the same bytes); none for an index over no mapped file.
  std::optional<std::vector<std::uint8_t>> to_table_cache(std::span<const std::uint8_t, kTableCacheKeySize> key) const;

  Index(Index&&) noexcept;
  Index& operator=(Index&&) noexcept;
  ~Index();

  // ---- row access ---------------------------------------------------------
  std::size_t row_count() const noexcept;
  IndexEntry entry(std::uint64_t row) const;
  // A row's word or weight alone: entry(row).word and entry(row).weight,
  // read where they lie in a mapped file.
  std::string_view word_at(std::uint64_t row) const;
  std::uint32_t weight_at(std::uint64_t row) const;
  std::optional<IndexEntry> entry_at(std::uint64_t row) const;
  // The row at a sorted position (identity for mapped storage).
  RowId row_at(std::size_t position) const noexcept;
  // The code of the row at a sorted position.
  std::string_view code_at(std::size_t position) const;
  // The row at a sorted position with its weight, class byte and code length.
  RowKey row_key_at(std::size_t position) const;
  std::size_t lower_bound(std::string_view code) const;
  bool contains(std::string_view code, std::string_view word) const;
  bool allows_code_char(char32_t c) const noexcept;
  std::optional<MappedCacheIdentity> mapped_cache_identity() const;
  // The mapped file, for indexes over one.
  const vl_index_cache::MappedIndex* mapped_file() const noexcept;
  // Whether the rows are a Duze Z table's virtual rows.
  bool is_ling_z() const noexcept;

  // ---- exact and prefix ranges -------------------------------------------
  ExactRun exact_indexes_with_prefix(std::string_view code) const;
  EntryIndexes prefixed_indexes(std::string_view prefix) const;
  // The prefix range of `prefix`, searched inside `within` only: the whole
  // index, or the range of a shorter prefix of it made of alphabet letters
  // (the rows of which lie together in the code order). Not for Duze Z rows.
  PrefixRange prefix_range_within(std::string_view prefix, PrefixRange within) const;
  // The same range when `shorter` is the prefix range of all of `prefix` but
  // its last byte: its rows share every byte before that one, so only the
  // byte at that position is compared. A last byte outside the alphabet is
  // searched as prefix_range_within does.
  PrefixRange prefix_range_one_longer(std::string_view prefix, PrefixRange shorter) const;
  // One past the run of rows whose code is `code`, inside its prefix range.
  std::size_t exact_run_end(std::string_view code, PrefixRange prefixed) const;

  // ---- exact and prefix lookups ------------------------------------------
  // Rows that count: every row with `all_characters`, else common rows.
  static bool passes(const IndexEntry& e, bool all_characters) noexcept {
    return all_characters || e.common();
  }
  std::vector<IndexEntry> candidates(std::string_view code, bool all_characters) const;
  // `frequency` sorts heaviest first, then higher class, then lower row.
  std::vector<IndexEntry> candidates_with_order(std::string_view code, bool all_characters,
                                                vl_config::ShapeSortOrder order) const;
  std::optional<IndexEntry> exact_word_entry(std::string_view code, std::string_view word) const;
  std::span<const RowId> single_prefixed_indexes(std::string_view prefix) const;
  std::vector<IndexEntry> preferred_single_codes(char32_t character) const;
  bool has_longer_code(std::string_view code, bool all_characters) const;
  std::vector<IndexEntry> prefix_entries_with_order(std::string_view prefix, bool all_characters,
                                                    std::uint64_t limit, vl_config::ShapeSortOrder order) const;

  // ---- completion and consumable-prefix lookups --------------------------
  std::vector<IndexEntry> completion_entries(std::string_view query, bool all_characters,
                                             std::uint64_t limit) const;
  std::optional<std::string_view> completion_code_for(std::string_view prefix, std::string_view word,
                                                      bool all_characters) const;
  std::vector<IndexEntry> completion_single_character_entries(std::string_view query, bool all_characters,
                                                              std::uint64_t limit) const;
  std::vector<IndexEntry> auxiliary_completion_entries(std::string_view prefix, bool all_characters,
                                                       std::uint64_t limit, const query::PinyinQueryPlan& plan,
                                                       bool single_characters_only) const;
  // `plan` may be null.
  std::optional<std::string_view> consumable_prefix_code_for_query(std::string_view query, std::string_view word,
                                                                   bool all_characters,
                                                                   const query::PinyinQueryPlan* plan) const;
  // `prefixes` (may be null) keeps the ranges of the query's pieces for the
  // next, longer query.
  std::vector<IndexEntry> consumable_prefix_entries_for_query(std::string_view query, bool all_characters,
                                                              std::uint64_t limit, const query::PinyinQueryPlan* plan,
                                                              PrefixRanges* prefixes = nullptr) const;
  std::vector<IndexEntry> consumable_prefix_single_character_entries_for_query(
      std::string_view query, bool all_characters, std::uint64_t limit, const query::PinyinQueryPlan* plan,
      PrefixRanges* prefixes = nullptr) const;

  // ---- system dictionary browser -----------------------------------------
  // One page of rows for a query: an ASCII query browses codes beginning
  // with it (lower-cased), any other query lists rows whose word equals it.
  // The cursor is where a previous page stopped; a limit of 0 means 1 and
  // more than 50 means 50. The error is the refusal of a query of more than
  // 256 characters or with a control character.
  std::expected<SystemDictionaryPage, std::string> system_dictionary_page(std::string_view query, std::uint64_t cursor,
                                                                          std::uint64_t limit) const;

  // ---- wildcard and association lookups -----------------------------------
  std::vector<IndexEntry> wildcard_candidates(std::string_view pattern, char32_t wildcard_char, bool all_characters,
                                              std::uint64_t limit) const;
  bool wildcard_has_longer_code(std::string_view pattern, char32_t wildcard_char, bool all_characters) const;
  std::vector<IndexEntry> association_entries(std::string_view text, std::uint64_t limit) const;

  // ---- pinyin search (full-pinyin tables) ---------------------------------
  // Whether `word` fits the plan's syllables between two offsets of its input.
  bool pinyin_word_matches_plan(std::string_view word, const query::PinyinQueryPlan& plan, std::size_t start,
                                std::size_t end, bool completion) const;
  bool is_complete_full_pinyin_syllable(std::string_view text) const;
  std::optional<search::AbbreviationPhraseIndex> collect_abbreviation_phrase_index() const;
  // Pinyin codes of a word built from its characters' readings, best first
  // (at most 1024); empty when a character has no reading.
  std::vector<std::string> pinyin_code_candidates_for_word(std::string_view word) const;
  // The candidate under which the index holds the word most heavily (the
  // last of equal weights), else the first candidate.
  std::optional<std::string> preferred_pinyin_code_for_word(std::string_view word) const;
  // The full codes of one character that phrase coining may combine, in byte
  // order without repeats; empty without a full code.
  std::vector<std::string_view> coining_code_groups(std::string_view character) const;
  search::T9Lexicon collect_t9_lexicon(const std::vector<std::string>& readings) const;

  // ---- whole-sentence arcs (full-pinyin tables) ---------------------------
  // The higher adjustment + 64 x floor(log2(max(weight, 1))) first, then the
  // heavier, then the lower row. Without adjustments: heavier first, then
  // the lower row.
  std::strong_ordering sentence_arc_precedes(RowId a, RowId b) const;
  // The row's entry in `sentence_adjustments`; 0 past its end.
  std::int64_t sentence_adjustment(RowId row) const noexcept {
    return row < sentence_adjustments.size() ? sentence_adjustments[row] : 0;
  }
  // Completions of an unfinished tail: single characters first, heaviest
  // first, then words of two or more characters.
  std::vector<RowId> sentence_completion_indexes(std::string_view tail, bool all_characters,
                                                 std::size_t limit) const;
  // Single characters for one typed initial ("z", "zh"), one row per word,
  // at most 64, heaviest first.
  std::vector<RowId> sentence_abbreviation_indexes(std::string_view initials, bool all_characters) const;
  // Lexicon phrases typed from `start` as complete syllables mixed with
  // initials, sorted by (end, row, initials), one arc per (end, row).
  // `shortened` also reads a syllable of a long phrase without its last
  // letter.
  std::vector<AbbreviationPhraseArc> sentence_abbreviation_phrase_arcs(std::string_view input, std::size_t start,
                                                                       bool shortened) const;
  std::vector<AbbreviationPhraseArc> sentence_abbreviation_phrase_arcs_for_plan(
      std::string_view input, std::size_t start, const search::AbbreviationInputPlan& plan) const;
  // The input lengths over which a personal entry (its full code and word)
  // can be typed with some syllables as initials; ascending.
  std::vector<std::size_t> personal_pinyin_abbreviation_consumable_lengths(std::string_view input,
                                                                           std::string_view code,
                                                                           std::string_view word) const;
  bool personal_pinyin_abbreviation_matches(std::string_view input, std::string_view code,
                                            std::string_view word) const;
  // Two-word sentences: the query cut once into two complete codes.
  // `plan` may be null.
  std::vector<SentenceCandidate> lexical_join_sentence_candidates_for_query(std::string_view query,
                                                                          bool all_characters,
                                                                          const grammar::Grammar& grammar,
                                                                          const query::PinyinQueryPlan* plan) const;

  // ---- whole-sentence search ----------------------------------------------
  // Sentences covering the whole query (ASCII, at least 2 bytes), best
  // first, at most `limit`. `user_entries` and `plan` may be null; a plan
  // for another input is ignored. `arc_limit` replaces the rows kept per
  // span.
  std::vector<SentenceCandidate> sentence_candidates_with_personal_for_query_and_arcs(
      std::string_view query, bool all_characters, std::size_t limit, const grammar::Grammar& grammar,
      bool abbreviations, const PersonalPinyinEntries* user_entries, const query::PinyinQueryPlan* plan,
      std::optional<std::size_t> arc_limit) const;
  // The same result, reusing what the workspace kept from its last search.
  std::vector<SentenceCandidate> sentence_candidates_with_personal_for_query_and_arcs(
      SentenceSearchWorkspace& workspace, std::string_view query, bool all_characters, std::size_t limit,
      const grammar::Grammar& grammar, bool abbreviations, const PersonalPinyinEntries* user_entries,
      const query::PinyinQueryPlan* plan, std::optional<std::size_t> arc_limit) const;
  // The same result as the call without a workspace: a search that starts
  // from nothing (the workspace is cleared first and keeps nothing for
  // later searches but its storage), but for an answer of a family
  // (answer_family), which continues the lattice of the family's last
  // answers where their rows hold alike. For callers that search a new
  // index on every key.
  std::vector<SentenceCandidate> fresh_sentence_candidates_with_personal_for_query_and_arcs(
      SentenceSearchWorkspace& scratch, std::string_view query, bool all_characters, std::size_t limit,
      const grammar::Grammar& grammar, bool abbreviations, const PersonalPinyinEntries* user_entries,
      const query::PinyinQueryPlan* plan, std::optional<std::size_t> arc_limit) const;

  // ---- nine-key resolution ------------------------------------------------
  // The codes that keypad digits ('2' to '9', at most 96) can stand for,
  // best first, at most `limit` (and never more than 96).
  std::vector<T9CodeResolution> t9_code_resolutions(std::string_view digits, std::size_t limit) const;
  // How well space-separated syllables split into words of the index.
  std::int64_t t9_word_segmentation_score(std::string_view syllables, std::int64_t base,
                                          T9SegmentationCache& cache) const;

  // ---- abbreviation lookups -----------------------------------------------
  // Words of two syllables typed as exactly two initials, heaviest first.
  std::vector<IndexEntry> short_abbreviation_entries(std::string_view input, bool all_characters,
                                                     std::size_t limit) const;
  // At most 3 long phrases that only a reading with one syllable typed
  // without its last letter covers.
  std::vector<IndexEntry> shortened_abbreviation_entries(std::string_view input, bool all_characters) const;
  // The code of the row with this word that the abbreviated input stands
  // for, fewest initials first.
  std::optional<std::string_view> dictionary_abbreviation_code(std::string_view input, std::string_view word) const;

  // ---- tables built on first use (thread-safe, once) ----------------------
  const std::unordered_map<char32_t, std::vector<RowId>>& single_reading_indexes() const;
  std::span<const RowId> association_word_positions() const;
  // Sorted characters.
  std::span<const char32_t> thirty_key_punctuation_code_chars() const;
  // The initials that begin phrases of the abbreviation phrase index (empty
  // tables without one).
  const search::PhraseStarts& phrase_starts() const;

  // Code order of this index (by alphabet rank, prefix first).
  bool code_less(std::string_view a, std::string_view b) const noexcept;
  // The ranks an index whose alphabet is this text orders codes by: a
  // byte's position in the text (its last), kNotInAlphabet for the others.
  static vl_index_cache::RankTable alphabet_ranks_of(std::string_view alphabet_text) noexcept;

  // ---- fields, set by the constructors only -------------------------------
  std::optional<std::string> phrase_rule;
  // character (one-character text) -> its longest code
  // (These five, the abbreviation index and the association words may lie
  // in a mapped cache file; see from_mapped_with_table_cache.)
  vl_base::TextMap full_code;
  // single-character rows (one character or empty word), in code order
  vl_base::StoredArray<RowId> singles;
  // first code byte -> up to 96 single-character rows, heaviest first
  vl_base::ListMap<std::uint8_t, RowId> first;
  // first byte * 256 + second byte -> up to 96 single-character rows
  vl_base::ListMap<std::uint16_t, RowId> second;
  // three code bytes packed -> up to 96 rows of any length
  vl_base::ListMap<std::uint32_t, RowId> short_lists;
  // (length << 16 | first << 8 | second) -> up to 160 rows
  std::unordered_map<std::uint32_t, std::vector<RowId>> prefix_hints;
  std::optional<search::AbbreviationPhraseIndex> abbreviation;
  std::optional<search::T9Lexicon> t9;
  std::u32string alphabet;
  vl_index_cache::RankTable alphabet_ranks{};
  std::optional<char32_t> wildcard;
  bool smzm_profile = false;
  bool table_only_phrase_codes = false;
  std::optional<self_segmenting::SelfSegmentingProfile> self_segmenting_profile;
  // Per-row additions to the rank of the sentence search's arcs, in row
  // order. Empty but for the index a mixed shape query builds, which sets
  // them before the index is shared.
  vl_base::StoredArray<std::int64_t> sentence_adjustments;
  // The keys under which the sentence search keeps each row's grammar terms
  // and prepared segment, in row order, and the index whose keys they are.
  // A mixed shape query builds a new index on every key; its rows carry
  // their word's row in the lexicon's sentence index (or a number past its
  // rows for a personal word), so that the searches over one lexicon's
  // answers share the terms their words met. A key stands for one word
  // while its owner lives and the personal words stay. Empty: each row is
  // its own key, for this index alone.
  vl_base::StoredArray<RowId> term_keys;
  const void* term_key_owner = nullptr;
  RowId term_key(RowId row) const noexcept { return row < term_keys.size() ? term_keys[row] : row; }
  const void* term_keys_of() const noexcept { return term_key_owner != nullptr ? term_key_owner : this; }
  // The answers of one mixed shape query memo, while its lexicon and
  // personal words stay, are a family (answer_family, 0: none): the rows
  // whose code is a stretch of the first `settled_bytes` letters of
  // `answer_input` are those letters' alone, the same in every answer of the
  // family to an input that begins with them. A sentence search over the
  // next answer keeps the cells it found within the letters both inputs
  // share there, as over one index.
  std::uint64_t answer_family = 0;
  std::size_t settled_bytes = 0;
  std::string answer_input;
  // Distinct for every index made in this process, where an address may be
  // that of an index freed before: what is kept for an index goes by both.
  std::uint64_t serial() const noexcept { return serial_; }
  // The longest code a query answer holds that begins with the given byte
  // (0: none); nullopt for other indexes, whose codes are not gathered. A
  // piece of input longer than that is the code of none of its rows.
  std::optional<std::size_t> longest_code_from(char first) const noexcept {
    if (!longest_codes_) return std::nullopt;
    const std::uint8_t longest = (*longest_codes_)[static_cast<unsigned char>(first)];
    if (longest == kLongCode) return std::nullopt;
    return longest;
  }

  // "Morla全拼" without "双拼".
  static bool is_full_pinyin_description(std::string_view description) noexcept;

  // Fills prefix_hints from the rows (owned and derived constructors).
  void collect_prefix_hint_indexes();

 private:
  struct OwnedStorage {
    std::vector<vl_table::mb::Entry> rows;
    std::vector<std::uint32_t> weights;
    std::vector<RowId> sorted_rows;
  };
  // One row of a Duze Z index: a base row and the override code it is shown
  // under (kNoOverride: its own code).
  struct VirtualRow {
    std::uint32_t base = 0;
    std::uint32_t override_index = 0;
  };
  static_assert(sizeof(VirtualRow) == 8);
  static constexpr std::uint32_t kNoOverride = 0xFFFFFFFF;
  struct LingZStorage {
    std::vector<VirtualRow> rows;
    // The bucket codes in byte order, each with its half-open row range.
    std::vector<std::string> override_codes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> override_ranges;
    OwnedStorage base;
  };
  // A query answer's rows, viewing texts that `keep` holds.
  struct AnswerStorage {
    vl_base::StoredArray<AnswerRow> rows;
    std::vector<RowId> sorted_rows;  // empty: the rows are in code order
    std::shared_ptr<const void> keep;
  };
  struct Lazy;

  Index();
  void read_alphabet(std::string_view alphabet_text);
  void read_description(std::string_view description);
  static Index build_owned(vl_table::mb::Table table, std::vector<std::uint32_t> weights, bool prefix_hints,
                           bool full_codes);
  // (character, code) of single-character rows, in row order; the texts
  // must outlive the list.
  using FullCodeRows = std::vector<std::pair<std::string_view, std::string_view>>;
  // Records the row's code as one of its character's full codes.
  void add_full_code(FullCodeRows& codes, const IndexEntry& e) const;
  // Each character's longest code (the first of equal length wins).
  static vl_base::TextMap longest_full_codes(FullCodeRows codes);
  std::optional<vl_index_cache::Error> build_mapped_tables();
  // Abbreviation index, then the nine-key lexicon from its syllables.
  void attach_pinyin_search_tables();

  // For mapped storage whose records were not all verified at open: checks the row's record on its first access (an InvariantFailure when it does
  // not decode) and remembers that it passed, so that every later access
  // decodes it without checks. The test of the row's bit is inline: rows are
  // read millions of times a second while typing and nearly always checked.
  void check_record(RowId row) const {
    if (trusted_records_) return;
    const std::uint64_t word = checked_records_[row / 64].load(std::memory_order_relaxed);
    if (((word >> (row % 64)) & 1) != 0) return;
    check_record_first(row);
  }
  void check_record_first(RowId row) const;

  std::variant<OwnedStorage, vl_index_cache::MappedIndex, LingZStorage, StoredRows, AnswerStorage> storage_;
  // For mapped storage: records were verified at open, decode without
  // checks. Stored rows are always checked at open.
  bool trusted_records_ = false;
  // For mapped storage opened without verifying its records: one bit per
  // row, set once that row's record has been checked. Shared by every
  // thread that reads the index; a bit set twice costs only a second check.
  std::unique_ptr<std::atomic<std::uint64_t>[]> checked_records_;
  std::unique_ptr<Lazy> lazy_;
  std::uint64_t serial_ = 0;
  // A query answer's longest codes; none for other indexes.
  std::optional<CodeLengths> longest_codes_;
};

// The index something kept between searches was found in: its address and
// its serial, since a new index may lie where a freed one did.
class IndexMark {
 public:
  bool is(const Index& index) const noexcept { return at_ == &index && serial_ == index.serial(); }
  void set(const Index& index) noexcept {
    at_ = &index;
    serial_ = index.serial();
  }
  void clear() noexcept { at_ = nullptr; }

 private:
  const Index* at_ = nullptr;
  std::uint64_t serial_ = 0;
};

inline RowId EntryIndexes::iterator::operator*() const noexcept { return index_->row_at(pos_); }

}  // namespace vl_engine::index
