// System dictionary page JSON: any text is read or refused with a message;
// an accepted page written again reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto/engine/index/system_dictionary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vl_engine::index::SystemDictionaryPage;
  auto page = SystemDictionaryPage::from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!page) {
    if (page.error().empty()) std::abort();
    return 0;
  }
  auto again = SystemDictionaryPage::from_json(page->serialize());
  if (!again || *again != *page) std::abort();
  return 0;
}
