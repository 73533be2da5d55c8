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

  // Appends the arcs found from `start` (unsorted, possibly repeated).
  void run(std::size_t start, const PhraseArcOptions& options, std::vector<index::AbbreviationPhraseArc>& arcs);

  // One past the last input position that the runs so far read (and so the
  // last mask position they consulted); input size + 1 once a result
  // depended on where the input ends. Runs on an input that agrees with
  // this one before the horizon find the same arcs.
  std::size_t horizon() const noexcept { return horizon_; }

 private:
  struct Token {
    bool complete = false;
    SyllableId syllable = 0;
    std::uint8_t initials = 0;
    bool two_letter = false;
    char letter = 0;
  };

  void walk(std::size_t position);
  // The complete syllables and initials that can be the next token, at a
  // position whose byte is the letter c.
  void steps(std::size_t position, char c);
  void emit_direct(std::size_t position);
  void long_phrase_tails(std::size_t position);
  void tail(std::size_t position, const AbbreviationPhrase& phrase, std::size_t k, std::uint64_t initials,
            bool shortened);
  // Whether the phrase's first syllables fit the held tokens; counts
  // near matches (a complete token one letter short) when allowed.
  bool tokens_fit(const AbbreviationPhrase& phrase, bool allow_near, std::uint64_t& near) const;
  std::string_view syllable(const AbbreviationPhrase& phrase, std::size_t k) const noexcept;
  // Input reads that move the horizon.
  bool at_end(std::size_t position) noexcept;
  char byte_at(std::size_t position) noexcept;
  bool continues_with(std::size_t position, std::string_view text) noexcept;
  bool two_letter_initial_at(std::size_t position) noexcept;
  void depends_on_end() noexcept { horizon_ = input_.size() + 1; }
  // Whether a step for `letter` after the held tokens can still reach a
  // phrase that this run emits.
  bool worth_step(char letter) const noexcept;

  const index::Index* index_ = nullptr;
  const AbbreviationPhraseIndex* phrases_ = nullptr;
  std::string_view input_;
  SyllableMatches own_matches_;
  SyllableMatches* matches_ = nullptr;
  const PhraseStarts* starts_ = nullptr;
  PhraseArcOptions options_;
  std::vector<Token> tokens_;
  std::vector<std::uint64_t> visited_;
  std::vector<index::AbbreviationPhraseArc>* arcs_ = nullptr;
  std::size_t horizon_ = 0;
};

// Sorts by (end, row, initials) and keeps the first arc of each (end, row).
void sort_and_deduplicate_arcs(std::vector<index::AbbreviationPhraseArc>& arcs);

// The two walks of a plan whose input reads without initials (a partial tail
// allowed): the relaxed mask with direct emission, then long tails without
// a mask; sorted and deduplicated into `arcs`.
void collect_plan_arcs(PhraseArcWalk& walk, std::size_t start, const AbbreviationInputPlan& plan,
                       std::vector<index::AbbreviationPhraseArc>& arcs);

}  // namespace vl_engine::search
