// The nine-key syllable lexicon of a full-pinyin table.
#include <algorithm>
#include <bit>

#include "velto/engine/index/index.hpp"

namespace vl_engine::search {

// A character outside a to z gives the NUL character, not '0', so callers can test the result
// against 0. For example 's' is letter 18 and gives '7'.
char keypad_digit(char letter) noexcept {
  static constexpr char kDigits[] = "22233344455566677778889999";
  if (letter < 'a' || letter > 'z') return 0;
  return kDigits[letter - 'a'];
}

// The floor of the base-two logarithm, with weight 0 counted as 1: 1000 needs ten bits and gives
// level 9, while 0 and 1 both give 0.
int weight_level(std::uint32_t weight) noexcept { return std::bit_width(std::max<std::uint32_t>(weight, 1)) - 1; }

}  // namespace vl_engine::search

namespace vl_engine::index {

search::T9Lexicon Index::collect_t9_lexicon(const std::vector<std::string>& readings) const {
  search::T9Lexicon lexicon;
  for (const std::string& reading : readings) {
    std::string digits;
    bool usable = !reading.empty();
    for (char c : reading) {
      const char d = search::keypad_digit(c);
      if (d == 0) {
        usable = false;
        break;
      }
      digits.push_back(d);
    }
    // One letter without a key, such as an apostrophe, drops the whole reading.
    if (!usable) continue;
    std::uint32_t top = 0;
    for (RowId row : exact_indexes_with_prefix(reading).rows) top = std::max(top, entry(row).weight);
    // Ids are positions in `syllables` and stop at 65535; usable readings beyond that are left
    // out.
    if (lexicon.syllables.size() >= 65536) break;
    const auto id = static_cast<search::SyllableId>(lexicon.syllables.size());
    lexicon.by_first_digit[static_cast<std::size_t>(digits[0] - '0')].push_back(id);
    lexicon.syllables.push_back({reading, std::move(digits), top});
  }
  for (auto& ids : lexicon.by_first_digit) {
    std::sort(ids.begin(), ids.end(), [&](search::SyllableId a, search::SyllableId b) {
      const auto& sa = lexicon.syllables[a];
      const auto& sb = lexicon.syllables[b];
      if (sa.top_score != sb.top_score) return sa.top_score > sb.top_score;
      if (sa.reading.size() != sb.reading.size()) return sa.reading.size() > sb.reading.size();
      return sa.reading < sb.reading;
    });
  }
  // The base is no lower than the highest level here, which keeps the syllable scores of the
  // resolution at zero or below.
  for (const auto& s : lexicon.syllables) {
    lexicon.base = std::max<std::int64_t>(lexicon.base, search::weight_level(s.top_score));
  }
  return lexicon;
}

}  // namespace vl_engine::index
