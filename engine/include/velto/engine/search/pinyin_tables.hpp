#pragma once
// The pinyin-search tables that a full-pinyin Index carries: the
// abbreviation (initials) phrase index and the nine-key syllable lexicon.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/base/stored_array.hpp"

namespace vl_engine::search {

// A syllable id is a position in the owning table's syllable list.
using SyllableId = std::uint16_t;

// Fewest-initials reading of a typed letter string (see input_plan).
struct AbbreviationInputPlan {
  std::vector<std::uint8_t> initial_steps;
  std::vector<std::uint8_t> relaxed_initial_steps;
  std::uint64_t required_initials = 0;
  std::uint64_t initials_with_partial_tail = 0;
  bool operator==(const AbbreviationInputPlan&) const = default;
};

inline constexpr std::uint8_t kOneLetterInitial = 0x01;
inline constexpr std::uint8_t kTwoLetterInitial = 0x02;
inline constexpr std::uint64_t kUnreachableCost = 0x3fffffffffffffffULL;

struct AbbreviationPhrase {
  std::uint32_t index = 0;           // row of the phrase's word
  std::uint32_t syllable_start = 0;  // position in phrase_syllables
  std::uint8_t syllable_count = 0;
  bool operator==(const AbbreviationPhrase&) const = default;
};

// The phrases of one abbreviation key: the key, then the position of its
// first phrase in `phrases` (named as the pair it once was).
struct PhraseGroup {
  std::uint64_t first = 0;
  std::uint32_t second = 0;
  bool operator==(const PhraseGroup&) const = default;
};

// Its large arrays may lie in a mapped cache file (vl_base::StoredArray).
struct AbbreviationPhraseIndex;

// What input_plan keeps between calls of one typist: the complete syllable
// ends of each position of the last input, which read only as many letters
// as the longest syllable, so that a key recomputes the last few alone.
struct InputPlanMemory {
  const AbbreviationPhraseIndex* owner = nullptr;
  std::size_t longest = 0;  // the owner's longest syllable
  std::string input;
  std::vector<std::vector<std::size_t>> ends;
  // Scratch, kept for its capacity.
  std::vector<std::uint64_t> forward, suffix, strict;
};

struct AbbreviationPhraseIndex {
  // Each 1 to 6 letters a–z, in order of first appearance.
  std::vector<std::string> syllables;
  // First letter -> ids, longest syllable first, then id.
  std::map<std::uint8_t, std::vector<SyllableId>> syllables_by_initial;
  // Character -> its readings, in order of first appearance.
  vl_base::ListMap<char32_t, SyllableId> char_syllables;
  // (abbreviation key, first position in `phrases`), keys ascending.
  vl_base::StoredArray<PhraseGroup> phrase_groups;
  vl_base::StoredArray<AbbreviationPhrase> phrases;
  vl_base::StoredArray<SyllableId> phrase_syllables;

  bool well_formed() const noexcept;
  // The phrases of one abbreviation key; empty when the key is absent.
  std::span<const AbbreviationPhrase> group(std::uint64_t key) const noexcept;
  // Ends of the complete syllables that start at `position`, longest first.
  std::vector<std::size_t> complete_syllable_ends(std::string_view input, std::size_t position) const;
  // The same into `ends`, whose capacity is kept.
  void complete_syllable_ends(std::string_view input, std::size_t position, std::vector<std::size_t>& ends) const;
  // The input must be ASCII.
  AbbreviationInputPlan input_plan(std::string_view input) const;
  // The same, keeping what holds for the next input in `memory`.
  AbbreviationInputPlan input_plan(std::string_view input, InputPlanMemory& memory) const;
  // The same into `plan`, whose storage is reused.
  void input_plan(std::string_view input, InputPlanMemory& memory, AbbreviationInputPlan& plan) const;
  bool operator==(const AbbreviationPhraseIndex&) const = default;
};

// Which initials begin the phrases of an abbreviation phrase index, so that
// walks over typed initials can skip what reaches no phrase. Digits are
// letter − 'a' + 1, the first letter highest, as in abbreviation keys.
struct PhraseStarts {
  static constexpr std::uint64_t kFour = 27 * 27 * 27 * 27;
  // Sizes of the two tables when present.
  static constexpr std::size_t kCounts = 27 + 27 * 27 + 27 * 27 * 27;
  static constexpr std::size_t kLongWords = (9 * kFour + 63) / 64;
  // For t = 1 to 3 initials: bit n set when a phrase of n syllables
  // (n ≥ t) begins with them. Indexed by offset(t) + prefix.
  vl_base::StoredArray<std::uint16_t> counts;
  // Bit (n − 4) · 27⁴ + first four set when a phrase of n syllables (4 to
  // 12) begins with those four initials; empty when no phrase has four.
  vl_base::StoredArray<std::uint64_t> long_starts;

  // The starts of the phrases of `index`.
  static PhraseStarts of(const AbbreviationPhraseIndex& index);

  static constexpr std::size_t offset(std::size_t t) noexcept { return t == 1 ? 0 : t == 2 ? 27 : 27 + 729; }
  std::uint16_t counts_of(std::size_t t, std::uint64_t prefix) const noexcept {
    return counts.empty() ? 0 : counts[offset(t) + prefix];
  }
  bool has_long(std::size_t n, std::uint64_t first_four) const noexcept {
    if (long_starts.empty()) return false;
    const std::uint64_t bit = (n - 4) * kFour + first_four;
    return (long_starts[bit / 64] >> (bit % 64) & 1) != 0;
  }
};

// n, then ×27 + (letter − 'a' + 1) per syllable; nullopt for a syllable
// that is empty or does not start with a–z.
std::optional<std::uint64_t> abbreviation_key(const AbbreviationPhraseIndex& index,
                                              std::span<const SyllableId> syllables);

// Depth-first split of `code` into one reading per character (at most 12),
// at most 4 alignments, readings tried in list order.
void align_phrase_syllables(std::string_view code, std::span<const char32_t> characters,
                            const AbbreviationPhraseIndex& index, std::size_t depth, std::size_t position,
                            std::array<SyllableId, 12>& scratch, std::vector<std::vector<SyllableId>>& out);

struct T9Syllable {
  std::string reading;
  std::string digits;
  std::uint32_t top_score = 0;
  bool operator==(const T9Syllable&) const = default;
};

// The keypad digit of a letter a–z, 0 for every other byte.
char keypad_digit(char letter) noexcept;
// floor(log2(max(weight, 1))).
int weight_level(std::uint32_t weight) noexcept;

struct T9Lexicon {
  std::vector<T9Syllable> syllables;
  // Ids by first digit; each list by top score desc, length desc, reading.
  std::array<std::vector<SyllableId>, 10> by_first_digit;
  std::int64_t base = 0;
  bool operator==(const T9Lexicon&) const = default;
};

}  // namespace vl_engine::search
