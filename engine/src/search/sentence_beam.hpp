#pragma once
// The working state of the whole-sentence search, kept in a workspace
// between calls: the lattice of paths per input position (each path's words
// in an arena, shared with the paths it grew from, so that a path is a small
// value and extending it costs one word), the grammar contexts of each
// cell, what each start position found, and the inputs of the last search.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../index/ranked_list.hpp"
#include "lexical_join.hpp"
#include "phrase_arc_walk.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/index/position_tables.hpp"
#include "velto/engine/index/prefix_ranges.hpp"
#include "velto/engine/index/sentence_search.hpp"
#include "velto/engine/search/pinyin_tables.hpp"

namespace vl_engine::index::beam {

// Storage whose addresses stay valid until reset; chunks are kept for
// reuse, so a warm arena does not allocate.
class TextArena {
 public:
  // `n` bytes aligned for any node.
  char* allocate(std::size_t n);
  void reset() noexcept;
  std::size_t bytes_in_use() const noexcept { return in_use_; }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<std::size_t> capacities_;
  std::size_t chunk_ = 0;
  std::size_t used_ = 0;
  std::size_t in_use_ = 0;
};

// Polynomial hash of a text, extendable by appending bytes: the hash of
// a + b is the hash of a extended by b. Only ever used to tell texts apart
// quickly; equal hashes are confirmed by comparing the bytes.
inline constexpr std::uint64_t kTextHashSeed = 0xcbf29ce484222325ULL;
inline std::uint64_t extend_text_hash(std::uint64_t hash, std::string_view bytes) noexcept {
  for (char c : bytes) hash = hash * 0x100000001b3ULL + static_cast<unsigned char>(c) + 1;
  return hash;
}

// The last word of a path, in the arena, its word's bytes and then its
// code's right after it. A path's text and code are those of its nodes from
// the first, joined: extending a path stores one word, never the sentence,
// and paths that share their beginning share its nodes.
struct Node {
  const Node* parent = nullptr;
  mutable const Node* moved = nullptr;  // its copy while the arena is compacted
  std::uint32_t text_size = 0;  // of the whole text, this word included
  std::uint32_t code_size = 0;
  std::uint32_t depth = 0;  // nodes from the first, this one included
  std::uint32_t word_size = 0;
  std::uint32_t code_piece_size = 0;

  std::string_view word() const noexcept { return {reinterpret_cast<const char*>(this + 1), word_size}; }
  std::string_view code() const noexcept {
    return {reinterpret_cast<const char*>(this + 1) + word_size, code_piece_size};
  }
  std::size_t bytes() const noexcept { return sizeof(Node) + word_size + code_piece_size; }
};

// Which of a path's two strings.
enum class Strand { Text, Code };

// Stores a node for `word` and `code` after `parent` (none: the first word).
const Node* store_node(TextArena& arena, const Node* parent, std::string_view word, std::string_view code);
// Copies `node` and whatever of its ancestors is not copied yet into
// `arena`, and returns the copy; `stack` is scratch.
const Node* move_node(TextArena& arena, const Node* node, std::vector<const Node*>& stack);
// The strand of the path ending in `a` followed by `a_tail` against that of
// `b` followed by `b_tail`, by bytes (-1, 0 or 1). Shared nodes are skipped.
int compare_strands(Strand strand, const Node* a, std::string_view a_tail, const Node* b,
                    std::string_view b_tail) noexcept;
// The whole text or code of the path ending in `node`.
std::string joined(Strand strand, const Node* node);
// The same into `out`, whose storage is reused.
void joined_into(Strand strand, const Node* node, std::string& out);
// The last min(`buffer`'s size, text size) bytes of the text ending in
// `node`, copied into `buffer`.
std::string_view text_tail(const Node* node, std::span<char> buffer) noexcept;

inline std::size_t text_size(const Node* node) noexcept { return node == nullptr ? 0 : node->text_size; }

// One path of the lattice; its words live in the arena.
struct Path {
  std::int64_t score = 0;
  std::uint64_t abbreviations = 0;
  std::uint64_t words = 0;
  std::uint64_t text_hash = kTextHashSeed;
  const Node* node = nullptr;  // none for the empty path

