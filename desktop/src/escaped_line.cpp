/*
 * Hands the text to the base library's escaping of control characters.
 */
#include "velto/desktop/escaped_line.hpp"

#include "velto/base/quoted.hpp"

namespace velto {

std::string escapedLine(std::string_view text) { return vl_base::escape_controls_in_line(text); }

}  // namespace velto
