// How much of the typed input a user's own word can consume when some of its
// syllables are typed as initials.
#include <algorithm>
#include <array>
#include <set>

#include "phrase_arc_walk.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::index {
namespace {

// Works out which prefix lengths of the input spell a whole word when at least one syllable is cut
// to its initial. Two depth-first walks add lengths to one shared set: the first follows syllable
// alignments made with the phrase index, the second the single-character codes checked against the
// entry's code. The set is then copied out in ascending order, and the yes-or-no query searches
// that list for the full input length.
constexpr std::size_t kMaxWordCharacters = 32;
// Must not exceed the 12 slots of the scratch array handed to the alignment call; longer words get
// only the second walk.
constexpr std::size_t kMaxAlignedCharacters = 12;

// Walk over one alignment of the entry's code with its characters.
class ReadingWalk {
 public:
  ReadingWalk(std::string_view input, const search::AbbreviationPhraseIndex& phrases,
              const std::vector<search::SyllableId>& alignment, std::set<std::size_t>& lengths)
      : input_(input), phrases_(phrases), alignment_(alignment), lengths_(lengths) {}

  // Takes each syllable in full, as its first letter, or as its two-letter initial, and follows
  // every choice that fits. For syllables zhong and guo, input "zhguo" takes "zh", then "g" or
  // "guo", and records 3 and 5.
  void run(std::size_t position, std::size_t k, bool abbreviated) {
    if (k == alignment_.size()) {
      if (abbreviated) lengths_.insert(position);
      return;
    }
    // Comes after the end test, so a word that uses up the input exactly is still recorded. It
    // also keeps rest[0] below in range.
    if (position >= input_.size()) return;
    // The flag is part of the state because the same place reached without a shortened syllable
    // records nothing. The low 8 bits hold k and the flag, with k below 12 here: position 3, k 1,
    // flag set gives 771.
    const std::uint64_t state = (static_cast<std::uint64_t>(position) << 8) | (k << 1) | (abbreviated ? 1 : 0);
    if (std::find(visited_.begin(), visited_.end(), state) != visited_.end()) return;
    visited_.push_back(state);
    const std::string_view text = alignment_[k] < phrases_.syllables.size()
                                      ? std::string_view(phrases_.syllables[alignment_[k]])
                                      : std::string_view();
    const std::string_view rest = input_.substr(position);
    if (rest.starts_with(text)) run(position + text.size(), k + 1, abbreviated);
    // An empty text has consumed nothing above and has no first letter to compare.
    if (text.empty()) return;
    if (rest[0] == text[0]) run(position + 1, k + 1, true);
    if (search::starts_with_two_letter_initial(text) && rest.starts_with(text.substr(0, 2))) {
      run(position + 2, k + 1, true);
    }
  }

 private:
  std::string_view input_;
  const search::AbbreviationPhraseIndex& phrases_;
  const std::vector<search::SyllableId>& alignment_;
  std::set<std::size_t>& lengths_;
  std::vector<std::uint64_t> visited_;
};

// Walk over the readings of the word's characters along the entry's code.
class FullReadingWalk {
 public:
  FullReadingWalk(std::string_view input, std::string_view code, const std::vector<std::vector<std::string_view>>& readings,
                  std::set<std::size_t>& lengths)
      : input_(input), code_(code), readings_(readings), lengths_(lengths) {}

  // The code advances by whole readings while the input may advance by an initial, so the code
  // decides which reading of a character applies.
  void run(std::size_t k, std::size_t code_position, std::size_t input_position, bool abbreviated) {
    const std::size_t count = readings_.size();
    if (k == count) {
      // The code must be used up, but input letters may remain: the result is a consumable length,
      // not a full match.
      if (abbreviated && code_position == code_.size()) lengths_.insert(input_position);
      return;
    }
    const std::size_t left = count - k;
    // Each remaining character needs at least one letter on both sides.
    if (code_.size() - code_position < left || input_.size() - input_position < left) return;
    const std::uint64_t state = (static_cast<std::uint64_t>(input_position) << 40) |
                                (static_cast<std::uint64_t>(code_position) << 8) | (k << 1) | (abbreviated ? 1 : 0);
    if (std::find(visited_.begin(), visited_.end(), state) != visited_.end()) return;
    visited_.push_back(state);
    const std::string_view code_rest = code_.substr(code_position);
    const std::string_view rest = input_.substr(input_position);
    for (std::string_view reading : readings_[k]) {
      if (reading.empty() || !code_rest.starts_with(reading)) continue;
      const std::size_t next_code = code_position + reading.size();
      if (rest.starts_with(reading)) run(k + 1, next_code, input_position + reading.size(), abbreviated);
      if (rest[0] == reading[0]) run(k + 1, next_code, input_position + 1, true);
      if (search::starts_with_two_letter_initial(reading) && rest.starts_with(reading.substr(0, 2))) {
        run(k + 1, next_code, input_position + 2, true);
      }
    }
  }

 private:
  std::string_view input_;
  std::string_view code_;
  const std::vector<std::vector<std::string_view>>& readings_;
  std::set<std::size_t>& lengths_;
  std::vector<std::uint64_t> visited_;
};

}  // namespace

std::vector<std::size_t> Index::personal_pinyin_abbreviation_consumable_lengths(std::string_view input,
                                                                                std::string_view code,
                                                                                std::string_view word) const {
  return probe::measure(probe::label::abbreviation_consumable, [&] {
    std::vector<std::size_t> out;
    // Input equal to the code has nothing shortened, so it yields no lengths.
    if (input.empty() || code.empty() || input == code) return out;
    if (!search::all_letters(input) || !search::all_letters(code)) return out;
    std::vector<char32_t> characters;
    for (char32_t c : vl_base::Scalars(word)) {
      characters.push_back(c);
      if (characters.size() > kMaxWordCharacters) return out;
    }
    if (characters.size() < 2) return out;
    std::set<std::size_t> lengths;
    if (abbreviation && characters.size() <= kMaxAlignedCharacters) {
      std::array<search::SyllableId, 12> scratch{};
      std::vector<std::vector<search::SyllableId>> alignments;
      search::align_phrase_syllables(code, characters, *abbreviation, 0, 0, scratch, alignments);
      // Each alignment gets a new walk, since visited states hold only for one syllable sequence.
      for (const auto& alignment : alignments) ReadingWalk(input, *abbreviation, alignment, lengths).run(0, 0, false);
    }
    // Readings per character, read once: the walk revisits characters.
    std::vector<std::vector<std::string_view>> readings;
    readings.reserve(characters.size());
    for (char32_t c : characters) {
      // A character without codes still gets its empty list, keeping list k matched to character
      // k; the second walk then finds nothing.
      auto& list = readings.emplace_back();
      for (const IndexEntry& e : preferred_single_codes(c)) list.push_back(e.code);
    }
    FullReadingWalk(input, code, readings, lengths).run(0, 0, 0, false);
    out.assign(lengths.begin(), lengths.end());
    return out;
  });
}

bool Index::personal_pinyin_abbreviation_matches(std::string_view input, std::string_view code,
                                                 std::string_view word) const {
  const auto lengths = personal_pinyin_abbreviation_consumable_lengths(input, code, word);
  // The search relies on the ascending order the set gave the lengths.
  return std::binary_search(lengths.begin(), lengths.end(), input.size());
}

}  // namespace vl_engine::index
