#pragma once
// Texts quoted inside messages, so that what cannot be seen still shows:
// the configuration's value descriptions and the table importers' codes;
// and outside texts carried by error texts, kept free of control bytes.
#include <string>
#include <string_view>

namespace vl_base {

// The text in double quotes. A double quote or backslash gets a backslash
// in front; tab, line feed, carriage return and NUL are written \t, \n, \r
// and \0; any other scalar that does not print (is_hidden_scalar) is written
// \u{hex} in lower case. A byte that is not UTF-8 is written \u{hex} of its
// value.
std::string quoted(std::string_view text);

// The text as it is, but for each control character (C0, DEL and C1) other
// than tab and line feed, which lay out multi-line messages, written \u{hex}
// in lower case, and each byte that is not UTF-8, written \u{hex} of its
// value: no NUL, escape, carriage return or other control byte is left.
std::string escape_controls(std::string_view text);

// The same for a text shown as one line (a diagnostic, a tool's complaint):
// line feed, carriage return and tab become spaces first, so that the text
// carries no control byte at all.
std::string escape_controls_in_line(std::string_view text);

}  // namespace vl_base
