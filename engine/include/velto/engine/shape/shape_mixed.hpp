#pragma once
// The mixed shape-code word trie: every word of the shape sentence index
// whose characters all have full codes, so that a sentence typed with each
// character's full code or a leading part of it can be cut into words. The
// node, word key and trie builder also serve the self-segmenting word tree.
//
// Building never fails: a table or sentence index without usable rows gives
// the root alone and a longest code of 4.
#include <compare>
#include <expected>
#include <filesystem>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velto/engine/index/index.hpp"
#include "velto/engine/shape/shape_mixed_lookup.hpp"
#include "velto/engine/shape/shape_sentence.hpp"

namespace vl_engine::shape_mixed {

struct SearchMemo;  // shape_mixed_query.hpp

using shape_sentence::FullCodes;
// code fragment (or whole code) -> characters, ascending, each once
using CodeTokens = std::unordered_map<std::string, std::vector<char32_t>>;
// first byte -> the two-byte fragments it leads, ascending
using PartialLists = std::unordered_map<std::uint8_t, std::vector<std::string>>;
using PartialCosts = std::unordered_map<std::uint8_t, std::size_t>;

// ---- code fragments ----------------------------------------------------------

// Every leading part of at least min(2, |code|) bytes of every ASCII full
// code, with the characters it can stand for.
CodeTokens code_tokens(const FullCodes& full);
// Every whole ASCII full code with its characters.
CodeTokens complete_code_tokens(const FullCodes& full);
// The two-byte fragments grouped by their first byte.
PartialLists partial_lists(const CodeTokens& tokens);
// Per first byte: the (two-byte fragment, character) pairs it leads.
PartialCosts partial_costs(const PartialLists& partial, const CodeTokens& tokens);
// The longest full code in bytes; 4 without any code.
std::size_t longest_code(const FullCodes& full);
// How many characters of the word the input types with full codes (a code's
// first four letters count as full), over the best cut of the input into one
// fragment per character; none when no cut consumes the whole input.
std::optional<std::uint64_t> full_count(std::string_view input, std::string_view word, const FullCodes& full);

// ---- the trie ----------------------------------------------------------------

inline constexpr std::uint32_t kNone = 0xFFFFFFFF;
// Nodes with at least this many children get a sorted child list.
inline constexpr std::size_t kWideChildren = 16;

// One trie node: the character on the edge into it, its first child, the
// next child of its parent, and the sentence-index row of the word ending
// here. Children are chained newest (greatest character) first.
struct Node {
  char32_t ch = 0;
  std::uint32_t child = kNone;
  std::uint32_t sibling = kNone;
  std::uint32_t entry = kNone;
  bool operator==(const Node&) const = default;
};
static_assert(sizeof(Node) == 16);

// A selected sentence-index row packed for sorting: the word's first 16
// bytes big-endian in two words, its row and its byte length.
struct WordKey {
  std::uint64_t prefix_high = 0;
  std::uint64_t prefix_low = 0;
  std::uint32_t entry = 0;
  std::uint32_t byte_len = 0;

  static WordKey of(std::string_view word, std::uint32_t row) noexcept;
  // Byte order of the words (a word before its extensions), then row order.
  static std::strong_ordering order(const WordKey& a, const WordKey& b, const index::Index& sentence);
  // The word's first character, decoded from the prefix; U+0000 when it
  // does not decode.
  char32_t first_char() const noexcept;
};

// A bit set of characters: those that have full codes.
class KnownChars {
 public:
  template <typename Range>
  explicit KnownChars(const Range& characters) {
    for (char32_t c : characters) {
      if (c / 64 >= words_.size()) words_.resize(c / 64 + 1, 0);
      words_[c / 64] |= std::uint64_t{1} << (c % 64);
    }
  }
  bool contains(char32_t c) const noexcept {
    return c / 64 < words_.size() && ((words_[c / 64] >> (c % 64)) & 1) != 0;
  }