  bool has_last() const noexcept { return node != nullptr; }
  std::string_view last_word() const noexcept { return node->word(); }
  std::size_t text_size() const noexcept { return beam::text_size(node); }
};

// A path extended by one word, not yet stored.
struct Proposal {
  std::int64_t score = 0;
  std::uint64_t abbreviations = 0;
  std::uint64_t words = 0;
  std::uint64_t text_hash = 0;
  const Path* parent = nullptr;
  std::string_view word;
  std::string_view code;
  std::uint32_t arrival = 0;  // its place among the proposals of a merge
};

// The inputs a lattice depends on beyond the query itself.
struct Fingerprint {
  // The index searched, or none for an answer of a family
  // (Index::answer_family), whose lattices serve the family's next answers.
  const Index* index = nullptr;
  std::uint64_t family = 0;
  const grammar::Grammar* grammar = nullptr;
  const PersonalPinyinEntries* entries = nullptr;
  bool all_characters = false;
  bool abbreviations = false;
  bool syllable_plan = false;  // a lattice built under syllable ends is never reused
  std::size_t beam = 0;
  std::size_t arcs = 0;
  std::uint64_t allowance = 0;                 // required initials
  std::uint64_t initials_with_partial_tail = 0;
  bool operator==(const Fingerprint&) const = default;
};

// The spans of one start: the ends up to which they were looked up, where
// no code began with the span any more, and the ranked rows of each end.
struct StartSpans {
  struct Span {
    std::size_t end = 0;
    std::size_t first = 0;  // into rows
    std::size_t count = 0;
  };
  std::size_t scanned = 0;  // ends up to here are known (0: none)
  std::size_t stop = 0;     // the end where the lookups stopped, or 0
  // Some ends before `scanned` were passed over without a lookup.
  bool partial = false;
  // The spans that end up to here have no rows (passed over, or only their
  // ends taken); a search that offers any of them looks the start up again.
  std::size_t rowless = 0;
  std::vector<Span> spans;
  std::vector<RowId> rows;
  // Nothing known; the lists keep their room.
  void clear() noexcept {
    scanned = 0;
    stop = 0;
    partial = false;
    rowless = 0;
    spans.clear();
    rows.clear();
  }
};

// The spans of every start of the last query. A span depends only on the
// letters it covers and the search's settings, so spans that end within the
// part a new query shares are kept.
class SpanTable {
 public:
  // Keeps what holds for `query` under these settings (none with syllable
  // ends, which decide which ends are looked up).
  void reset(const Index& index, std::string_view query, bool all_characters, std::size_t arcs, bool syllable_plan);
  // Whether a search of `query`, a prefix of the table's query, may use the
  // table as it stands under these settings (no syllable ends): its spans
  // that end within the prefix are the prefix's, and the starts it scans
  // further are the longer query's too.
  bool serves_prefix(const Index& index, std::string_view query, bool all_characters, std::size_t arcs) const {
    return index_.is(index) && all_characters_ == all_characters && arcs_ == arcs && !syllable_plan_ &&
           std::string_view(query_).starts_with(query);
  }
  StartSpans& at(std::size_t start) {
    touched_.note(start);
    return starts_[start];
  }
  // A start as it stands, without taking it up: one no search took up since
  // the table was last reset is empty.
  const StartSpans& peek(std::size_t start) const { return starts_[start]; }
  // The starts that may not be empty.
  const TouchedPositions& touched() const noexcept { return touched_; }
  void clear() noexcept { index_.clear(); }

