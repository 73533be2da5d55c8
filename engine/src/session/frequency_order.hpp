#pragma once
// The frequency order of learned uses, shared by the ordering passes and the
// retrieval paths that sort by it.
#include <optional>
#include <string_view>

#include "velto/base/utf8.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_engine::session {

// Learned words first, then the higher count, then the later last use.
inline bool learned_before(const std::optional<FrequencyKey>& a, const std::optional<FrequencyKey>& b) {
  if (a.has_value() != b.has_value()) return a.has_value();
  if (!a) return false;
  if (a->count != b->count) return a->count > b->count;
  return a->last_used_unix_seconds > b->last_used_unix_seconds;
}

// A non-empty text longer than its first character.
inline bool is_multi_character(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  if (!vl_base::next_scalar(text, pos)) return true;
  return pos != text.size();
}

}  // namespace vl_engine::session
