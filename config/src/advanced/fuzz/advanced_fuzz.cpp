// Any advanced settings text gives settings or one located message on the
// strict path, always settings on the lenient path, and an editor text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto/config/advanced.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = vl_config::advanced::parse_advanced(text);
  if (!strict && strict.error().empty()) std::abort();
  const auto lenient = vl_config::advanced::lenient_settings(text);
  if (lenient.lead_key_commit.keys.empty()) std::abort();  // always checked lead keys
  if (vl_config::advanced::advanced_editor_text(text).size() < size) std::abort();
  return 0;
}
