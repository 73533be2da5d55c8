// libFuzzer entry point: the system dictionary window's reader of the
// core's page text. Whatever it accepts must stay within one page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto/settings/system_dictionary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto page = velto::parseSystemPage(std::string_view(reinterpret_cast<const char*>(data), size));
  if (page && page->rows.size() > velto::kSystemPageRows) std::abort();
  return 0;
}
