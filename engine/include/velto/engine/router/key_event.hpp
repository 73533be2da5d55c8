#pragma once
// Keys as the input router sees them, and the matching of key events against
// the binding texts of the configuration ("Space", ";", "Ctrl+Del", …).
// Matching is pure and allocates nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vl_engine::router {

// A Unicode scalar value, or a special key numbered from 0x110000 upwards.
using Key = char32_t;

enum class SpecialKey : char32_t {
  Space = 0x110000,
  Enter,
  Backspace,
  Delete,
  Escape,
  Tab,
  PageUp,
  PageDown,
  Home,
  End,
  Left,
  Right,
  LShift,
  RShift,
  LCtrl,
  RCtrl,
  CapsLock,
};

inline constexpr Key kFirstSpecialKey = 0x110000;
inline constexpr Key kLastSpecialKey = static_cast<Key>(SpecialKey::CapsLock);

constexpr Key key_of(SpecialKey key) noexcept { return static_cast<Key>(key); }
constexpr bool is_special(Key key) noexcept { return key >= kFirstSpecialKey; }
constexpr bool is_character(Key key) noexcept { return key < kFirstSpecialKey; }
constexpr bool is(Key key, SpecialKey special) noexcept { return key == key_of(special); }

// The key code of special key kind k (1 = Space … 17 = CapsLock) of the C
// interface; none outside 1..17.
std::optional<Key> special_key_from_kind(std::uint32_t kind) noexcept;

// The binding name of a special key ("Space", "Del", "Esc", …); a Tab with
// Shift held is "Shift+Tab". Empty for a character key.
std::string_view special_key_name(Key key, bool shift) noexcept;

// Alt never reaches the router; the hotkey matcher takes it separately.
struct KeyEvent {
  Key key = 0;
  bool ctrl = false;
  bool shift = false;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The text names exactly this key: one character equal to a character key
// (ASCII letters without regard to case), or a special key's name without
// regard to case. Ctrl and Shift are not looked at. "disable" matches nothing.
bool key_matches(const KeyEvent& event, std::string_view text) noexcept;

// A hotkey text such as "Ctrl+." or "Shift+1": the modifiers named must be
// exactly those held (Alt given separately), and the key piece must name the
// key, or, for characters, name the key that gives it with Shift on a US
// layout ("Shift+1" matches "!").
bool configured_hotkey_matches_with_alt(const KeyEvent& event, bool alt, std::string_view text) noexcept;

// A selection or paging binding with its aliases: nothing with Ctrl; a
// character only without Shift; a special key by name (Shift only renames
// Tab).
bool matches(const KeyEvent& event, std::string_view binding, std::span<const std::string> aliases = {}) noexcept;

// The Chinese/English switch binding: "ctrl", "lctrl", "rctrl" and "shift"
// name the modifier keys themselves; otherwise a Shift key by name, or a
// hotkey text.
bool matches_cn_en(const KeyEvent& event, std::string_view binding) noexcept;

// The lookup-set switch: with `requires_control`, Ctrl without Shift; else
// neither. Then the key must be the binding.
bool matches_switch_set(const KeyEvent& event, std::string_view binding, bool requires_control) noexcept;

}  // namespace vl_engine::router
