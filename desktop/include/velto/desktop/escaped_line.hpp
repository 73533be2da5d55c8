#pragma once
// Outside texts (a data root, a table's file name) in one line of a log or
// of standard error, written as the core writes its own diagnostics: an
// escape sequence, carriage return or other control byte in a name must
// neither reach the terminal nor split the line.
#include <string>
#include <string_view>

namespace velto {

// Line breaks and tabs as spaces; any other control character (C0, DEL,
// C1) and any byte that is not UTF-8 as \u{hex}.
std::string escapedLine(std::string_view text);

}  // namespace velto
