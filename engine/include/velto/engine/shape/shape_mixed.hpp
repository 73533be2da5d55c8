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
#include "velto/engine/shape/shape_sentence.hpp"

namespace vl_engine::shape_mixed {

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

// ---- the lexicon ----------------------------------------------------------------

struct ShapeMixedLexicon {
  std::vector<Node> nodes;
  RootMap roots;
  WideLists wide;
  FullCodes full;
  CodeTokens tokens;
  PartialLists partial;
  std::shared_ptr<const index::Index> index;
  CodeTokens complete;
  PartialCosts partial_costs;
  std::size_t longest_code = 4;

  // Builds the trie over the sentence index from the table's full codes.
  static ShapeMixedLexicon build(std::shared_ptr<const index::Index> sentence, const index::Index& table);

  // The cache file's bytes; fails without a deployed sentence index (its
  // identity ties the file to it) or past the payload limit.
  std::expected<std::string, std::string> cache_bytes() const;
  // The lexicon a whole cache file holds when every check passes: identity,
  // full codes, and a trie that keeps every link, entry and character inside
  // the nodes, the sentence index and the full codes. Otherwise the reason.
  static std::expected<ShapeMixedLexicon, std::string> from_cache(std::span<const std::uint8_t> file,
                                                                  const std::shared_ptr<const index::Index>& sentence,
                                                                  const index::Index& table);
  // The lexicon from the cache file at `path`, else built and written there.
  // Never fails: a refused file prints one "[velto] " line, as does a failed
  // write; a file that cannot be read or is too large is rebuilt quietly.
  static ShapeMixedLexicon load_or_build_cached(std::shared_ptr<const index::Index> sentence,
                                                const index::Index& table, const std::filesystem::path& path);
};

}  // namespace vl_engine::shape_mixed
