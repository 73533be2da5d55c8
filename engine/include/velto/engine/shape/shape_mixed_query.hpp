#pragma once
// The pieces of the mixed lexicon's query that fix an order or a cut: the
// trie steps tried from one state, the completion records one more letter
// would type (only the best 256 kept), the rows found, and the display
// groups of a typed run. ShapeMixedLexicon::query and grouped_input use them.
#include <array>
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

namespace vl_engine::shape_mixed::query_order {

inline constexpr std::string_view kQueryDescription = "形码全识别查询";
// Longer inputs are not searched.
inline constexpr std::size_t kMaxInputBytes = 128;
// Search states processed per query, over all start positions.
inline constexpr std::size_t kMaxSearchStates = 250'000;
// Completion records that reach the rows.
inline constexpr std::size_t kKeptCompletions = 256;

// From one trie node at one input position: enter the child with character
// `ch` by consuming `consumed` bytes.
struct Step {
  std::uint64_t consumed = 0;
  char32_t ch = 0;
  std::uint32_t child = 0;
  bool operator==(const Step&) const = default;
};

// Sorts by (consumed, character) and keeps the first of steps equal in both.
void sort_steps(std::vector<Step>& steps);

// A word one more letter would type: the input from `start` to `end`
// followed by `suffix` (the first two letters of one full code of the
// word's last character) types the word of sentence-index row `row`.
struct Completion {
  std::uint32_t weight = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::array<char, 2> suffix{};
  std::uint32_t row = 0;
  // The row's sentence adjustment, where already known, and whether its
  // word is one character (index::is_single_character_word).
  std::optional<std::int32_t> adjustment{};
  bool single = false;
};

// Heavier first, then the code bytewise (a code before its extensions), then
// the row's word bytewise.
bool completion_before(const Completion& a, const Completion& b, std::string_view input,
                       const index::Index& sentence);

// One row of the query's result; its sentence adjustment where the search
// already knew it (it depends only on code and word), the key of its
// word's grammar terms (Index::term_keys), and, for a row a memo keeps,
// whether its word is one character (index::is_single_character_word).
struct ResultRow {
  std::string_view code;
  std::string_view word;
  std::uint32_t weight = 0;
  std::optional<std::int64_t> adjustment{};
  std::uint32_t term_key = 0;
  bool single = false;
  bool operator==(const ResultRow&) const = default;
};

// Code bytewise (a code before its extensions), then heavier, then word.
void sort_result_rows(std::vector<ResultRow>& rows);
// The rows' places in that order.
std::vector<std::uint32_t> result_order(std::span<const ResultRow> rows);
// The rows' places by code bytewise alone, rows of one code in the order
// given. code_numbers[i] numbers row i's code, below `codes`: equal exactly
// where the codes are.
std::vector<std::uint32_t> stable_code_order(std::span<const ResultRow> rows,
                                             std::span<const std::uint32_t> code_numbers, std::size_t codes);
// That order between two rows (never equal in both code and word).
bool result_row_before(const ResultRow& a, const ResultRow& b) noexcept;
bool result_row_before(const ResultRow& a, const index::Index::AnswerRow& b) noexcept;

// The rows of one query, keyed by (code, word). Keys are views: the texts
// must outlive the map.
class QueryRows {
 public:
  // Sets the weight, replacing any held; a known adjustment is kept too.
  // `term_key` names the word's grammar terms (rows of one word share it).
  void set(std::string_view code, std::string_view word, std::uint32_t weight,
           std::optional<std::int64_t> adjustment = std::nullopt, std::uint32_t term_key = 0);
  // Inserts, or keeps the greater of the two weights.
  void raise(std::string_view code, std::string_view word, std::uint32_t weight, std::uint32_t term_key = 0);
  std::optional<std::uint32_t> weight(std::string_view code, std::string_view word) const;
  // The row of (code, word), if held.
  const ResultRow* find(std::string_view code, std::string_view word) const;
  std::size_t size() const noexcept { return rows_.size(); }
  // The rows in the order they were first held.
  std::span<const ResultRow> rows() const noexcept { return rows_; }
  // Holds nothing, keeping the storage.
  void clear();
  // Room for `rows` rows without the slots growing on the way.
  void reserve(std::size_t rows);
  // Whether the whole input can be cut into codes of the rows held.
  bool covers(std::string_view input) const;
  // The rows' places in result order.
  std::vector<std::uint32_t> sorted_order() const { return result_order(rows_); }

