// Whether dictionary words fit the syllables of a pinyin query plan, and
// whether a text is one whole syllable.
#include <algorithm>

#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"
#include "velto/engine/index/index.hpp"
#include "../index/ranked_list.hpp"

namespace vl_engine::index {
namespace {

// In prefix mode a reading fits when the typed text starts it, except that
// a lone z, c or s never stands for zh, ch or sh.
bool reading_fits(std::string_view typed, std::string_view reading, bool prefix_mode) {
  if (!prefix_mode) return typed == reading;
  if (!reading.starts_with(typed)) return false;
  if (typed.size() == 1 && (typed[0] == 'z' || typed[0] == 'c' || typed[0] == 's') && reading.size() >= 2 &&
      reading[1] == 'h') {
    return false;
  }
  return true;
}

}  // namespace

// The offsets start and end are bytes of plan.input and must lie on syllable ends, though start
// may also be 0. Auxiliary codes are checked first, then the number of characters, then each
// character's readings. A plan without syllable ends sets no further condition.
bool Index::pinyin_word_matches_plan(std::string_view word, const query::PinyinQueryPlan& plan, std::size_t start,
                                     std::size_t end, bool completion) const {
  if (!plan.auxiliary_matches_word(word, start, end)) return false;
  if (!plan.syllable_ends) return true;
  const auto& ends = *plan.syllable_ends;
  if (ends.empty()) return false;
  std::size_t first = 0;
  if (start != 0) {
    auto p = plan.end_position(start);
    if (!p) return false;
    first = *p + 1;
  }
  auto last = plan.end_position(end);
  if (!last || first > *last) return false;
  // With ends {2, 5, 8}, start 2 and end 8, first is 1 and last is 2, so two syllables are
  // covered.
  const std::size_t count = *last - first + 1;
  if (plan.boundaries_only) return true;

  std::size_t characters = 0;
  for (char32_t c : vl_base::Scalars(word)) {
    // One character per syllable can be expected of Han text alone, so a word with another scalar
    // passes without the count or the readings being checked.
    if (!character_scope::is_han(c)) return true;
    ++characters;
  }
  // A completion may run on past the typed syllables but must cover them; its extra characters are
  // not compared with anything.
  if (completion ? characters < count : characters != count) return false;
  if (!abbreviation) return true;

  std::size_t k = first;
  for (char32_t c : vl_base::Scalars(word)) {
    if (k > *last) break;
    const std::size_t from = k == 0 ? 0 : ends[k - 1];
    if (ends[k] > plan.input.size() || from > ends[k]) return false;  // not a plan from fixed_syllables
    const std::string_view typed = std::string_view(plan.input).substr(from, ends[k] - from);
    // A character the table does not list is let through, whereas one listed with no syllables
    // rejects the word.
    auto it = abbreviation->char_syllables.find(c);
    if (it != abbreviation->char_syllables.end()) {
      if (it->second.empty()) return false;
      // Only the last syllable of the whole plan can be an unfinished initial, so earlier ones
      // must equal a reading in full.
      const bool prefix_mode = completion && plan.lone_initial && k + 1 == ends.size();
      const bool fits = std::any_of(it->second.begin(), it->second.end(), [&](search::SyllableId id) {
        return id < abbreviation->syllables.size() && reading_fits(typed, abbreviation->syllables[id], prefix_mode);
      });
      if (!fits) return false;
    }
    ++k;
  }
  return true;
}

// The syllable table is asked first. If it is absent or does not end a syllable at the end of the
// text, a single-character word among the rows found for the text also counts.
bool Index::is_complete_full_pinyin_syllable(std::string_view text) const {
  if (abbreviation) {
    const auto ends = abbreviation->complete_syllable_ends(text, 0);
    if (std::find(ends.begin(), ends.end(), text.size()) != ends.end()) return true;
  }
  for (RowId row : exact_indexes_with_prefix(text).rows) {
    if (is_single_character_word(entry(row).word)) return true;
  }
  return false;
}

}  // namespace vl_engine::index
