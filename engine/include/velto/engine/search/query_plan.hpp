#pragma once
// The syllable structure of one typed pinyin query, with optional auxiliary
// codes per syllable.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl_engine::query {

// Judges whether a character fits an auxiliary code. The auxiliary-code
// tables implement it; a plan only needs the yes/no answer.
class AuxiliaryMatcher {
 public:
  virtual ~AuxiliaryMatcher() = default;
  virtual bool matches(char32_t character, std::string_view code) const = 0;
};

struct PinyinAuxiliaryQuery {
  // Code k belongs to syllable k; empty means none; a short list leaves the
  // later syllables without codes.
  std::vector<std::string> codes;
  std::shared_ptr<const AuxiliaryMatcher> table;
};

struct PinyinQueryPlan {
  std::string input;
  // Strictly increasing, > 0, on character boundaries, last = input size.
  std::optional<std::vector<std::size_t>> syllable_ends;
  std::optional<PinyinAuxiliaryQuery> auxiliary;
  bool lone_initial = false;
  bool boundaries_only = false;

  // A plan with only an input: no syllables, no auxiliary codes.
  static PinyinQueryPlan plain(std::string input);
  // Keeps the ends only when they satisfy the invariants above.
  static PinyinQueryPlan fixed_syllables(std::string input, std::vector<std::size_t> ends, bool lone_initial);
  // Attaches the codes when the plan has syllable ends and some code is
  // non-empty; otherwise returns the plan unchanged.
  static PinyinQueryPlan with_auxiliary(PinyinQueryPlan plan, std::vector<std::string> codes,
                                        std::shared_ptr<const AuxiliaryMatcher> table);

  bool is_boundary(std::size_t offset) const noexcept;
  // Position of `offset` among the ends, if it is one.
  std::optional<std::size_t> end_position(std::size_t offset) const noexcept;
  bool auxiliary_matches_word(std::string_view word, std::size_t start, std::size_t end) const;
};

}  // namespace vl_engine::query
