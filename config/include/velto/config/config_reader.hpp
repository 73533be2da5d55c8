#pragma once
// Reading the whole text of a velto.toml into the configuration record.
#include <string_view>

#include "velto/config/read_rules.hpp"
#include "velto/config/records.hpp"

namespace vl_config {

// Config::deserialize (declared with the record) is defined with the
// readers: it parses the text and reads the root record entry by entry in
// the order of the text, each section by its own reader over that section's
// defaults. The first failure ends reading; the error then carries a
// position, its key path and the whole text. Include this header to call it.

}  // namespace vl_config
