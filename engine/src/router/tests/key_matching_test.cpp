// Key events against binding texts, through each matcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/engine/router/key_event.hpp"

using namespace vl_engine::router;

namespace {

// Checks five ways of comparing a key event with a binding text, from a bare name comparison to a
// full hotkey, and then the numbering of the special keys. Each matcher has a table of event, text
// and expected answer that runs through one loop, with events built by two short helpers from a
// character or a special key. The tables differ mainly in what a held Ctrl or Shift does to the
// answer. On a mismatch the event is spelled out in the failure message.
KeyEvent ch(char32_t c, bool ctrl = false, bool shift = false) { return KeyEvent{c, ctrl, shift}; }
KeyEvent sp(SpecialKey k, bool ctrl = false, bool shift = false) { return KeyEvent{key_of(k), ctrl, shift}; }

// Modifiers are written in a fixed order, so an event with both begins "Ctrl+Shift+". The result
// goes only into failure messages.
std::string describe(const KeyEvent& e) {
  std::string out = e.ctrl ? "Ctrl+" : "";
  if (e.shift) out += "Shift+";
  if (is_special(e.key)) {
    // Shift has already been written above, so the name is asked for with false whatever the event
    // holds.
    out += special_key_name(e.key, false);
  } else {
    out += "U+" + std::to_string(static_cast<unsigned>(e.key));
  }
  return out;
}

// Shared by the three tests whose matcher takes just an event and a text. The other two matchers
// need a further input, so their tests declare a row type of their own.
struct Case {
  KeyEvent event;
  std::string text;
  bool expected;
};

// key_matches takes the text as one whole key: "ab" and the empty text match nothing. Characters
// and names never cross, so the Space key does not match " ", nor the character ' ' the text
// "Space". Names fold case as well, but must be the exact name: "dEL" finds Delete and "Delete"
// does not.
TEST(KeyMatching, KeyMatches) {
  const std::vector<Case> cases = {
      {ch(U'a'), "a", true},
      {ch(U'A'), "a", true},  // letters fold on both sides
      {ch(U'a'), "A", true},
      {ch(U'a', true, true), "a", true},  // modifiers are not looked at
      {ch(U'a'), "ab", false},
      {ch(U'a'), "", false},
      {ch(U';'), ";", true},
      {ch(U'：'), "：", true},
      {ch(U'é'), "É", false},  // only ASCII letters fold
      {sp(SpecialKey::Delete), "Del", true},
      {sp(SpecialKey::Delete), "dEL", true},
      {sp(SpecialKey::Delete), "Delete", false},
      {sp(SpecialKey::Escape), "esc", true},
      {sp(SpecialKey::Backspace, true), "Backspace", true},
      {sp(SpecialKey::Tab), "Tab", true},
      {sp(SpecialKey::Tab, false, true), "Tab", false},  // Tab with Shift is named Shift+Tab
      {sp(SpecialKey::Tab, false, true), "shift+tab", true},
      {sp(SpecialKey::CapsLock), "CapsLock", true},
      {sp(SpecialKey::Space), " ", false},
      {ch(U' '), "Space", false},  // a character never matches a name
      {ch(U'd'), "disable", false},
      {sp(SpecialKey::Delete), "DISABLE", false},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after one fails.
    EXPECT_EQ(key_matches(c.event, c.text), c.expected) << describe(c.event) << " vs \"" << c.text << '"';
  }
}

// The text is read as pieces joined by +, with blanks around a piece ignored. The modifiers named
// must be exactly those held: one that is held but unnamed fails, and so does one that is named
// but not held. With Shift held, a key is accepted both as the symbol it types and as its base
// key, so '!' and '1' each match "Shift+1". Without Shift, '!' does not.
TEST(KeyMatching, ConfiguredHotkey) {
  const std::vector<Case> cases = {
      {ch(U'.', true), "Ctrl+.", true},
      {ch(U'.', true), "  ctrl + .  ", true},
      {ch(U'.', true), "Control+.", true},
      {ch(U'.'), "Ctrl+.", false},
      {ch(U'.', true, true), "Ctrl+.", false},  // Shift held but not named
      {ch(U'!', false, true), "Shift+1", true},
      {ch(U'!'), "Shift+1", false},
      {ch(U'1', false, true), "Shift+1", true},
      {ch(U'~', false, true), "Shift+`", true},
      {ch(U'"', false, true), "Shift+'", true},
      {ch(U'?', false, true), "Shift+/", true},
      {ch(U'|', false, true), "shift+\\", true},
      {ch(U'A', false, true), "Shift+a", true},
      {sp(SpecialKey::Space, false, true), "Shift+Space", true},
      {sp(SpecialKey::Space), "Shift+Space", false},
      {sp(SpecialKey::Delete, true), "Ctrl+Del", true},
      {sp(SpecialKey::Delete), "Ctrl+Del", false},
      {sp(SpecialKey::Delete, true), "Del+Ctrl", true},  // order of pieces is free
      {sp(SpecialKey::Delete, true), "Ctrl+Space+Del", true},  // a later key piece wins
      {ch(U'z'), "Alt+Z", false},  // the router never holds Alt
      {ch(U'z', true), "Alt+Ctrl+Z", false},
      {ch(U'z'), "Z", true},
      {ch(U'z', true), "Ctrl+", false},  // no key piece
      {ch(U'+', true), "Ctrl++", false},
      {ch(U'z'), "", false},
      {ch(U'z'), "   ", false},
      {ch(U'd'), " Disable ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(configured_hotkey_matches_with_alt(c.event, false, c.text), c.expected)
        << describe(c.event) << " vs \"" << c.text << '"';
  }
  // The second argument says whether Alt is held. The same exact rule applies to it: "Alt+Z" now
  // matches, and plain "Z" no longer does.
  EXPECT_TRUE(configured_hotkey_matches_with_alt(ch(U'z'), true, "Alt+Z"));
  EXPECT_FALSE(configured_hotkey_matches_with_alt(ch(U'z'), true, "Z"));
}

// An alias counts as much as the binding itself, so PageDown matches although the binding is "=".
// Tab is only in next and Shift+Tab only in previous, so holding Shift moves the key from one list
// to the other and neither list takes both forms.
TEST(KeyMatching, BindingWithAliases) {
  const std::vector<std::string> next = {"PageDown", "Tab"};
  const std::vector<std::string> previous = {"PageUp", "Shift+Tab"};
  struct AliasCase {
    KeyEvent event;
    std::string binding;
    // Points at one of the lists declared around the table, which must outlive the rows.
    const std::vector<std::string>* aliases;
    bool expected;
  };
  const std::vector<std::string> none;
  const std::vector<AliasCase> cases = {
      {ch(U'='), "=", &next, true},
      {ch(U'=', true), "=", &next, false},  // nothing with Ctrl
      {ch(U'=', false, true), "=", &next, false},  // no character with Shift
      {ch(U'A'), "a", &none, true},  // Caps Lock
      {ch(U'A', false, true), "a", &none, false},
      {sp(SpecialKey::PageDown), "=", &next, true},
      {sp(SpecialKey::PageDown, false, true), "=", &next, true},  // Shift does not matter to names
      {sp(SpecialKey::PageDown, true), "=", &next, false},
      {sp(SpecialKey::Tab), "=", &next, true},
      {sp(SpecialKey::Tab, false, true), "=", &next, false},
      {sp(SpecialKey::Tab, false, true), "-", &previous, true},
      {sp(SpecialKey::Tab), "-", &previous, false},
      {sp(SpecialKey::Home), "home", &none, true},
      {ch(U'd'), "disable", &none, false},
      {sp(SpecialKey::LCtrl), "LCtrl", &none, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.event, c.binding, *c.aliases), c.expected)
        << describe(c.event) << " vs \"" << c.binding << '"';
  }
  // An alias that is a letter folds case just as the binding does.
  const std::vector<std::string> letter_alias = {"x"};
  EXPECT_TRUE(matches(ch(U'X'), "=", letter_alias));
}

// "Shift" and "Ctrl" stand for the key on either side, while "LShift" or "RCtrl" accepts one side
// only. A combination such as "Ctrl+Space" needs exactly the named modifiers, so it fails when
// Shift is held too.
TEST(KeyMatching, ChineseEnglishSwitch) {
  const std::vector<Case> cases = {
      {sp(SpecialKey::LShift), "Shift", true},
      {sp(SpecialKey::RShift), "shift", true},
      {sp(SpecialKey::LCtrl), "Shift", false},
      {sp(SpecialKey::LShift), "LShift", true},
      {sp(SpecialKey::RShift), "LShift", false},
      {sp(SpecialKey::RShift), "rshift", true},
      {sp(SpecialKey::LCtrl), "Ctrl", true},
      {sp(SpecialKey::RCtrl), "CTRL", true},
      {sp(SpecialKey::RCtrl), "LCtrl", false},
      {sp(SpecialKey::RCtrl), "rctrl", true},
      {sp(SpecialKey::Space, true), "Ctrl+Space", true},
      {sp(SpecialKey::Space), "Ctrl+Space", false},
      {sp(SpecialKey::Space, true, true), "Ctrl+Space", false},
      {sp(SpecialKey::LShift), "disable", false},
      {ch(U'a'), "disable", false},
      {sp(SpecialKey::LShift), " shift", false},  // the four names are compared untrimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_cn_en(c.event, c.text), c.expected) << describe(c.event) << " vs \"" << c.text << '"';
  }
}

// The Ctrl flag must equal requires_control in both directions: Ctrl+m is refused when Ctrl is not
// required, just as plain m is refused when it is. Shift is refused either way, while the letter's
// case does not matter.
TEST(KeyMatching, SwitchSetKey) {
  struct SetCase {
    KeyEvent event;
    bool requires_control;
    bool expected;
  };
  const std::vector<SetCase> cases = {
      {ch(U'm', true), true, true},
      {ch(U'M', true), true, true},
      {ch(U'm'), true, false},
      {ch(U'm', true, true), true, false},
      {ch(U'm'), false, true},
      {ch(U'm', true), false, false},
      {ch(U'm', false, true), false, false},
      {ch(U'n', true), true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_switch_set(c.event, "m", c.requires_control), c.expected)
        << describe(c.event) << " requires control " << c.requires_control;
  }
  // "disable" is not read as its first letter, so Ctrl+d does not trigger it.
  EXPECT_FALSE(matches_switch_set(ch(U'd', true), "disable", true));
}

// Special keys are numbered from 0x110000, one past the last Unicode code point 0x10FFFF, so no
// character can equal one. Kinds count from 1 instead: kind 1 is Space, 17 is CapsLock, and 0 and
// 18 lie just outside on either side. An ordinary character, or a number past the last key such as
// 0x110011, has an empty name.
TEST(KeyMatching, SpecialKeyNumbering) {
  EXPECT_EQ(key_of(SpecialKey::Space), 0x110000u);
  EXPECT_EQ(key_of(SpecialKey::Escape), 0x110004u);
  EXPECT_EQ(key_of(SpecialKey::LShift), 0x11000Cu);
  EXPECT_EQ(key_of(SpecialKey::RCtrl), 0x11000Fu);
  EXPECT_EQ(special_key_from_kind(1), key_of(SpecialKey::Space));
  EXPECT_EQ(special_key_from_kind(17), key_of(SpecialKey::CapsLock));
  EXPECT_EQ(special_key_from_kind(0), std::nullopt);
  EXPECT_EQ(special_key_from_kind(18), std::nullopt);
  EXPECT_EQ(special_key_name(U'a', false), "");
  EXPECT_EQ(special_key_name(0x110011, false), "");
}

}  // namespace