 private:
  IndexMark index_;
  bool all_characters_ = false;
  std::size_t arcs_ = 0;
  bool syllable_plan_ = false;
  std::string query_;
  std::vector<StartSpans> starts_;
  // Every start outside these is empty.
  TouchedPositions touched_;
};

// Where the spans of each start ended in the last search over an answer of
// a family: a span within the letters the answers settle is those letters'
// alone, so the next answer of the family has the same spans there, under
// other row numbers. A search over it takes their ends and looks up only the
// spans past them; their rows, never offered (they end within the kept
// cells), are not carried.
struct FamilySpanEnds {
  std::uint64_t family = 0;  // 0: nothing kept
  bool all_characters = false;
  std::size_t arcs = 0;
  std::string query;
  struct Start {
    std::size_t known = 0;  // every span that ends up to here is listed
    std::vector<std::size_t> ends;
  };
  std::vector<Start> starts;
  // No start's `known` is past this.
  std::size_t known_bound = 0;
  void clear() noexcept { family = 0; }
};

// The tail completion rows of each start of one query (rows whose code
// begins with the tail, for whole characters or all); the same for every
// search of that query.
class TailCompletions {
 public:
  // Keeps what holds for `query` under these settings.
  void reset(const Index& index, std::string_view query, bool all_characters);
  const std::vector<RowId>* at(std::size_t start) const { return known_[start] ? &rows_[start] : nullptr; }
  const std::vector<RowId>& remember(std::size_t start, std::vector<RowId> rows);
  void clear() noexcept { index_.clear(); }

 private:
  IndexMark index_;
  bool all_characters_ = false;
  std::string query_;
  std::vector<std::vector<RowId>> rows_;
  std::vector<std::uint8_t> known_;
};

// What searches of one query find alike whatever their lattices and
// settings otherwise: the workspaces of a session keep it together, so that
// the second search of a key finds it done.
struct QueryWork {
  SpanTable spans;  // for searches without syllable ends
  TailCompletions completions;
  join::JoinMemory joins;
  void clear() noexcept {
    spans.clear();
    completions.clear();
    joins.clear();
  }
};

// An arc of the phrase or initial phase, scored and waiting to be ranked.
struct ScoredArc {
  IndexEntry entry;
  RowId row = 0;
  std::uint64_t initials = 0;
  std::int64_t score = 0;
};

// The abbreviation phrase arcs of a start, with how much the walks that
// found them read: they hold for any input and relaxed mask that agree with
// those they were found for before the walks' horizon (and, when the walks
// met the end of the input, for that very input only), under the same kind
// of walks. Arcs do not depend on the lattice, so every lattice of a
// workspace shares them. The input and mask they were found for are the
// workspace's (StartArcsTable), so that a key compares only what it changed.
// Walks that met the end keep where they were cut short, so that a longer
// input continues them rather than walking again.
struct StartArcs {
  bool valid = false;
  bool plan_walks = false;  // the plan's two walks, else one walk without a mask
  bool met_end = false;
  // Whether `cuts` hold every walk the end cut short (arcs taken from a
  // longer input's walks have none).
  bool resumable = true;
  std::size_t input_size = 0;  // the input read, before the horizon
  std::size_t mask_size = 0;   // the relaxed mask read, before the horizon
  std::size_t reach = 0;       // the last end of the arcs (0: none)
  std::vector<AbbreviationPhraseArc> arcs;
  std::vector<search::WalkCut> cuts;
  // The best arcs of each end by their own score, best first, as ranking
  // keeps them (`per_end` of them): the same for every lattice that
  // computes the end's cell, so each end's are scored once.
  struct Group {
    std::size_t end = 0;
    std::size_t per_end = 0;
    std::size_t first = 0;  // into best
    std::size_t count = 0;
    // Names these best arcs in the workspace's GroupRankings: a number is
    // never given twice, and a group kept or copied keeps its number.
    std::uint64_t number = 0;
  };
  std::vector<Group> groups;
  std::vector<ScoredArc> best;
  void forget_groups() noexcept {
    groups.clear();
    best.clear();
  }
  // Continued walks add arcs only past the end of the input they met.
  void forget_groups_after(std::size_t end) {
    std::erase_if(groups, [&](const Group& group) { return group.end > end; });
  }
};

// The abbreviation phrase arcs of every start, for one index at a time. Every
// valid start agrees with `input` before its horizon, and every valid start
// of the plan's walks with `mask`.
struct StartArcsTable {
  const Index* index = nullptr;
  std::string input;
  std::vector<std::uint8_t> mask;
  std::vector<StartArcs> starts;

