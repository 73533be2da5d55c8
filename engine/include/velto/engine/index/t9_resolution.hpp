#pragma once
// Nine-key resolution: the letter codes a keypad digit string can stand for,
// as chains of pinyin syllables (the last one possibly cut short), each with
// the best dictionary word for the whole code and the scores that rank it.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vl_engine::index {

// One partial path of the resolution lattice.
struct T9PartialPath {
  std::string code;       // the syllables' letters, concatenated
  std::string syllables;  // the syllables separated by one space
  std::int64_t score = 0;
  std::uint64_t syllable_count = 0;
  bool operator==(const T9PartialPath&) const = default;
};

struct T9CodeResolution {
  std::string code;
  std::string syllables;
  std::string word;  // empty when no word fits
  std::int64_t path_score = 0;
  std::int64_t segmentation_score = 0;
  std::uint64_t syllable_count = 0;
  std::uint32_t word_weight = 0;
  bool exact = false;  // the word's code is the whole code
  bool operator==(const T9CodeResolution&) const = default;
};

// Paths kept per lattice position, and the longest digit string.
inline constexpr std::size_t kT9KeptPaths = 96;
inline constexpr std::size_t kT9MaxDigits = 96;

// Keeps one path per code (the higher score, then fewer syllables, then the
// earlier), sorted by score descending, syllable count ascending, code bytes
// ascending, at most 96.
void prune_t9_paths(std::vector<T9PartialPath>& paths);

// Words already looked up by a segmentation: found, and the word's score.
using T9SegmentationCache = std::map<std::string, std::pair<bool, std::int64_t>, std::less<>>;

}  // namespace vl_engine::index
