/*
 * Decides whether a key press fits a key or hotkey written as text. Special keys are turned into
 * their names and compared without regard to ASCII case, while characters are compared as one code
 * point. key_matches joins both ways, and the stricter tests add their own rules for Ctrl and
 * Shift around it. The hotkey parser also reads combinations joined by plus signs and wants
 * exactly the modifiers they name. The functions depend on their arguments alone and keep no
 * state.
 */
#include <array>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/router/key_event.hpp"

namespace vl_engine::router {

namespace {

// The order must follow the special key values, since names are found by the distance from
// kFirstSpecialKey.
constexpr std::array<std::string_view, 17> kSpecialNames = {
    "Space", "Enter",    "Backspace", "Del",  "Esc",   "Tab",    "PageUp", "PageDown", "Home",
    "End",   "Left",     "Right",     "LShift", "RShift", "LCtrl", "RCtrl", "CapsLock",
};

constexpr char32_t ascii_lower(char32_t c) noexcept { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The only character of a one-character text.
std::optional<char32_t> single_character(std::string_view text) noexcept {
  std::size_t pos = 0;
  auto c = vl_base::next_scalar(text, pos);
  if (!c || pos != text.size()) return std::nullopt;
  return c;
}

bool character_matches(Key key, std::string_view text) noexcept {
  auto c = single_character(text);
  return c && ascii_lower(*c) == ascii_lower(key);
}

bool special_matches(const KeyEvent& event, std::string_view text) noexcept {
  return equals_ignoring_ascii_case(special_key_name(event.key, event.shift), text);
}

// The character a US layout gives for a key with Shift held.
std::optional<char32_t> us_shifted(char32_t c) noexcept {
  // The two strings are paired by position and must keep equal length: "1" gives "!" and ";" gives
  // ":".
  constexpr std::string_view kPlain = "',-.0123456789;=[\\]`/";
  constexpr std::string_view kShifted = "\"<_>)!@#$%^&*(:+{|}~?";
  if (c >= 0x80) return std::nullopt;
  const auto at = kPlain.find(static_cast<char>(c));
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<char32_t>(kShifted[at]);
}

}  // namespace

std::optional<Key> special_key_from_kind(std::uint32_t kind) noexcept {
  // kind counts from 1: 1 is Space, 17 is CapsLock, and 0 or 18 gives no key.
  if (kind < 1 || kind > kSpecialNames.size()) return std::nullopt;
  return kFirstSpecialKey + (kind - 1);
}

std::string_view special_key_name(Key key, bool shift) noexcept {
  if (!is_special(key) || key > kLastSpecialKey) return {};
  // Shift+Tab is the one name that includes a modifier, so a binding for plain Tab does not match
  // while Shift is held.
  if (is(key, SpecialKey::Tab) && shift) return "Shift+Tab";
  return kSpecialNames[key - kFirstSpecialKey];
}

bool key_matches(const KeyEvent& event, std::string_view text) noexcept {
  if (equals_ignoring_ascii_case(text, "disable")) return false;
  if (is_character(event.key)) return character_matches(event.key, text);
  return special_matches(event, text);
}

bool configured_hotkey_matches_with_alt(const KeyEvent& event, bool alt, std::string_view text) noexcept {
  text = vl_base::trim_white_space(text);
  if (text.empty() || equals_ignoring_ascii_case(text, "disable")) return false;
  bool need_alt = false;
  bool need_ctrl = false;
  bool need_shift = false;
  std::string_view key_piece;
  while (true) {
    const auto plus = text.find('+');
    const std::string_view piece = vl_base::trim_white_space(text.substr(0, plus));
    // Empty pieces are skipped and the last piece that is not a modifier becomes the key. "Ctrl++"
    // therefore has no key and matches nothing.
    if (piece.empty()) {
    } else if (equals_ignoring_ascii_case(piece, "alt")) {
      need_alt = true;
    } else if (equals_ignoring_ascii_case(piece, "ctrl") || equals_ignoring_ascii_case(piece, "control")) {
      need_ctrl = true;
    } else if (equals_ignoring_ascii_case(piece, "shift")) {
      need_shift = true;
    } else {
      key_piece = piece;
    }
    if (plus == std::string_view::npos) break;
    text.remove_prefix(plus + 1);
  }
  if (need_alt != alt || need_ctrl != event.ctrl || need_shift != event.shift || key_piece.empty()) return false;
  if (key_matches(event, key_piece)) return true;
  // With Shift held the event may carry the shifted character. "Ctrl+Shift+;" thus also fits an
  // event with ":"; the modifiers were already compared above.
  if (!is_character(event.key)) return false;
  const auto piece_char = single_character(key_piece);
  if (!piece_char) return false;
  const auto shifted = us_shifted(*piece_char);
  return shifted && *shifted == event.key;
}

// For single-key bindings. Ctrl always refuses, but Shift refuses only characters, so that
// Shift+Tab and the Shift keys themselves can still match.
bool matches(const KeyEvent& event, std::string_view binding, std::span<const std::string> aliases) noexcept {
  if (event.ctrl) return false;
  if (is_character(event.key)) {
    if (event.shift) return false;
    if (character_matches(event.key, binding)) return true;
    for (const auto& alias : aliases) {
      if (character_matches(event.key, alias)) return true;
    }
    return false;
  }
  if (special_matches(event, binding)) return true;
  for (const auto& alias : aliases) {
    if (special_matches(event, alias)) return true;
  }
  return false;
}

bool matches_cn_en(const KeyEvent& event, std::string_view binding) noexcept {
  const Key key = event.key;
  const bool lctrl = is(key, SpecialKey::LCtrl);
  const bool rctrl = is(key, SpecialKey::RCtrl);
  const bool shift_key = is(key, SpecialKey::LShift) || is(key, SpecialKey::RShift);
  if (equals_ignoring_ascii_case(binding, "ctrl")) return lctrl || rctrl;
  if (equals_ignoring_ascii_case(binding, "lctrl")) return lctrl;
  if (equals_ignoring_ascii_case(binding, "rctrl")) return rctrl;
  if (equals_ignoring_ascii_case(binding, "shift")) return shift_key;
  // Lets a binding such as "LShift" match even when the event reports Shift as held, which the
  // exact modifier comparison below would refuse.
  if (shift_key && matches(event, binding)) return true;
  return configured_hotkey_matches_with_alt(event, false, binding);
}

bool matches_switch_set(const KeyEvent& event, std::string_view binding, bool requires_control) noexcept {
  // Ctrl must be held exactly when it is required, and Shift must not be held in either case.
  if (requires_control ? (!event.ctrl || event.shift) : (event.ctrl || event.shift)) return false;
  return key_matches(event, binding);
}

}  // namespace vl_engine::router
