#pragma once
// The walk behind the abbreviation phrase arcs: up to three typed steps
// (complete syllables or initials) looked up by their abbreviation key, and
// for phrases of four or more syllables a walk over the rest of the phrase.
// Buffers are kept between runs so that a caller walking many starts
// allocates only while they grow.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/engine/index/index.hpp"
#include "velto/engine/search/pinyin_tables.hpp"

namespace vl_engine::search {

inline bool is_letter(char c) noexcept { return c >= 'a' && c <= 'z'; }

inline bool all_letters(std::string_view text) noexcept {
  for (char c : text) {
    if (!is_letter(c)) return false;
  }
  return true;
}

// "zh", "ch" or "sh" at the front.
inline bool starts_with_two_letter_initial(std::string_view text) noexcept {
  return text.size() >= 2 && text[1] == 'h' && (text[0] == 'z' || text[0] == 'c' || text[0] == 's');
}

struct PhraseArcOptions {
  // Per input position, the initial kinds allowed (kOneLetterInitial,
  // kTwoLetterInitial); empty means no mask.
  std::span<const std::uint8_t> mask;
  bool direct_emission = true;
  bool long_tails = true;
  bool shortened = false;
};

// The complete syllables that begin at each position of an input, in the
// order of syllables_by_initial, found on first use. Kept from one input to
// the next for the positions whose answer read only bytes both share.
class SyllableMatches {
 public:
  void reset(const AbbreviationPhraseIndex& phrases, std::string_view input);
  void clear() noexcept { phrases_ = nullptr; }
  // The matches at `position` (below the input's size) as a range of
  // id(k); the range stays valid while other positions are looked up.
  // Raises `horizon` to one past the last byte the answer read, or to input
  // size + 1 when it depended on where the input ends.
  std::pair<std::uint32_t, std::uint32_t> at(std::size_t position, std::size_t& horizon);
  SyllableId id(std::uint32_t k) const noexcept { return ids_[k]; }
  // Whether the matches at `position`, looked up, depended on where the
  // input ends (a longer input may add some).
  bool reach_end(std::size_t position) const noexcept { return entries_[position].horizon > input_.size(); }

 private:
  struct Entry {
    bool known = false;
    std::size_t horizon = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };
  const AbbreviationPhraseIndex* phrases_ = nullptr;
  std::string input_;
  std::vector<Entry> entries_;
  std::vector<SyllableId> ids_;
  std::vector<SyllableId> kept_;
};

// A branch of a walk that the end of its input cut short, with what the
// walk held there: over an input that continues the one it was walked on,
// continuing every cut finds the arcs that the longer input adds.
struct WalkCut {
  enum class Kind : std::uint8_t {
    Advance,     // a walk position at the end: the next token or the long tails
    Syllables,   // complete syllables at `position` that ran into the end
    TwoLetters,  // a two-letter initial at `position` whose second letter was missing
    LongTails,   // long phrases of `syllables` syllables and more, too long for the input
    Tail,        // a long phrase's tail at `position` (its syllable `k`) at the end
    TailWhole,   // the whole syllable `k` at `position` ran into the end
    TailTwo,     // its two-letter initial ran into the end
    TailCut,     // its syllable less the last letter ran into the end
  };
  Kind kind = Kind::Advance;
  bool masked = false;  // the walk used the mask
  bool direct_emission = false;
  bool long_tails = false;
  bool shortened = false;      // the walk's option
  bool tail_shortened = false;  // the tail's own flag
  char letter = 0;
  std::uint8_t token_count = 0;
  std::uint8_t syllables = 0;  // LongTails: the first count left
  std::size_t position = 0;
  std::size_t old_size = 0;  // the input's size when cut
  std::uint64_t initials = 0;
  std::size_t k = 0;
  AbbreviationPhrase phrase;
  struct Token {
    bool complete = false;
    SyllableId syllable = 0;
    std::uint8_t initials = 0;
    bool two_letter = false;
    char letter = 0;
  };
  Token tokens[3];
};

class PhraseArcWalk {
 public:
  PhraseArcWalk() = default;
  PhraseArcWalk(const index::Index& index, const AbbreviationPhraseIndex& phrases, std::string_view input) {
    reset(index, phrases, input, nullptr);
  }

  // A walk over `input`; `matches` (reset for this input by the caller) is
  // shared with other walks, else the walk keeps its own.
  void reset(const index::Index& index, const AbbreviationPhraseIndex& phrases, std::string_view input,
             SyllableMatches* matches);
  void reset_horizon() noexcept { horizon_ = 0; }

  // Appends the arcs found from `start` (unsorted, possibly repeated); with
  // `cuts`, appends there where the end of the input cut the walk short.
  void run(std::size_t start, const PhraseArcOptions& options, std::vector<index::AbbreviationPhraseArc>& arcs,
           std::vector<WalkCut>* cuts = nullptr);
  // Continues `cut`, made over a prefix of this walk's input (agreeing with
  // `mask` where it read one), appending the arcs and cuts a run over this
  // input adds to those of the run over the prefix.
  void resume(const WalkCut& cut, std::span<const std::uint8_t> mask, std::vector<index::AbbreviationPhraseArc>& arcs,
              std::vector<WalkCut>* cuts);

  // Keeps the phrases each sequence of held tokens emitted directly (a
  // bounded table, cleared when the phrase index changes): the same tokens
  // recur at other starts, in the walks redone when a mask changes and on
  // later inputs. Off by default: a one-off walk meets few twice.
  void remember_emissions() noexcept { remembers_ = true; }
  struct EmissionCounts {
    std::size_t found = 0;         // direct emissions answered from the table
    std::uint64_t rows_kept = 0;   // rows ever written to its ring
  };
  EmissionCounts emission_counts() const noexcept { return {emissions_found_, kept_rows_}; }

