#pragma once
// The decoder of direct auxiliary input. The user types double pinyin, two
// keys per syllable, and may follow any syllable with one or two shape
// letters of an auxiliary-code table; nothing separates one syllable from
// the next, and the last syllable may be cut to its first key. With a toned
// layout the second key of a pair also carries the tone. The decoder tries
// every reading of the typed string and joins the words of the full-pinyin
// index (and the user's own words) into whole sentences scored by the
// grammar.
//
// decode keeps a per-session workspace of partial results by input
// position: typing one more key, or taking the last one back, computes only
// the positions after the part the new input shares with the previous one.
// Its answers are exactly those of decode_uncached, the full decode (word
// arcs of every start position, then the lattice), to which it falls back
// when the workspace grows past kStateLimit states.
//
// toned_prefixes answers the other question of toned input: which words the
// first one to six typed syllables spell, with their typed tones.
//
// Nothing here fails: input the decoder cannot read gives an empty list.
// Everything runs on the caller's thread; the workspace and the sounds
// cache are the session's own, lent for one call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/shape/fast_hash.hpp"
#include "velto/pinyin_learning/tone_table.hpp"
#include "velto/user_data/model.hpp"

namespace vl_engine::query {
class AuxiliaryMatcher;
class QueryCodeAdapter;
}  // namespace vl_engine::query

namespace vl_engine::direct_auxiliary {

using vl_pinyin_learning::kAnyTone;
using vl_pinyin_learning::ToneMask;

// Bounds of the decoder's work and memory.
inline constexpr std::size_t kMaxInputBytes = 128;
inline constexpr std::size_t kStateLimit = 40'000;
inline constexpr std::size_t kMaxWordSyllables = 16;
inline constexpr std::size_t kArcsPerStart = 16;
inline constexpr std::size_t kPathsPerPosition = 32;

// ---- syllables of typed keys --------------------------------------------------

// A toneless full-pinyin syllable that typed keys stand for, with the tones
// they allow (kAnyTone unless the layout is toned).
struct Sound {
  std::string syllable;
  ToneMask tones = kAnyTone;
  bool operator==(const Sound&) const = default;
};

// The sounds of two-key codes, stored under the code, and of lone keys,
// stored under the key followed by "~". Valid for one query adapter.
using SoundsCache = std::unordered_map<std::string, std::vector<Sound>, fast_hash::FxHash, std::equal_to<>>;

// The sounds of a code (normally two keys), through the cache. The
// reference stays valid while the cache lives and is not cleared.
const std::vector<Sound>& sounds(std::string_view code, const index::Index& index,
                                 const query::QueryCodeAdapter& adapter, SoundsCache& cache);
// The sounds that a lone key can begin: the union over its 27 second keys
// (a to z, then ";"), each syllable once with the union of its tones.
const std::vector<Sound>& trailing_sounds(char key, const index::Index& index, const query::QueryCodeAdapter& adapter,
                                          SoundsCache& cache);

// ---- index rows of codes ---------------------------------------------------------

// What the index holds for one code, as the decoder reads it.
struct CodeRows {
  // Some index code begins with the code.
  bool has_prefix = false;
  // Sorted positions [prefix_start, prefix_end) of the codes that begin
  // with it, where a longer code's look-up searches.
  std::size_t prefix_start = 0;
  std::size_t prefix_end = 0;
  // The rows of exactly the code, heaviest first (stable).
  std::vector<index::RowKey> rows;
};

// The index rows of the codes looked up so far, by code. Valid for one
// index; a session keeps it while its index lives.
struct CodeRowsCache {
  // Past this many codes the cache starts over, which bounds its memory.
  static constexpr std::size_t kMaxCodes = 4096;
  std::unordered_map<std::string, CodeRows, fast_hash::FxHash, std::equal_to<>> codes;
  void clear() noexcept { codes.clear(); }
};

// ---- the user's own words ------------------------------------------------------

// Positions of the entries sorted by code, then word (bytes).
std::vector<std::uint32_t> personal_order(std::span<const vl_user_data::CandidateKey> entries);

// A borrowed view of the user entries in personal_order.
class PersonalLexicon {
 public:
  PersonalLexicon() = default;
  // `order` must be personal_order(entries); both must outlive the view.
  PersonalLexicon(std::span<const vl_user_data::CandidateKey> entries, std::span<const std::uint32_t> order) noexcept
      : entries_(entries), order_(order) {}

  std::size_t size() const noexcept { return order_.size(); }
  // The entry at a position of the order.
  const vl_user_data::CandidateKey& at(std::size_t position) const noexcept { return entries_[order_[position]]; }
  // The first position whose entry's code is not less than `code`.
  std::size_t partition_point(std::string_view code) const noexcept;
  // Whether an entry has exactly this code and this word.
  bool contains(std::string_view code, std::string_view word) const noexcept;