  // Drops the starts that read what differs in `new_input` (and in
  // `new_mask`, for a search with the plan's walks), and makes them the
  // table's input and mask.
  void settle(const Index& new_index, std::string_view new_input, const std::vector<std::uint8_t>* new_mask);
  // Whether a start's arcs are what the walks would find now.
  bool hold(const StartArcs& start, bool plan_walks) const noexcept {
    return start.valid && start.plan_walks == plan_walks && (!start.met_end || start.input_size == input.size());
  }
  // Whether a start's walks met the end of an input that this one
  // continues, so that continuing their cuts finds its arcs.
  bool continued(const StartArcs& start, bool plan_walks) const noexcept {
    return start.valid && start.plan_walks == plan_walks && start.met_end && start.resumable &&
           start.input_size < input.size();
  }
};

// The order of a group's best arcs (StartArcs::Group, or the rows of one
// initial) under one grammar context, by their scores with the context's
// terms added, best first: the same for every lattice, allowance and key
// that meets that group and that context, so each is ranked once and the
// grammar terms behind it are not looked up again. Keyed by the group's
// number and the context's number (of one generation of the context table,
// which the owner checks). A table of 1,024 slots in sets of four
// (104 KiB), the oldest of a full set replaced: a ranking it lost is only
// computed again.
class GroupRankings {
 public:
  static constexpr std::size_t kArcs = 8;  // the arcs a context keeps
  static constexpr unsigned kSlotBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr std::size_t kWays = 4;

  struct Ranking {
    std::uint8_t count = 0;
    std::uint16_t arc[kArcs] = {};  // into the group's arcs
    std::int64_t score[kArcs] = {};
  };
  // The ranking stored for (group, context), or null; it holds until the
  // next store.
  const Ranking* find(std::uint64_t group, std::uint32_t context) const noexcept;
  void store(std::uint64_t group, std::uint32_t context, const Ranking& ranking);
  std::size_t size() const noexcept { return size_; }
  void clear() noexcept;
  // The generation of the context numbers that the stored rankings use.
  std::uint64_t generation = 0;

 private:
  struct Slot {
    std::uint64_t group = 0;  // 0 is free: groups are numbered from 1
    std::uint32_t context = 0;
    Ranking ranking;
  };
  static std::size_t set_of(std::uint64_t group, std::uint32_t context) noexcept {
    const std::uint64_t key = group * 0x9e3779b97f4a7c15ULL ^ (std::uint64_t{context} * 0xc2b2ae3d27d4eb4fULL);
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> (64 - kSlotBits)) & ~(kWays - 1);
  }
  std::vector<Slot> slots_;  // allocated with the first store
  std::vector<std::uint8_t> next_way_;
  std::size_t size_ = 0;
};

// The distinct grammar contexts of one cell's paths, with their numbers in
// the workspace's context table (of the table's generation).
struct CellContexts {
  bool ready = false;
  std::uint64_t generation = 0;
  std::vector<grammar::PreparedGrammarContext> contexts;
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> of_path;
};

// Open addressing over items numbered from 0 that their owner keeps in
// order: a slot holds 32 bits of an item's hash and its number + 1 (0 when
// free). The slots are kept when cleared, so a warm table does not allocate;
// they stay at most three quarters full.
class NumberedSlots {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  // The number of the item of this hash that `same(number)` accepts, else
  // kNone.
  template <typename Same>
  std::uint32_t find(std::uint64_t hash, const Same& same) const {
    if (slots_.empty()) return kNone;
    const std::uint32_t tag = static_cast<std::uint32_t>(hash);
    for (std::size_t i = hash >> shift_;; i = (i + 1) & (slots_.size() - 1)) {
      const Slot slot = slots_[i];
      if (slot.number_after == 0) return kNone;
      if (slot.tag == tag && same(slot.number_after - 1)) return slot.number_after - 1;
    }
  }
  // Files item `number`, which is not there yet, under `hash`; the count of
  // items filed is then number + 1. Growing files items 0 .. number - 1
  // again by `hash_of(n)`.
  template <typename HashOf>
  void insert(std::uint64_t hash, std::uint32_t number, const HashOf& hash_of) {
    if (4 * (std::size_t{number} + 1) > 3 * slots_.size()) {
      resize(std::max<std::size_t>(kFirstSlots, 2 * slots_.size()));
      for (std::uint32_t n = 0; n < number; ++n) place(hash_of(n), n);
    }
    place(hash, number);
  }
  void clear() noexcept { std::fill(slots_.begin(), slots_.end(), Slot{}); }

