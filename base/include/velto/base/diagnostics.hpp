#pragma once
// Diagnostics: single lines on standard error prefixed "[velto] ".
#include <string_view>

#include "velto/base/text_format.hpp"

namespace vl_base {

// Writes "[velto] " + line + "\n" with one write() so that lines from
// concurrent threads do not interleave. `line` is written as
// escape_controls_in_line writes it: breaks and tabs as spaces, any other
// control character and any byte that is not UTF-8 as an escape.
void diagnostic(std::string_view line) noexcept;

// diagnosticf("缓存写不出：{}", why) fills "{}" placeholders like fill().
template <typename... Args>
void diagnosticf(std::string_view tmpl, const Args&... args) noexcept {
  try {
    diagnostic(fill(tmpl, args...));
  } catch (...) {
  }
}

}  // namespace vl_base