 private:
  std::vector<std::uint64_t> words_;
};

using RootMap = std::unordered_map<char32_t, std::uint32_t>;
using ChildList = std::vector<std::pair<char32_t, std::uint32_t>>;
using WideLists = std::unordered_map<std::uint32_t, ChildList>;

struct Trie {
  std::vector<Node> nodes;
  RootMap roots;
};

// The rows whose word is non-empty and made of known characters, in row
// order, read on up to 8 threads.
std::vector<WordKey> select_words(const index::Index& sentence, const KnownChars& known);
// The same for words made of Han ideographs alone (the self-segmenting tree).
std::vector<WordKey> select_han_words(const index::Index& sentence);
// Sorts by WordKey::order over 65,536 buckets in parallel.
void sort_word_keys(std::vector<WordKey>& keys, const index::Index& sentence);
// The trie of sorted keys, built in up to 8 groups that never split a first
// character; the result does not depend on the group count.
Trie build_trie(std::vector<WordKey> keys, const index::Index& sentence);
// The trie of one run of sorted keys, with its own root at 0.
std::vector<Node> build_trie_range(std::span<const WordKey> keys, const index::Index& sentence);
// A node's children as (character, node), ascending by character.
ChildList sorted_children(std::span<const Node> nodes, std::uint32_t node);
// The sorted child lists of every node but the root with 16 or more children.
WideLists wide_lists(std::span<const Node> nodes);

// The flat lookups of a lexicon's tables (see shape_mixed_lookup.hpp).
FlatLookups flat_lookups(const FullCodes& full, const RootMap& roots, const WideLists& wide, const CodeTokens& tokens,
                         const CodeTokens& complete, const PartialLists& partial, std::size_t node_count);

// ---- the cache file ----------------------------------------------------------
// The cache file ("shape-mixed-v1-<table>.bin", as the session runtime
// names it) holds a lexicon's node array and flat lookups laid out to be
// mapped and read in place (layout in mixed_lexicon_cache.cpp), keyed by
// the identities of the sentence index and of the table.
namespace cache_file {
// The start of the file's name; its word tree's (self_segmenting_tree.hpp)
// starts with its own stem in its place.
inline constexpr std::string_view kStem = "shape-mixed-v1";
inline constexpr std::string_view kMagic = "VLSMXM01";
// Where the checksum of everything after it lies.
inline constexpr std::size_t kChecksumAt = 24;
}  // namespace cache_file

// ---- the lexicon ----------------------------------------------------------------

struct ShapeMixedLexicon {
  StoredArray<Node> nodes;
  std::shared_ptr<const index::Index> index;
  // Every table the query reads besides the nodes, in flat form.
  FlatLookups flat;

  // Builds the trie over the sentence index from the table's full codes.
  static ShapeMixedLexicon build(std::shared_ptr<const index::Index> sentence, const index::Index& table);
  // The same from full codes already computed: the fragments, the trie of
  // the sentence words made of their characters, and the lookup tables.
  static ShapeMixedLexicon from_full_codes(std::shared_ptr<const index::Index> sentence, FullCodes full);

  // The identity that ties a cache file to the table: its mapped file's,
  // else one made of `table_key` (a digest of the table's source the caller
  // knows, as hexadecimal text) and its row count; none without either.
  static std::optional<index::MappedCacheIdentity> table_identity(const index::Index& table,
                                                                  std::string_view table_key);
  // The cache file's bytes, tied to the sentence index and the table the
  // lexicon was built from; fails without a deployed sentence index, past
  // the size limit, or on a big-endian machine.
  std::expected<std::string, std::string> cache_bytes(const index::Index& table, std::string_view table_key = {}) const;
  // The lexicon a whole cache file holds when every check passes, reading
  // the file's arrays in place (`keep` holds them alive; the bytes must be
  // 8-byte aligned, as a mapping is): identities, sizes, checksum, and
  // tables that keep every link, entry, character and range inside the
  // nodes, the sentence index and the arrays, and full codes equal to those
  // the table and the sentence index give: taken as known when the digest
  // of the file's code arrays (cache::stored_codes_digest) is `known_file`
  // (that of a file found to hold them before), else compared with
  // `known_codes` (the digest those codes are known to have, see
  // cache::full_codes_digest) when given, else computed again and compared.
  // Otherwise the reason. `file_codes`, when given, receives the digest of
  // the file's code arrays of a lexicon returned.
  static std::expected<ShapeMixedLexicon, std::string> from_cache(std::span<const std::uint8_t> file,
                                                                  std::shared_ptr<const void> keep,
                                                                  const std::shared_ptr<const index::Index>& sentence,
                                                                  const index::Index& table,
                                                                  std::string_view table_key = {},
                                                                  const vl_index_cache::Digest* known_codes = nullptr,
                                                                  const vl_index_cache::Digest* known_file = nullptr,
                                                                  vl_index_cache::Digest* file_codes = nullptr);
  // The lexicon from the cache file at `path`, mapped; else built, written
  // there (owner-only, replaced atomically) and read back in place. Never
  // fails: a refused file prints one "[velto] " line, as does a failed
  // write; a missing or unreadable file is rebuilt quietly. For a table with
  // an identity the digest of its codes is kept beside the file
  // (cache::codes_record_path) whenever they were computed, and read back
  // in place of computing them again; with it the digest of the code
  // arrays of the file found to hold them, whose codes are then not
  // compared again. `deployed`
  // (empty: none) is the same file built where the data was deployed, with
  // its codes record beside it: read with the same checks when the own file
  // is missing or refused, never written; a refused own file it stands in
  // for is removed without a line, as nothing is rebuilt.
  static ShapeMixedLexicon load_or_build_cached(std::shared_ptr<const index::Index> sentence,
                                                const index::Index& table, const std::filesystem::path& path,
                                                std::string_view table_key = {},
                                                const std::filesystem::path& deployed = {});