 private:
  static constexpr std::size_t kFirstSlots = 1024;
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t number_after = 0;
  };
  void resize(std::size_t slots);
  void place(std::uint64_t hash, std::uint32_t number) noexcept;
  std::vector<Slot> slots_;
  int shift_ = 64;  // a hash's home slot is its top bits
};

// Numbers for grammar contexts: the same characters and previous word are
// the same context wherever a path ends, in any lattice. A path's left side
// (its last word and last two characters) is looked up first, so that a
// known one is not prepared again.
class ContextTable {
 public:
  // Contexts numbered before the search starts the table again (each holds
  // some 200 bytes with its word): a sentence or two of typing needs a few
  // hundred, and starting again only costs the next key its recomputation.
  static constexpr std::size_t kBound = 4096;

  struct Entry {
    std::uint32_t id = 0;
    grammar::PreparedGrammarContext context;  // its previous word points into the table
  };
  // Bytes at the end of a text that decide its context when they are plain
  // UTF-8: its last two characters lie within them.
  static constexpr std::size_t kTailBytes = 16;
  // The context of a text: `text` is the whole text, or, when `whole` is
  // false, its last kTailBytes bytes; null when they are not plain UTF-8 and
  // the whole text is needed. The entry is valid until the next call; the
  // words its context points to, until the table is cleared.
  const Entry* of(const grammar::Grammar& grammar, std::optional<std::string_view> last_word, std::string_view text,
                  bool whole);
  std::size_t size() const noexcept { return sides_.size(); }
  // Forgets every context and keeps the storage for the next ones.
  void clear() noexcept;

 private:
  // characters: (previous character + 1) << 32 | (last character + 1), 0
  // for none.
  struct Side {
    std::uint64_t characters = 0;
    std::uint64_t hash = 0;
    std::string_view word;  // in words_
    bool has_word = false;
    Entry entry;
  };
  // What tells prepared contexts apart (their shortcuts do not), kept
  // without the shortcuts, which are as large again.
  struct Identity {
    std::optional<grammar::Character> previous_character;
    std::optional<grammar::Character> last_character;
    std::optional<std::string_view> previous_word;
    explicit Identity(const grammar::PreparedGrammarContext& context) noexcept
        : previous_character(context.previous_character),
          last_character(context.last_character),
          previous_word(context.previous_word) {}
    bool operator==(const Identity&) const = default;
  };
  static std::uint64_t side_hash(std::uint64_t characters, bool has_word, std::string_view word) noexcept;
  static std::uint64_t identity_hash(const grammar::PreparedGrammarContext& context) noexcept;

  std::vector<Side> sides_;
  NumberedSlots side_slots_;
  // Side words, where they do not move while the table holds them.
  TextArena words_;
  // Equal prepared contexts share one number: its place here.
  std::vector<Identity> identities_;
  std::vector<std::uint64_t> identity_hashes_;
  NumberedSlots identity_slots_;
};