 private:
  // Row number + 1 (0: empty) and the low half of the row's (code, word)
  // hash, which places it again when the slots grow.
  struct Slot {
    std::uint32_t row = 0;
    std::uint32_t hash = 0;
  };
  static std::uint32_t hash_of(std::string_view code, std::string_view word) noexcept;
  // The row of (code, word), or the empty slot where it would go.
  std::size_t slot_of(std::string_view code, std::string_view word, std::uint32_t hash) const noexcept;
  // Adds a row at an empty slot; grows the slots when half full.
  void insert_at(std::size_t slot, std::uint32_t hash, ResultRow row);
  // Lays the rows out again over `size` slots.
  void rehash(std::size_t size);

  // Rows in insertion order, under open addressing on their hash.
  std::vector<ResultRow> rows_;
  std::vector<Slot> slots_;
};

// The input cut at ascending end offsets, the pieces joined by single spaces.
std::string cut_groups(std::string_view input, std::span<const std::size_t> ends);

// A search state: trie node << 8 | input position (at most 128).
using State = std::uint64_t;
inline constexpr State state_of(std::uint32_t node, std::size_t position) noexcept {
  return State{node} << 8 | position;
}
inline constexpr std::uint32_t node_of(State state) noexcept { return static_cast<std::uint32_t>(state >> 8); }
inline constexpr std::size_t position_of(State state) noexcept { return static_cast<std::size_t>(state & 0xFF); }

// The states one start has visited: open addressing over the packed state,
// emptied in time proportional to what was stored.
class VisitedStates {
 public:
  // True when the state was not there yet.
  bool insert(State state);
  void clear();

 private:
  std::size_t slot_of(std::uint64_t key) const noexcept;
  void grow();
  std::vector<std::uint64_t> slots_;
  std::vector<std::size_t> used_;
};

// A word the search reached: the input from the start to `end` types it.
// Its sentence adjustment is worked out once, when its row is first made.
struct Reached {
  std::size_t end = 0;
  std::string_view word;
  std::uint32_t weight = 0;
  std::optional<std::int64_t> adjustment{};
  std::uint32_t row = 0;  // the word's row in the sentence index
};

// A completion a trie node offers for one last letter, before it is placed
// in the input: the same for every start and position the node is met at.
// The root's completions are typed by their suffix alone, so their sentence
// adjustment is worked out once, with the run.
struct NodeCompletion {
  std::uint32_t weight = 0;
  std::array<char, 2> suffix{};
  bool single = false;  // the word is one character
  std::uint32_t row = 0;
  std::optional<std::int32_t> adjustment{};
};

// The completions one trie node offers, in the order the best are chosen in
// (heavier, then suffix, then word), placed from `start` to `end`.
struct CompletionRun {
  std::span<const NodeCompletion> list;
  std::size_t start = 0;
  std::size_t end = 0;
};

// The best 256 of the runs' completions in the order of completion_before,
// merged from the runs' heads.
std::vector<Completion> best_of_runs(std::span<const CompletionRun> runs, std::string_view input,
                                     const index::Index& sentence);

// Everything the search reached from one start.
struct StartStates {
  std::vector<State> states;  // in visit order
  // No state lies past this position: a start whose states all lie far
  // before the input's end is passed over without reading them.
  std::size_t furthest = 0;
  VisitedStates visited;
  std::vector<Reached> reached;
};

}  // namespace vl_engine::shape_mixed::query_order