 private:
  std::span<const vl_user_data::CandidateKey> entries_;
  std::span<const std::uint32_t> order_;
};

// ---- what the decoder works with -----------------------------------------------

// The lexicons and models of one decode, all borrowed for the call.
struct DecodeContext {
  // The full-pinyin index: codes are syllables joined without separators.
  const index::Index& index;
  const query::QueryCodeAdapter& adapter;
  // Shape letters are read only with a table; null: none.
  std::shared_ptr<const query::AuxiliaryMatcher> auxiliary;
  PersonalLexicon personal;
  const grammar::Grammar& grammar;
  // Every index row counts; otherwise only common ones.
  bool all_characters = false;
  SoundsCache& sounds;
  // The incremental decode reads and fills it when given.
  CodeRowsCache* code_rows = nullptr;
};

// A word in progress: a run of typed syllables from one start position
// that still begins some word.
struct State {
  // The syllables' full pinyin joined.
  std::string code;
  // The input position reached.
  std::size_t position = 0;
  std::size_t syllables = 0;
  // The sorted index positions of the codes that begin with `code`, where
  // the look-up of one more syllable searches; all of them by default.
  std::size_t prefix_start = 0;
  std::size_t prefix_end = SIZE_MAX;
  // Per syllable: its end in `code`, its tone mask, the input position after
  // its keys and shape letters, and those letters (0, 1 or 2).
  std::array<std::uint16_t, kMaxWordSyllables> syllable_ends{};
  std::array<ToneMask, kMaxWordSyllables> tone_masks{};
  std::array<std::uint8_t, kMaxWordSyllables> input_ends{};
  std::array<std::array<char, 2>, kMaxWordSyllables> auxiliary_letters{};
  std::array<std::uint8_t, kMaxWordSyllables> auxiliary_lengths{};

  std::span<const std::uint16_t> syllable_end_list() const noexcept { return {syllable_ends.data(), syllables}; }
  std::span<const ToneMask> tone_mask_list() const noexcept { return {tone_masks.data(), syllables}; }
  std::span<const std::uint8_t> input_end_list() const noexcept { return {input_ends.data(), syllables}; }
  std::string_view auxiliary_code(std::size_t syllable) const noexcept {
    return {auxiliary_letters[syllable].data(), auxiliary_lengths[syllable]};
  }
};

// A complete word over the input from `start` to `end`.
struct ArcWord {
  std::string word;
  // Its full pinyin.
  std::string code;
  // The input position after each syllable.
  std::vector<std::uint8_t> input_ends;
  grammar::PreparedGrammarSegment segment;
  std::size_t start = 0;
  std::size_t end = 0;
  std::int64_t score = 0;
  // The last syllable was read from a lone last key.
  bool last_key = false;
};
// The arcs that end at one position, as the incremental decode collects them.
using IncomingArc = ArcWord;

// One decoded sentence (or, inside the decoder, the best sentences that
// cover the input up to a position).
struct DirectPath {
  std::string text;
  // The full pinyin of its words: the code it is learned under.
  std::string code;
  // One input position per syllable, increasing.
  std::vector<std::size_t> input_ends;
  // Its last word, the grammar's left context.
  std::string last_word;
  std::int64_t score = 0;

  // The input cut at the input ends, the pieces joined by single spaces; an
  // end not after the previous cut, or past the input, is skipped.
  std::string grouped(std::string_view input) const;
  bool operator==(const DirectPath&) const = default;
};

// The grammar's view of the paths at one input position, kept with them:
// their distinct left contexts (which borrow the paths' last words) and the
// scores of the words that arcs from the position have brought so far. A
// word keeps its score after a path however many keys later its arcs end.
struct ContextScores {
  struct Scores {
    grammar::PreparedGrammarSegment segment;
    // Per distinct context.
    std::vector<std::int64_t> values;
  };
  ContextScores() = default;
  // A copy would borrow the original's paths: it starts empty instead.
  ContextScores(const ContextScores&) noexcept {}
  ContextScores& operator=(const ContextScores& other) noexcept {
    if (this != &other) *this = ContextScores();
    return *this;
  }
  ContextScores(ContextScores&&) noexcept = default;
  ContextScores& operator=(ContextScores&&) noexcept = default;

  bool prepared = false;
  std::vector<grammar::PreparedGrammarContext> contexts;
  // Per path: its context's position in `contexts`.
  std::vector<std::uint32_t> context_of;
  std::unordered_map<std::string, Scores, fast_hash::FxHash, std::equal_to<>> words;
};

// A session's incremental state between calls of decode.
struct DirectWorkspace {
  // The input of the last incremental decode.
  std::string input;
  // Per input position 0 to n: the (start, state) pairs that reached it,
  // led by (position, empty state); and the best paths that cover the
  // input up to it.
  std::vector<std::vector<std::pair<std::size_t, State>>> states;
  std::vector<std::vector<DirectPath>> paths;
  // Per input position, beside `paths`.
  std::vector<ContextScores> scores;
  std::size_t state_count = 0;
  bool all_characters = false;