// The grammar term of (context number, row): a table of 12-byte slots in
// sets of four. A term goes into its set's free slot, else over the set's
// oldest, so the table never grows past kSlots and keeps the terms of the
// last few thousand keys, however long a session types; a term it lost is
// only computed again. 65,536 slots (768 KiB): twice as many saved 1.5 % of
// the term computations of a long session, for as much resident memory
// again, and the table empties anyway whenever the context numbers start
// again. The table starts small and doubles in place while it
// is three quarters full or a set overflows: a session's first search stores
// a few thousand terms, and every fresh page the whole table would touch at
// once is a page fault before that first search can answer. The storage of
// the largest table is reserved with the first term and made resident a
// little with every term stored ahead of the next doubling, so no key meets
// the fresh pages of a doubling all at once. A term outside 32 bits is not
// kept (it is computed every time), nor is the last row number.
class TermCache {
 public:
  static constexpr unsigned kSlotBits = 16;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr unsigned kFirstSlotBits = 11;
  static constexpr std::size_t kWays = 4;
  // Slots made resident ahead of the table per term stored: the table
  // doubles once about a tenth of it is filled, so the next table is ready
  // well before it is needed.
  static constexpr std::size_t kSlotsAheadPerTerm = 32;

  std::optional<std::int64_t> find(std::uint32_t context, RowId row) const noexcept;
  // The terms of `row` in each of `contexts` that the table holds, into
  // `terms` (as many); the positions of those it lacks, in order, into
  // `missing`. The sets of a row's contexts lie apart, and waiting for each
  // in turn was most of a look-up's time: they are loaded together first.
  void find_row(std::span<const std::uint32_t> contexts, RowId row, std::int64_t* terms,
                std::vector<std::uint32_t>& missing) const;
  void insert(std::uint32_t context, RowId row, std::int64_t term);
  std::size_t size() const noexcept { return size_; }
  // Slots in the table now (0 before the first term).
  std::size_t capacity() const noexcept { return bits_ == 0 ? 0 : std::size_t{1} << bits_; }
  // Bytes made resident: the table and what is ready for its next doubling.
  std::size_t bytes() const noexcept { return slots_.size() * sizeof(Slot) + next_way_.size(); }
  void clear() noexcept;

 private:
  struct Slot {
    std::uint32_t context = 0;
    std::uint32_t row_after = 0;  // row + 1; 0 is free
    std::int32_t term = 0;
  };
  // The first slot of the set of (context, row) in a table of 2^bits slots.
  static std::size_t set_of(std::uint32_t context, RowId row, unsigned bits) noexcept {
    const std::uint64_t key = (std::uint64_t{context} << 32) | row;
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> (64 - bits)) & ~(kWays - 1);
  }
  // The slot of (context, row + 1) among the ways of `set`, or null.
  static const Slot* in_set(const Slot* set, std::uint32_t context, std::uint32_t row_after) noexcept {
    for (std::size_t w = 0; w < kWays; ++w) {
      if (set[w].row_after == row_after && set[w].context == context) return &set[w];
    }
    return nullptr;
  }
  // The table of 2^bits slots holding every term of this one.
  void grow_to(unsigned bits);
  // Makes the first `slots` slots (at most kSlots) and their sets' ways
  // resident, zeroed.
  void make_resident(std::size_t slots);
  // Whether the set of (context, row) has no free slot and lacks it.
  bool set_full(std::uint32_t context, RowId row) const noexcept;
  // Stores into the table as it is (in a full set, over its oldest term);
  // the number of its set when the term is the first the set holds, else
  // kNoSet.
  static constexpr std::size_t kNoSet = ~std::size_t{0};
  std::size_t place(const Slot& slot);
  // Notes a set that took its first term (see held_sets_); kNoSet is none.
  void note_held_set(std::size_t set);
  // Reserved for kSlots with the first term; the table is the first
  // 2^bits_ slots, the rest of the size is ready for the next doubling and
  // holds nothing.
  std::vector<Slot> slots_;
  // Per set, the way the next term replaces when the set is full.
  std::vector<std::uint8_t> next_way_;
  unsigned bits_ = 0;
  std::size_t size_ = 0;
  // The sets that hold a term, while they are a quarter of the sets or
  // fewer: clearing a table that a search over a small index used empties
  // them alone rather than the whole table it once grew to.
  std::vector<std::uint32_t> held_sets_;
  bool many_sets_ = false;
};

