#pragma once
// The character rule the session's dictionary calls share for codes, words
// and queries: C0 controls, DEL and the C1 controls are refused, and so is
// malformed UTF-8 (which the C interface refuses earlier anyway).
#include <cstddef>
#include <optional>
#include <string_view>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

namespace vl_mobile::runtime {

// The number of characters of `text`; none when it holds a control
// character or malformed UTF-8.
inline std::optional<std::size_t> plain_character_count(std::string_view text) noexcept {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = vl_base::next_scalar(text, pos);
    if (!c || vl_base::is_control(*c)) return std::nullopt;
    ++count;
  }
  return count;
}

}  // namespace vl_mobile::runtime
