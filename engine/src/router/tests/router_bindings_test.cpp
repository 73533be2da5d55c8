// The bindings a router keeps: the thirty-key adjustment and Ctrl selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/engine/router/router_bindings.hpp"

using namespace vl_engine::router;

namespace {

// Checks what a router takes from its configuration for choosing candidates by key. Selection keys
// that double as code characters are turned off by an adjustment that edits the bindings in place
// and also returns a flag, so each row starts from fresh bindings and looks at both results. Ctrl
// keys bound as second or third key are then turned into a candidate number. The last test checks
// that the settings are copied over unchanged.
TEST(RouterBindings, ThirtyKeyAdjustment) {
  struct Case {
    const char* name;
    std::u32string code_chars;  // sorted
    bool smzm;
    std::string second, third;
    // True in the rows where code_chars is not empty, even if no binding changes, as with smzm. It
    // tells of the characters found, not of an edit made.
    bool flag;
    std::string second_after, third_after;
  };
  const std::vector<Case> cases = {
      {"codes use ; after a letter", U";", false, ";", "'", true, "disable", "'"},
      {"both keys are code characters", U"',;", false, ";", "'", true, "disable", "disable"},
      {"smzm tables keep their keys", U"',;", true, ";", "'", true, ";", "'"},
      {"no thirty-key characters", U"", false, ";", "'", false, ";", "'"},
      {"only one-character bindings are replaced", U";", false, "LCtrl", ";;", true, "LCtrl", ";;"},
  };
  for (const auto& c : cases) {
    vl_config::RuntimeKeyBindings keys;
    keys.second_key = c.second;
    keys.third_key = c.third;
    EXPECT_EQ(adjust_for_thirty_key(keys, std::span<const char32_t>(c.code_chars), c.smzm), c.flag) << c.name;
    EXPECT_EQ(keys.second_key, c.second_after) << c.name;
    EXPECT_EQ(keys.third_key, c.third_after) << c.name;
  }
}

// A number is returned only if that many candidates are there: the left Ctrl gives 2 with two
// candidates and nothing with one. Binding names are compared without regard to case.
TEST(RouterBindings, ControlSelection) {
  vl_config::RuntimeKeyBindings keys;
  keys.second_key = "lctrl";
  keys.third_key = "RCtrl";
  const KeyEvent lctrl{key_of(SpecialKey::LCtrl), true, false};
  const KeyEvent rctrl{key_of(SpecialKey::RCtrl), true, false};
  EXPECT_EQ(control_selection_number(lctrl, keys, 2), 2u);
  EXPECT_EQ(control_selection_number(lctrl, keys, 1), std::nullopt);
  EXPECT_EQ(control_selection_number(rctrl, keys, 3), 3u);
  EXPECT_EQ(control_selection_number(rctrl, keys, 2), std::nullopt);
  EXPECT_EQ(control_selection_number(KeyEvent{U';'}, keys, 5), std::nullopt);
  // Once the second key is ";" the left Ctrl selects nothing, even with five candidates.
  keys.second_key = ";";
  EXPECT_EQ(control_selection_number(lctrl, keys, 5), std::nullopt);
}

// The five switches get mixed values, so taking one from a neighbour with the other value would
// fail.
TEST(RouterBindings, CopiedFromTheConfiguration) {
  vl_config::RuntimeConfig config;
  config.key_bindings.second_key = "x";
  config.shift_selection = true;
  config.right_shift_selects_second = false;
  config.toggle_common_candidate = false;
  config.promote_candidate = true;
  config.switch_set_requires_control = false;
  const auto bindings = RouterBindings::from_config(config);
  EXPECT_EQ(bindings.keys, config.key_bindings);
  EXPECT_TRUE(bindings.shift_selection);
  EXPECT_FALSE(bindings.right_shift_selects_second);
  EXPECT_FALSE(bindings.toggle_common_candidate);
  EXPECT_TRUE(bindings.promote_candidate);
  EXPECT_FALSE(bindings.switch_set_requires_control);
}

}  // namespace
