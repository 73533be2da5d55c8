// Advanced-model catalog reader: any text must be accepted or refused with
// a message, and an accepted catalog must hold only releases that pass
// their own check.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velto/engine/advanced_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vl_engine::advanced_model::AdvancedModelCatalog;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto catalog = AdvancedModelCatalog::from_toml(text);
  if (!catalog) {
    if (catalog.error().message.empty()) std::abort();
    return 0;
  }
  if (catalog->schema_version != 1 || catalog->models.empty()) std::abort();
  for (const auto& release : catalog->models) {
    if (!release.validate()) std::abort();
    const std::string url = release.grammar.url();
    if (url.find("/downloads/velto-models/v1/") == std::string::npos) std::abort();
  }
  return 0;
}