// The prepared grammar segment of a row's word (its inner score and what
// the grammar resolves of it) is the same in every context and on every key
// while the index and grammar stay; a row met again skips reading its
// characters and finding its word. At most 4,096 slots of 32 bytes (128 KiB)
// in sets of two, the newer row first, held ~2/3 of the rows the
// real-sentence typing run prepares. The table starts at 128 slots (4 KiB)
// and doubles whenever it is half full: a search over a small query index,
// which starts from an empty cache on every key, prepares a few dozen rows
// and should not allocate and zero the whole table for them.
// A segment the slot cannot hold as it is (an inner score outside 32 bits,
// resolved by other tables than the rest) is prepared every time.
class SegmentCache {
 public:
  static constexpr unsigned kSetBits = 11;
  static constexpr unsigned kFirstSetBits = 6;
  static constexpr std::size_t kWays = 2;
  static constexpr std::size_t kSlots = kWays << kSetBits;
  static_assert(kWays == 2, "insert moves the newer row of a set to the older way");

  // The row's segment, when held.
  std::optional<grammar::PreparedGrammarSegment> find(RowId row) const noexcept;
  void insert(RowId row, const grammar::PreparedGrammarSegment& segment);
  void clear() noexcept;
  // Slots in the table now (0 before the first segment).
  std::size_t capacity() const noexcept { return slots_ ? kWays << bits_ : 0; }

 private:
  static constexpr char32_t kNone = 0xFFFFFFFF;
  struct Slot {
    std::uint32_t row_after = 0;  // row + 1; 0 is free
    std::int32_t inner_score = 0;
    char32_t first = kNone;
    char32_t second = kNone;
    std::uint32_t word = 0;
    std::uint32_t first_id = 0;
    std::uint32_t second_id = 0;
    std::uint32_t resolved = 0;  // whether the ids are `by_`'s
  };
  // The first slot of the row's set in a table of 2^bits sets.
  static std::size_t set_of(RowId row, unsigned bits) noexcept {
    return ((row * 0x9e3779b1u) >> (32 - bits)) * kWays;
  }
  // Puts a slot first in its set of the table as it is, the set's newer row
  // going to the older way.
  void place(const Slot& slot) noexcept;
  // A zeroed table of 2^bits sets holding the rows of this one; false when
  // it could not be allocated (the table then stays as it was).
  bool grow_to(unsigned bits) noexcept;
  struct Free {
    void operator()(Slot* slots) const noexcept { std::free(slots); }
  };
  std::unique_ptr<Slot[], Free> slots_;
  unsigned bits_ = 0;
  // Slots in use.
  std::size_t size_ = 0;
  // The tables that resolved every held segment's ids.
  const void* by_ = nullptr;
};

// Grammar terms are the same in every lattice and in every search over the
// same index and grammar: numbered contexts and the terms of (context, row
// key), for one owner of row keys (Index::term_keys_of) and grammar at a
// time. Cells of any lattice hold context numbers of one generation of the
// table.
struct GrammarTerms {
  const void* index = nullptr;
  // Whether `index` is an owner of keys that outlives the indexes using
  // them (Index::term_key_owner), rather than one index's own address.
  bool shared_keys = false;
  const grammar::Grammar* grammar = nullptr;
  std::uint64_t generation = 1;
  ContextTable contexts;
  TermCache cache;
  SegmentCache segments;
};

}  // namespace vl_engine::index::beam

namespace vl_engine::index {

namespace beam {

// The lattice of one search and what it was computed from; valid only while
// `valid` is set. A lattice prepared ahead for a longer input holds final
// cells only up to `final_cells`; one of a finished search holds them all,
// its last cell with the completions of the tail.
struct Lattice {
  bool valid = false;
  std::size_t final_cells = 0;
  // For a family's answer: the letters whose stretches' rows it shared with
  // the family (Index::settled_bytes); cells past them are its own.
  std::size_t settled = 0;
  std::uint64_t last_used = 0;
  std::string query;
  Fingerprint fingerprint;
  std::vector<std::uint8_t> initial_steps;
  std::vector<std::uint8_t> relaxed_initial_steps;

  // Whether the last cell took the completions of the tail (a lattice
  // brought up to a prefix of the input has the last cell without them).
  bool complete = false;

