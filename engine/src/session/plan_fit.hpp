#pragma once
// The plan tests that the completion and consumable-prefix paths apply to a
// word and its code.
#include <string_view>

#include "velto/engine/index/index.hpp"
#include "velto/engine/search/query_plan.hpp"

namespace vl_engine::session {

// A lone c, s or z key (double pinyin, odd number of keys) never completes
// to a ch, sh or zh code.
inline bool breaks_lone_initial(const query::PinyinQueryPlan& plan, std::string_view code) noexcept {
  if (!plan.lone_initial || !plan.syllable_ends || plan.input.empty()) return false;
  const char last = plan.input.back();
  if (last != 'c' && last != 's' && last != 'z') return false;
  return code.size() > plan.input.size() && code.starts_with(plan.input) && code[plan.input.size()] == 'h';
}

// The lone-initial rule, then the word against the whole input as a
// completion, judged by the main index.
inline bool completion_fits_plan(const index::Index& main, const query::PinyinQueryPlan& plan, std::string_view code,
                                 std::string_view word) {
  if (breaks_lone_initial(plan, code)) return false;
  return main.pinyin_word_matches_plan(word, plan, 0, plan.input.size(), true);
}

}  // namespace vl_engine::session
