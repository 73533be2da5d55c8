// Codes record reader: any bytes give a record or none, never a crash or a
// read outside them; a record read writes back as the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto/engine/shape/shape_mixed_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace cache = vl_engine::shape_mixed::cache;
  const auto record = cache::read_codes_record({data, size});
  if (!record) return 0;
  const std::string again = cache::codes_record_bytes(*record);
  if (again != std::string_view(reinterpret_cast<const char*>(data), size)) std::abort();
  return 0;
}
