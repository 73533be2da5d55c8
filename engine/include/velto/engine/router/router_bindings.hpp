#pragma once
// The key bindings a router keeps from its configuration, fixed for its
// life, and the binding rules that need nothing but the bindings.
#include <cstddef>
#include <optional>
#include <span>

#include "velto/config/runtime_config.hpp"
#include "velto/engine/router/key_event.hpp"

namespace vl_engine::router {

struct RouterBindings {
  vl_config::RuntimeKeyBindings keys;
  bool shift_selection = false;
  bool right_shift_selects_second = true;
  bool toggle_common_candidate = true;
  bool promote_candidate = true;
  bool switch_set_requires_control = true;

  static RouterBindings from_config(const vl_config::RuntimeConfig& config);
};

// A table whose codes use punctuation keys after a letter (a thirty-key
// layout) cannot select with those keys: a second or third key that is one
// such character becomes "disable", except in smzm tables, whose own rules
// decide. True when the table has such characters at all (the router's
// thirty-key flag).
bool adjust_for_thirty_key(vl_config::RuntimeKeyBindings& keys, std::span<const char32_t> punctuation_code_chars,
                           bool smzm_table);

// LCtrl or RCtrl bound as the second or third key selects that candidate
// when the page shows enough of them.
std::optional<std::size_t> control_selection_number(const KeyEvent& event, const vl_config::RuntimeKeyBindings& keys,
                                                    std::size_t candidates_on_page) noexcept;

}  // namespace vl_engine::router
