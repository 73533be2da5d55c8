// Any text given to the velto.toml reader yields either a configuration or
// an error with a position inside the text and a displayable form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto/config/config_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = vl_config::Config::deserialize(text);
  if (read) return 0;
  const auto& error = read.error();
  if (!error.position() || error.position()->start > error.position()->end || error.position()->end > size) {
    std::abort();
  }
  if (!error.document() || error.display().empty()) std::abort();
  return 0;
}