  // Counters of the calls since construction, which clear leaves alone:
  // the positions the last call kept, how many positions were computed, and
  // how often the state limit sent a call to the full decode.
  struct Counters {
    std::size_t reused = 0;
    std::uint64_t computed = 0;
    std::uint64_t fallbacks = 0;
  } counters;

  void clear() noexcept;
};

// ---- decoding --------------------------------------------------------------------

// The sentences that cover the whole input: at most kPathsPerPosition, by
// score descending, then text, then code, the first of each text only.
// Empty for an empty input, one over kMaxInputBytes or one with a non-ASCII
// byte (which also clears the workspace).
std::vector<DirectPath> decode(std::string_view input, const DecodeContext& context, DirectWorkspace& workspace);

// The same answer without a workspace: every word arc, then the lattice.
// The input must be 1 to kMaxInputBytes ASCII bytes.
std::vector<DirectPath> decode_uncached(std::string_view input, const DecodeContext& context);

// The word arcs of the full decode, one list per start position, each by
// end, plain arcs before last-key ones, score descending, word, code and
// input ends; at most kArcsPerStart per (end, last-key flag).
std::vector<std::vector<ArcWord>> word_arcs(std::string_view input, const DecodeContext& context);

// The paths at a position p from the arcs that end there (sorted by start,
// then score descending, word, code, input ends) and the path lists of
// positions 0 to p - 1.
std::vector<DirectPath> incoming_paths(std::span<const IncomingArc> arcs, std::span<const std::vector<DirectPath>> paths,
                                       const grammar::Grammar& grammar);
// The same, reading and filling `scores`, one per position of `paths`, which
// must not have changed since the scores were kept.
std::vector<DirectPath> incoming_paths(std::span<const IncomingArc> arcs, std::span<const std::vector<DirectPath>> paths,
                                       const grammar::Grammar& grammar, std::span<ContextScores> scores);

// The rows of exactly this code that count under the all-characters flag,
// heaviest first (stable).
std::vector<index::IndexEntry> ranked_entries(const index::Index& index, std::string_view code, bool all_characters);

// Whether no character of the word contradicts its syllable's tone mask:
// a character the tone table knows with that reading must share a tone
// with the mask; masks of kAnyTone are not looked up.
bool tones_match(std::string_view word, std::string_view code, std::span<const std::uint16_t> syllable_ends,
                 std::span<const ToneMask> tone_masks);

// ---- toned prefixes --------------------------------------------------------------

// A word that the first syllables of toned input spell.
struct TonedPrefix {
  std::string word;
  // Its full pinyin.
  std::string code;
  // The typed bytes it covers: two per syllable.
  std::size_t consumed = 0;
  std::uint32_t weight = 0;
  bool operator==(const TonedPrefix&) const = default;
};

// The most typed syllables a toned prefix reads.
inline constexpr std::size_t kTonedPrefixSyllables = 6;

// A session's search tree of toned prefixes between calls: the readings of
// the first key pairs, each with the words it spells and, once expanded,
// the readings one more key pair gives it.
struct TonedPrefixWorkspace {
  struct Node {
    // The syllables' full pinyin joined; per syllable its end in `code` and
    // its tone mask.
    std::string code;
    std::size_t syllables = 0;
    std::array<std::uint16_t, kTonedPrefixSyllables> ends{};
    std::array<ToneMask, kTonedPrefixSyllables> masks{};
    // The accepted words of exactly these syllables, in row order.
    std::vector<TonedPrefix> words;
    // Its readings of one more syllable: child_count nodes of the next
    // level from first_child, when expanded.
    bool expanded = false;
    std::size_t first_child = 0;
    std::size_t child_count = 0;
  };
  // The key pairs the kept expansions read.
  std::string input;
  // Per depth (syllables read) the readings found so far; level 0 holds
  // the empty reading.
  std::vector<std::vector<Node>> levels;
  bool all_characters = false;

  void clear() noexcept {
    input.clear();
    levels.clear();
    all_characters = false;
  }
};

// Words of the first one to six typed key pairs, longest first; at most 64
// single characters and 12 words of each longer length. Empty without a
// toned keymap or for a non-ASCII input.
std::vector<TonedPrefix> toned_prefixes(std::string_view input, const index::Index& index,
                                        const query::QueryCodeAdapter& adapter, bool all_characters,
                                        SoundsCache& cache);
// The same answer, expanding only what the workspace does not hold yet.
std::vector<TonedPrefix> toned_prefixes(std::string_view input, const index::Index& index,
                                        const query::QueryCodeAdapter& adapter, bool all_characters,
                                        SoundsCache& cache, TonedPrefixWorkspace& workspace);

}  // namespace vl_engine::direct_auxiliary
