#pragma once
// The walk behind the abbreviation phrase arcs: up to three typed steps
// (complete syllables or initials) looked up by their abbreviation key, and
// for phrases of four or more syllables a walk over the rest of the phrase.
// Buffers are kept between runs so that a caller walking many starts
// allocates only while they grow.
#include <cstdint>
#include <span>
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

class PhraseArcWalk {
 public:
  PhraseArcWalk(const index::Index& index, const AbbreviationPhraseIndex& phrases, std::string_view input) noexcept
      : index_(&index), phrases_(&phrases), input_(input) {}

  void reset(std::string_view input) noexcept { input_ = input; }

  // Appends the arcs found from `start` (unsorted, possibly repeated).
  void run(std::size_t start, const PhraseArcOptions& options, std::vector<index::AbbreviationPhraseArc>& arcs);

 private:
  struct Token {
    bool complete = false;
    SyllableId syllable = 0;
    std::uint8_t initials = 0;
    bool two_letter = false;
    char letter = 0;
  };

  void walk(std::size_t position);
  void emit_direct(std::size_t position);
  void long_phrase_tails(std::size_t position);
  void tail(std::size_t position, const AbbreviationPhrase& phrase, std::size_t k, std::uint64_t initials,
            bool shortened);
  // Whether the phrase's first syllables fit the held tokens; counts
  // near matches (a complete token one letter short) when allowed.
  bool tokens_fit(const AbbreviationPhrase& phrase, bool allow_near, std::uint64_t& near) const;
  std::string_view syllable(const AbbreviationPhrase& phrase, std::size_t k) const noexcept;

  const index::Index* index_;
  const AbbreviationPhraseIndex* phrases_;
  std::string_view input_;
  PhraseArcOptions options_;
  std::vector<Token> tokens_;
  std::vector<std::uint64_t> visited_;
  std::vector<index::AbbreviationPhraseArc>* arcs_ = nullptr;
};

// Sorts by (end, row, initials) and keeps the first arc of each (end, row).
void sort_and_deduplicate_arcs(std::vector<index::AbbreviationPhraseArc>& arcs);

// The two walks of a plan whose input reads without initials (a partial tail
// allowed): the relaxed mask with direct emission, then long tails without
// a mask; sorted and deduplicated into `arcs`.
void collect_plan_arcs(PhraseArcWalk& walk, std::size_t start, const AbbreviationInputPlan& plan,
                       std::vector<index::AbbreviationPhraseArc>& arcs);

}  // namespace vl_engine::search