  TextArena arena;
  TextArena spare_arena;
  // The arena's size at which compacting is considered again: counting the
  // live nodes walks every cell, so it is done once the arena has grown.
  std::size_t compaction_check = 0;
  std::vector<std::vector<Path>> cells;
  std::vector<CellContexts> contexts;
  // The last cell as it was before the completions of the tail joined it:
  // what that cell holds for a longer query that shares the input before it.
  std::vector<Path> last_without_completions;
};

}  // namespace beam

struct SentenceSearchWorkspace::State {
  // Several lattices: the allowance of initials changes with nearly every
  // key (a trailing lone letter needs one), and every score depends on it,
  // so each allowance keeps its own lattice to continue from.
  static constexpr std::size_t kLattices = 4;
  beam::Lattice lattices[kLattices];
  // Lattices under the arc limit of longer inputs, carried along while the
  // input is still short (see Search::prepare_longer_input); as many, for
  // the same reason.
  beam::Lattice longer_lattices[kLattices];
  std::uint64_t clock = 0;

  // Abbreviation phrase arcs per start, and the rankings of their groups
  // under the contexts met (groups of both tables share the numbers).
  beam::StartArcsTable arcs;
  // The span ends of the last search over a family's answer.
  beam::FamilySpanEnds family_spans;
  beam::GroupRankings group_rankings;
  std::uint64_t last_group_number = 0;
  // A workspace for a single search meets no ranking or walk emission
  // twice: it keeps none, and never allocates their tables.
  bool keeps_rankings = true;
  search::InputPlanMemory plan_memory;
  // The plan of the whole input's search, kept for its capacity.
  search::AbbreviationInputPlan plan;

  // What searches of a prefix of the input use to bring a lattice the
  // last keys did not use up to the input, apart from the tables of the
  // searches of the whole input, which they would otherwise cut back.
  struct Prefix {
    beam::StartArcsTable arcs;
    search::SyllableMatches syllables;
    search::PhraseArcWalk walk;
    beam::SpanTable spans;
    PrefixRanges prefixes;
    search::AbbreviationInputPlan plan;
  } prefix;

  // Grammar terms and query work, shared by the workspaces of one session.
  std::shared_ptr<beam::GrammarTerms> grammar_terms = std::make_shared<beam::GrammarTerms>();
  std::shared_ptr<beam::QueryWork> query_work = std::make_shared<beam::QueryWork>();

  // Scratch, kept for its capacity.
  std::vector<beam::Path> merged;
  std::vector<std::vector<beam::Proposal>> pending;
  std::vector<RowId> rows;
  std::vector<WeightedRow> ranked_rows;
  std::vector<beam::StartSpans::Span> later_spans;
  std::vector<RowId> later_rows;
  std::vector<std::int64_t> terms;
  std::vector<std::uint32_t> term_misses;
  std::vector<beam::ScoredArc> group;
  std::vector<AbbreviationPhraseArc> old_arcs;
  std::vector<beam::ScoredArc> kept_best;
  std::vector<beam::GroupRankings::Ranking> rankings;
  std::vector<std::size_t> unranked;
  std::vector<std::pair<std::int64_t, std::uint16_t>> ranking_scratch;
  std::vector<std::size_t> touched;
  std::vector<search::WalkCut> cuts;
  std::vector<AbbreviationPhraseArc> resumed_arcs;
  // Starts whose tail completions join the last cell once every other arc has.
  std::vector<std::size_t> completion_starts;
  search::SyllableMatches syllables;
  search::PhraseArcWalk walk;
  beam::SpanTable spans;  // for searches with syllable ends
  // Row ranges of the query's pieces, for spans, tail completions and joins.
  PrefixRanges prefixes;
  // Result lists handed back once read: the next results are written into
  // their candidates' strings rather than into new ones. Two, as a long
  // shape input is searched twice on every key.
  static constexpr std::size_t kSpareLists = 2;
  std::array<std::vector<SentenceCandidate>, kSpareLists> spare_results;
};

}  // namespace vl_engine::index