  // ---- walking the trie and testing typed codes ---------------------------
  // A character c is typed by an accepted prefix of one of its ASCII full
  // codes k: its first l bytes, min(2, |k|) <= l <= |k|; l = |k| is the
  // complete code. None of these fails on input: unknown characters, empty
  // texts and non-ASCII input give an empty, false or absent answer. A node
  // number outside the trie, or a start past the input, is an
  // index::InvariantFailure.

  // The child reached by c: the root map at the root, a halving search of
  // a wide node's list, the chain elsewhere.
  std::optional<std::uint32_t> child(std::uint32_t node, char32_t c) const;
  std::size_t child_count(std::uint32_t node) const;
  // Where an accepted prefix of c that starts at one of `starts` ends;
  // ascending, without repeats.
  std::vector<std::size_t> prefix_ends(std::string_view input, char32_t c, std::span<const std::size_t> starts) const;
  // The dictionary words of two or more characters that begin at character
  // `first` of `chars` and that the input types from byte `from` on, one
  // accepted prefix per character: (end character index, end byte offset).
  std::vector<std::pair<std::size_t, std::size_t>> word_spans(std::string_view input, std::span<const char32_t> chars,
                                                              std::size_t first, std::size_t from) const;
  // The whole text is a dictionary word of two or more characters and the
  // whole input types it, one accepted prefix per character.
  bool whole_span(std::string_view input, std::span<const char32_t> chars) const;
  // The input cut into one group per character of the text (the last group
  // any leading part of a code, and one leftover letter a group of its
  // own), preferring more complete codes, joined by single spaces; none
  // when the text does not cover the input, for non-ASCII input and past
  // 128 bytes.
  std::optional<std::string> grouped_input(std::string_view input, std::string_view text) const;
  // The most characters of the text that non-overlapping dictionary words
  // of two or more characters with weight 10000 or more cover.
  std::size_t word_coverage(std::string_view text) const;
  // The same over a text's characters, carried on from another text that
  // shares their first `kept`: `covered` (the coverage of each leading part,
  // one more than the characters) and `stops` (per character, where the
  // walk of the words from it stopped) hold that text's values up to `kept`
  // and are filled for this one. `kept` 0 computes afresh.
  std::size_t word_coverage(std::span<const char32_t> chars, std::size_t kept, std::span<std::uint32_t> covered,
                            std::span<std::uint32_t> stops) const;
  // The input is exactly the word's characters' complete codes in a row.
  bool matches_complete_codes(std::string_view input, std::string_view word) const;
  // ... and the word has two or more characters and is a dictionary word.
  bool matches_complete_dictionary_word(std::string_view input, std::string_view word) const;

  // ---- the query of one typed run ------------------------------------------
  // Every word and sentence piece the input can type, each under the stretch
  // of input that types it, personal words typed the same way, and while
  // the input is short or not yet covered, words one more letter would
  // complete; as a new owned index whose rows carry sentence adjustments
  // (complete codes ranked above prefixes). Never fails: non-ASCII input or
  // input over 128 bytes gives an index without rows.
  // With a memo, the search goes on from the states it kept for an earlier
  // input and keeps this input's; the answer is the same as without.
  std::shared_ptr<const index::Index> query(std::string_view input,
                                            std::span<const std::pair<std::string, std::uint32_t>> personal,
                                            SearchMemo* memo = nullptr) const;

 private:
  const Node& node_at(std::uint32_t node) const;
};

}  // namespace vl_engine::shape_mixed
