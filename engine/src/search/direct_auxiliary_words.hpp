#pragma once
// The step that both the full and the incremental direct decode take: a
// word in progress (State) reads one more syllable, and the words that the
// longer state spells become arcs. Both decodes share it so that their arcs
// are the same.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/engine/index/index.hpp"
#include "velto/engine/search/direct_auxiliary.hpp"
#include "velto/engine/search/query_plan.hpp"

namespace vl_engine::direct_auxiliary::detail {

// floor(log2(weight)), a weight of 0 counting as 1.
unsigned weight_level(std::uint32_t weight) noexcept;
// Score of an arc of `syllables` characters: an index row at a weight level,
// or a personal word (as an index row of level 19).
std::int64_t index_arc_score(std::size_t syllables, unsigned level, bool last_key) noexcept;
std::int64_t personal_arc_score(std::size_t syllables, bool last_key) noexcept;

// The rows of an exact run, heaviest first (stable), read without their
// texts. Filtering them by the all-characters flag afterwards gives
// ranked_entries: a stable sort keeps the order of the rows it keeps.
void rank_keys(const index::Index& index, const index::EntryIndexes& run, std::vector<index::RowKey>& out);

// Whether every byte is a lower-case letter a to z.
bool lower_letters(std::string_view letters) noexcept;

// The state after one more syllable whose keys and letters end at `end`.
// False when the code would not fit the state's syllable ends.
bool extend(const State& state, const Sound& sound, std::size_t end, std::string_view letters, State& out);

// The arcs of one position that cannot survive its selection, told before
// they are built. Selection keeps kArcsPerStart arcs per start, best
// first, and removes only repeats of one reading; an arc scoring below
// kArcsPerStart arcs of distinct words from its start can never be kept.
// Each start keeps the kArcsPerStart distinct words of highest score so
// far, each with the best score of its arcs, in a fixed array: the bound is
// asked once per row and told once per arc, on every key. Words count as
// distinct by their hashes: a collision counts two words as one, which only
// lowers the bar.
class ArcBound {
 public:
  explicit ArcBound(std::size_t positions) : starts_(positions) {}
  bool admits(std::size_t start, std::int64_t score) const {
    const Start& s = starts_[start];
    return s.size < kArcsPerStart || score >= s.lowest;
  }
  void add(std::size_t start, std::string_view word, std::int64_t score);

 private:
  struct Start {
    std::array<std::uint64_t, kArcsPerStart> words;
    std::array<std::int64_t, kArcsPerStart> scores;
    std::size_t size = 0;
    // The lowest of the scores once all kArcsPerStart are held.
    std::int64_t lowest = 0;
  };
  std::vector<Start> starts_;
};

// Reads words for one decode; keeps scratch buffers between steps.
class WordReader {
 public:
  explicit WordReader(const DecodeContext& context) : context_(context) {}

  // Whether some index code, or the personal code at the code's partition
  // point, starts with the code. When it does, the ranked rows of exactly
  // the code are kept for complete() until the next look_up.
  bool look_up(std::string_view code);
  // The same for one more syllable of `parent`: searches only where the
  // parent's code begins codes, through the context's code rows cache when
  // it has one, and keeps the range in the successor for its own successors.
  bool look_up(State& successor, const State& parent);
  // Appends the arcs of the words that `successor`, whose code was looked
  // up last, completes: the acceptable ranked rows (at most 16 distinct
  // words, then the rows of the 16th's weight level), and every fitting
  // personal word of exactly its code.
  // With a bound, arcs it does not admit are not built.
  void complete(const State& successor, std::size_t start, bool last_key, std::vector<ArcWord>& out,
                ArcBound* bound = nullptr);

  // Ranked rows looked at so far (a timing-probe counter).
  std::uint64_t rows_seen() const noexcept { return rows_seen_; }

 private:
  // Whether a word fits the successor: one character per syllable, the
  // syllables' readings and letters (plan_), the tones.
  bool fits(std::string_view word, const State& successor) const;
  ArcWord arc(std::string_view word, const State& successor, std::size_t start, std::int64_t score,
              bool last_key) const;
  void build_plan(const State& successor);

  const DecodeContext& context_;
  // The ranked rows of the last look-up: rows_, or a cached entry's.
  std::span<const index::RowKey> ranked_;
  std::vector<index::RowKey> rows_;
  query::PinyinQueryPlan plan_;
  // Buffers that plan_ takes and gives back, so that a plan costs no
  // allocation once they have grown.
  std::string plan_input_;
  std::vector<std::size_t> plan_ends_;
  std::vector<std::string> plan_codes_;
  std::vector<std::string_view> accepted_;
  std::uint64_t rows_seen_ = 0;
};

// Sorts a position's incoming arcs by start, score descending, word, code
// and input ends; drops an arc equal to the one before it in start, word,
// code and input ends; keeps kArcsPerStart per start.
void select_incoming(std::vector<ArcWord>& arcs);

}  // namespace vl_engine::direct_auxiliary::detail
