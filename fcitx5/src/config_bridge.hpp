#pragma once
// The reading side of the number options of the configuration bridge,
// shared with its tests.
#include <optional>
#include <string>

namespace velto {

// The leading decimal integer of a key's text: leading white space and a
// sign allowed, anything after the digits ignored. Nothing when there are
// no digits or the number does not fit a signed 32-bit integer.
std::optional<int> numberFromText(const std::string& text);

}  // namespace velto