namespace vl_engine::shape_mixed {

struct ShapeMixedLexicon;

// A memo's input in storage its answers share: the rows the memo keeps and
// the answers built from them view it, so a byte once written never changes
// and never moves. An input that goes on from the held one is appended;
// another is written in place only while no answer holds the storage, else
// into new storage.
class SharedInput {
 public:
  std::string_view view() const noexcept { return text_ ? std::string_view(*text_) : std::string_view(); }
  // True when the held bytes stay where they were (the input went on from
  // them): rows viewing them stay valid.
  bool assign(std::string_view text);
  void clear() noexcept;
  // Keeps the bytes alive for an answer whose rows view them.
  std::shared_ptr<const std::string> storage() const noexcept { return text_; }

 private:
  std::shared_ptr<std::string> text_;
};

// The rows a memo keeps, in result order, with each row's sentence
// adjustment and term key beside it and, once an answer views them, the
// places of the one-character words among them. Answers view it: then it
// never changes again, and the memo goes on with a new block.
struct KeptRows {
  std::vector<index::Index::AnswerRow> rows;
  std::vector<std::int64_t> adjustments;
  std::vector<index::RowId> term_keys;
  std::vector<index::RowId> singles;
  bool singles_ready = false;
};

// The characters of the input's fragments (input[p, p + l)) a query looked
// up, at p * width + l: kept from one query to the next, where an entry
// holds while the letters it read are the same.
struct FragmentMemo {
  const ShapeMixedLexicon* lexicon = nullptr;
  std::string input;
  std::size_t width = 0;
  std::vector<std::span<const char32_t>> chars;
  std::vector<std::uint8_t> found;
};

// What one query's word search reached from each start, kept for the next
// query of the same lexicon. A search state depends only on the letters
// before its position, so an input that shares more than a longest code's
// letters with the kept one (a letter typed, a Backspace) keeps the states
// up to the shared end and searches only on from there. A session holds one;
// it is not shared between threads.
// Its fields are the query's own.
struct SearchMemo {
  void clear() noexcept {
    lexicon = nullptr;
    input.clear();
    used = 0;
    rows_ready = false;
  }

  const ShapeMixedLexicon* lexicon = nullptr;
  SharedInput input;
  // starts[s] for s < used hold the states of start s; the rest are spare,
  // kept for their storage.
  std::vector<query_order::StartStates> starts;
  std::size_t used = 0;

  // The completions of (trie node, last letter) pairs met so far, which
  // depend on nothing else: key node << 8 | letter -> a run [first, first +
  // count) of `completions`, the best 256 of the pair's in the order they
  // are chosen in. They belong to `completions_lexicon`; emptied when
  // another lexicon asks or when they pass a bound.
  const ShapeMixedLexicon* completions_lexicon = nullptr;
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> completion_runs;
  std::vector<query_order::NodeCompletion> completions;

  // The rows of the words reached over stretches of `input`, each once, in
  // result order (`sorted`, as an answer holds them; codes view `input`),
  // while `rows_ready`: a row depends only on its code's letters, so an
  // input that goes on from `input` keeps them all and adds those of the
  // words its new letters reach (`collected[s]`: the reached words of start
  // s already held). Personal words and completions are added per query.
  bool rows_ready = false;
  query_order::QueryRows stretch_rows;
  std::shared_ptr<KeptRows> sorted;
  std::vector<std::size_t> collected;
  // reach[p]: whether the first p letters of `input` can be cut into
  // stretches of the held rows (p up to the input's length).
  std::vector<std::uint8_t> reach;
  // The longest code of `sorted` under each first byte, kept as rows are
  // added (Index::CodeLengths).
  index::Index::CodeLengths longest_codes{};

  // The family of the answers (Index::answer_family) while the lexicon and
  // the personal words are these: a new number, unique in the process, for
  // another lexicon or list (compared by content, not by address).
  std::uint64_t family = 0;
  const ShapeMixedLexicon* family_lexicon = nullptr;
  std::vector<std::pair<std::string, std::uint32_t>> family_personal;

  FragmentMemo fragments;
};

}  // namespace vl_engine::shape_mixed
