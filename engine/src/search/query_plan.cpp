/*
 * Builds the plan that records where the syllables of a typed input end, and answers whether
 * offsets and words agree with it. The factories establish the ends, and the range checks then
 * turn byte offsets into syllable numbers through end_position. A plan without ends places no
 * limit on boundaries. Auxiliary codes, when attached, narrow a range further, character by
 * character.
 */
#include "velto/engine/search/query_plan.hpp"

#include <algorithm>

#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"
#include "velto/engine/search/candidate.hpp"

namespace vl_engine::query {

PinyinQueryPlan PinyinQueryPlan::plain(std::string input) {
  PinyinQueryPlan plan;
  plan.input = std::move(input);
  return plan;
}

// Ends are kept only if they rise strictly, stay within the input, do not split a UTF-8 character
// and finish at its length. For "nihao", {2, 5} is kept but {2, 4} is dropped, leaving a plain
// plan with the same input.
PinyinQueryPlan PinyinQueryPlan::fixed_syllables(std::string input, std::vector<std::size_t> ends,
                                                 bool lone_initial) {
  bool keep = !input.empty() && !ends.empty();
  std::size_t previous = 0;
  for (std::size_t i = 0; keep && i < ends.size(); ++i) {
    const std::size_t e = ends[i];
    if (e <= previous || e > input.size() ||
        (e < input.size() && (static_cast<unsigned char>(input[e]) & 0xC0) == 0x80)) {
      keep = false;
    }
    previous = e;
  }
  if (keep && ends.back() != input.size()) keep = false;
  PinyinQueryPlan plan;
  plan.input = std::move(input);
  if (keep) {
    plan.syllable_ends = std::move(ends);
    plan.lone_initial = lone_initial;
  }
  return plan;
}

PinyinQueryPlan PinyinQueryPlan::with_auxiliary(PinyinQueryPlan plan, std::vector<std::string> codes,
                                                std::shared_ptr<const AuxiliaryMatcher> table) {
  const bool any = std::any_of(codes.begin(), codes.end(), [](const std::string& c) { return !c.empty(); });
  // The codes are numbered by syllable of the whole plan, so they are attached only when there are
  // ends and at least one code is not empty.
  if (plan.syllable_ends && any) plan.auxiliary = PinyinAuxiliaryQuery{std::move(codes), std::move(table)};
  return plan;
}

// The binary search relies on the strictly rising ends that fixed_syllables checks.
std::optional<std::size_t> PinyinQueryPlan::end_position(std::size_t offset) const noexcept {
  if (!syllable_ends) return std::nullopt;
  auto it = std::lower_bound(syllable_ends->begin(), syllable_ends->end(), offset);
  if (it == syllable_ends->end() || *it != offset) return std::nullopt;
  return static_cast<std::size_t>(it - syllable_ends->begin());
}

bool PinyinQueryPlan::is_boundary(std::size_t offset) const noexcept {
  return offset == 0 || !syllable_ends || end_position(offset).has_value();
}

bool PinyinQueryPlan::auxiliary_matches_word(std::string_view word, std::size_t start, std::size_t end) const {
  if (!auxiliary) return true;
  if (!syllable_ends) return false;
  std::size_t first = 0;
  if (start != 0) {
    auto p = end_position(start);
    if (!p) return false;
    first = *p + 1;
  }
  auto q = end_position(end);
  if (!q) return false;
  const std::size_t after = *q + 1;
  if (first >= after) return false;
  // Codes are matched by position, so the word must have exactly one scalar for each syllable in
  // the range.
  if (vl_base::scalar_count(word) != after - first) return false;
  std::size_t k = first;
  for (char32_t c : vl_base::Scalars(word)) {
    // A syllable with a missing or empty code accepts any character; a real code without a table
    // to check it rejects the word.
    if (k < auxiliary->codes.size() && !auxiliary->codes[k].empty()) {
      if (!auxiliary->table || !auxiliary->table->matches(c, auxiliary->codes[k])) return false;
    }
    ++k;
  }
  return true;
}

}  // namespace vl_engine::query

namespace vl_engine::session {

// Without a count every text passes, even an empty one. With a count, the first scalar that is not
// Han accepts the text, and pure Han text needs one character per syllable.
bool candidate_matches_query_syllables(std::string_view text, std::optional<std::size_t> syllable_count) {
  if (!syllable_count) return true;
  if (text.empty()) return false;
  std::size_t count = 0;
  for (char32_t c : vl_base::Scalars(text)) {
    if (!character_scope::is_han(c)) return true;
    ++count;
  }
  return count == *syllable_count;
}

}  // namespace vl_engine::session