  // One past the last input position that the runs so far read (and so the
  // last mask position they consulted); input size + 1 once a result
  // depended on where the input ends. Runs on an input that agrees with
  // this one before the horizon find the same arcs.
  std::size_t horizon() const noexcept { return horizon_; }

 private:
  using Token = WalkCut::Token;

  void walk(std::size_t position);
  // walk without the emission at `position`.
  void advance(std::size_t position);
  void step_syllables(std::size_t position, char c, std::size_t longer_than);
  void step_two_letters(std::size_t position, char c);
  void cut(WalkCut::Kind kind, std::size_t position, char letter = 0);
  void cut_tail(WalkCut::Kind kind, std::size_t position, const AbbreviationPhrase& phrase, std::size_t k,
                std::uint64_t initials, bool shortened);
  // Whether the input continues with `text` at `position`; End when it
  // agrees up to the end of the input.
  enum class Reads : std::uint8_t { Yes, No, End };
  Reads reads(std::size_t position, std::string_view text) noexcept;
  // The complete syllables and initials that can be the next token, at a
  // position whose byte is the letter c.
  void steps(std::size_t position, char c);
  void emit_direct(std::size_t position);
  void long_phrase_tails(std::size_t position, std::size_t from = 4);
  void tail(std::size_t position, const AbbreviationPhrase& phrase, std::size_t k, std::uint64_t initials,
            bool shortened);
  // Whether the phrase's first syllables fit the held tokens; counts
  // near matches (a complete token one letter short) when allowed.
  bool tokens_fit(const AbbreviationPhrase& phrase, bool allow_near, std::uint64_t& near) const;
  std::string_view syllable(const AbbreviationPhrase& phrase, std::size_t k) const noexcept;
  // Input reads that move the horizon.
  bool at_end(std::size_t position) noexcept;
  char byte_at(std::size_t position) noexcept;
  bool two_letter_initial_at(std::size_t position) noexcept;
  void depends_on_end() noexcept { horizon_ = input_.size() + 1; }
  // Whether a step for `letter` after the held tokens can still reach a
  // phrase that this run emits.
  bool worth_step(char letter) const noexcept;

  // What emit_direct found for one sequence of held tokens: its rows lie
  // in `emitted_` from `first` (counted over every row ever kept) while the
  // ring has not come round to them again.
  struct Emission {
    std::uint32_t tokens[3] = {};  // token_code of each; all zero: empty
    std::uint32_t count = 0;
    std::uint64_t first = 0;
  };
  static std::uint32_t token_code(const Token& token) noexcept;
  Emission* emission_of(const std::uint32_t (&codes)[3]);
  void keep_emission(Emission& slot, const std::uint32_t (&codes)[3], std::size_t from);

  const index::Index* index_ = nullptr;
  const AbbreviationPhraseIndex* phrases_ = nullptr;
  bool remembers_ = false;
  const AbbreviationPhraseIndex* emissions_of_ = nullptr;
  std::vector<Emission> emissions_;
  std::vector<std::uint32_t> emitted_;
  std::uint64_t kept_rows_ = 0;
  std::size_t emissions_found_ = 0;
  std::string_view input_;
  SyllableMatches own_matches_;
  SyllableMatches* matches_ = nullptr;
  const PhraseStarts* starts_ = nullptr;
  PhraseArcOptions options_;
  std::vector<Token> tokens_;
  std::vector<std::uint64_t> visited_;
  std::vector<index::AbbreviationPhraseArc>* arcs_ = nullptr;
  std::vector<WalkCut>* cuts_ = nullptr;
  std::size_t horizon_ = 0;
};

// Sorts by (end, row, initials) and keeps the first arc of each (end, row).
void sort_and_deduplicate_arcs(std::vector<index::AbbreviationPhraseArc>& arcs);

// The two walks of a plan whose input reads without initials (a partial tail
// allowed): the relaxed mask with direct emission, then long tails without
// a mask; sorted and deduplicated into `arcs`.
void collect_plan_arcs(PhraseArcWalk& walk, std::size_t start, const AbbreviationInputPlan& plan,
                       std::vector<index::AbbreviationPhraseArc>& arcs, std::vector<WalkCut>* cuts = nullptr);
// Sorts the arcs from `kept` on, a continued walk's, and merges them into
// the arcs before, sorted and one per (end, row): leaves what
// sort_and_deduplicate_arcs would of them all. `scratch` holds the new ones
// when they must go between kept ones.
void merge_new_arcs(std::vector<index::AbbreviationPhraseArc>& arcs, std::size_t kept,
                    std::vector<index::AbbreviationPhraseArc>& scratch);
// The arcs of a start over this input, from `arcs` and `cuts` of its runs
// over a prefix (the plan's two walks, or one without a mask): continues
// the cuts, replaces `cuts` with those of the continued runs, and merges the
// new arcs into `arcs` as a fresh collection would leave them.
void resume_arcs(PhraseArcWalk& walk, const AbbreviationInputPlan& plan, std::vector<index::AbbreviationPhraseArc>& arcs,
                 std::vector<WalkCut>& cuts, std::vector<WalkCut>& scratch,
                 std::vector<index::AbbreviationPhraseArc>& arc_scratch);

}  // namespace vl_engine::search
