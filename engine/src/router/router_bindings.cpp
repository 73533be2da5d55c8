/*
 * Gathers the router's key settings from the runtime configuration, gives up selection keys that a
 * table needs for its codes, and tells which candidate a Ctrl key selects. Bindings are plain
 * strings, so a key is matched by its name without regard to ASCII case, or by being a single
 * character.
 */
#include "velto/engine/router/router_bindings.hpp"

#include <algorithm>

#include "velto/base/utf8.hpp"

namespace vl_engine::router {

namespace {

bool names(std::string_view binding, std::string_view name) noexcept {
  if (binding.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(binding[i]) != lower(name[i])) return false;
  }
  return true;
}

// A binding of exactly one character of the set.
bool is_one_of(const std::string& binding, std::span<const char32_t> set) {
  std::size_t pos = 0;
  const auto c = vl_base::next_scalar(binding, pos);
  // The binary search needs the set in ascending order. A name such as "LCtrl" fails the size
  // test, as one character does not use it up.
  return c && pos == binding.size() && std::binary_search(set.begin(), set.end(), *c);
}

}  // namespace

RouterBindings RouterBindings::from_config(const vl_config::RuntimeConfig& config) {
  return RouterBindings{config.key_bindings,          config.shift_selection,   config.right_shift_selects_second,
                        config.toggle_common_candidate, config.promote_candidate, config.switch_set_requires_control};
}

// The result tells whether the table codes with punctuation, not whether a binding changed: with
// smzm_table set it is true and both keys stay. Otherwise a second_key of ";" becomes "disable" if
// ";" is in the set.
bool adjust_for_thirty_key(vl_config::RuntimeKeyBindings& keys, std::span<const char32_t> punctuation_code_chars,
                           bool smzm_table) {
  if (punctuation_code_chars.empty()) return false;
  if (!smzm_table) {
    if (is_one_of(keys.second_key, punctuation_code_chars)) keys.second_key = "disable";
    if (is_one_of(keys.third_key, punctuation_code_chars)) keys.third_key = "disable";
  }
  return true;
}

std::optional<std::size_t> control_selection_number(const KeyEvent& event, const vl_config::RuntimeKeyBindings& keys,
                                                    std::size_t candidates_on_page) noexcept {
  std::string_view name;
  if (is(event.key, SpecialKey::LCtrl)) {
    name = "LCtrl";
  } else if (is(event.key, SpecialKey::RCtrl)) {
    name = "RCtrl";
  } else {
    return std::nullopt;
  }
  // With one candidate on the page neither test passes, and the Ctrl key selects nothing.
  if (names(keys.second_key, name) && candidates_on_page >= 2) return 2;
  if (names(keys.third_key, name) && candidates_on_page >= 3) return 3;
  return std::nullopt;
}

}  // namespace vl_engine::router
