#pragma once
// The pinyin-search tables that a full-pinyin Index carries: the
// abbreviation (initials) phrase index and the nine-key syllable lexicon.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vl_engine::search {

// A syllable id is a position in the owning table's syllable list.
using SyllableId = std::uint16_t;

struct AbbreviationPhrase {
  std::uint32_t index = 0;           // row of the phrase's word
  std::uint32_t syllable_start = 0;  // position in phrase_syllables
  std::uint8_t syllable_count = 0;
  bool operator==(const AbbreviationPhrase&) const = default;
};

struct AbbreviationPhraseIndex {
  std::vector<std::string> syllables;
  std::map<std::uint8_t, std::vector<SyllableId>> syllables_by_initial;
  std::map<char32_t, std::vector<SyllableId>> char_syllables;
  // (abbreviation key, first position in `phrases`), keys ascending.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> phrase_groups;
  std::vector<AbbreviationPhrase> phrases;
  std::vector<SyllableId> phrase_syllables;

  bool well_formed() const noexcept;
  bool operator==(const AbbreviationPhraseIndex&) const = default;
};

struct T9Syllable {
  std::string reading;
  std::string digits;
  std::uint32_t top_score = 0;
  bool operator==(const T9Syllable&) const = default;
};

struct T9Lexicon {
  std::vector<T9Syllable> syllables;
  std::array<std::vector<SyllableId>, 10> by_first_digit;
  std::int64_t base = 0;
  bool operator==(const T9Lexicon&) const = default;
};

}  // namespace vl_engine::search
