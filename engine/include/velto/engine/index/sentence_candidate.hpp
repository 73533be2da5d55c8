#pragma once
// Whole-sentence candidates: one path of words through typed pinyin with its
// score, the one total order on such paths, and the two bounded list
// operations every beam cell goes through. Also the user word that the
// sentence search and the session's pinyin lookups take as a personal arc.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vl_engine::index {

struct SentenceCandidate {
  std::string text;  // the words joined without separator
  std::string code;  // the words' code pieces joined in order
  // The word of the path's last step; absent only in the empty start path.
  // Never compared.
  std::optional<std::string> last_word;
  std::int64_t score = 0;
  std::uint64_t word_count = 0;
  // Syllables that the path's steps consumed by their initials alone.
  std::uint64_t abbreviation_count = 0;

  bool operator==(const SentenceCandidate&) const = default;
};

// Higher score first, then fewer abbreviated syllables, then fewer words,
// then text and code by bytes. `last_word` takes no part.
std::strong_ordering compare_sentence_candidates(const SentenceCandidate& a, const SentenceCandidate& b) noexcept;

// Stable sort by compare_sentence_candidates.
void sort_sentence_candidates(std::vector<SentenceCandidate>& paths);

// Bounded insertion into a list kept in compare_sentence_candidates order
// with one path per text: a better path of an existing text replaces it, an
// exact tie keeps the path that was there first, and a full list takes a new
// text only when it orders strictly before the last path.
void insert_sentence_path(std::vector<SentenceCandidate>& paths, SentenceCandidate candidate, std::size_t limit);

// Union of two lists keeping the best path of each text, best first, cut to
// `limit`. An empty `incoming` leaves `paths` exactly as it was; otherwise
// `incoming` is emptied.
void merge_sentence_paths(std::vector<SentenceCandidate>& paths, std::vector<SentenceCandidate>& incoming,
                          std::size_t limit);

// A user word with the code it is searched under.
struct PersonalPinyinEntry {
  std::string code;
  std::string word;
  bool operator==(const PersonalPinyinEntry&) const = default;
};

// User words filed by the first byte of their code, in the session's order.
using PersonalPinyinEntries = std::unordered_map<std::uint8_t, std::vector<PersonalPinyinEntry>>;

}  // namespace vl_engine::index
