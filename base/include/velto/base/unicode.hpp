#pragma once
// Unicode properties from the Unicode Character Database, generated at build
// time: no ASCII-only shortcuts.
#include <string>
#include <string_view>

namespace vl_base {

// The White_Space property (PropList.txt).
bool is_white_space(char32_t c) noexcept;

// Letters and digits of any script: the Alphabetic property
// (DerivedCoreProperties.txt) or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t c) noexcept;

// Full lower-case mapping of one scalar (UnicodeData.txt plus the
// unconditional rows of SpecialCasing.txt). Appends 1 to 3 scalars as UTF-8.
void append_lower(std::string& out, char32_t c);

// Full lower-casing of a UTF-8 text; malformed bytes are copied unchanged.
std::string to_lower(std::string_view text);

// Scalars that messages show as \u{hex} escapes instead of as themselves:
// combining marks, controls and format characters, line and paragraph
// separators, surrogates, private use and unassigned code points.
bool is_hidden_scalar(char32_t c) noexcept;

// Trims White_Space scalars from both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

// The control characters (general category Cc): C0, DEL and C1.
constexpr bool is_control(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Whether the text holds a control character. Malformed UTF-8 counts as
// one: a text that cannot be read cannot be shown safe.
bool has_control_character(std::string_view text) noexcept;

// The bidirectional embedding, override and isolate controls (U+202A to
// U+202E, U+2066 to U+2069), which make a text display as another.
constexpr bool is_bidi_control(char32_t c) noexcept {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
bool has_bidi_control(std::string_view text) noexcept;

// A name for a table that the core stores and menus may show: at most 80
// scalars, not blank and without a control character once White_Space is
// trimmed (malformed UTF-8 counting as one), and no bidirectional control
// anywhere.
bool is_display_name(std::string_view name) noexcept;

}  // namespace vl_base
