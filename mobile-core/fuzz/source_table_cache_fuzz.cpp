// Source-table cache reader: any bytes give a cache or a refusal, never a
// crash or a read outside them; a cache read writes back as the very same
// bytes, and every one of its rows reads (a file whose rows, alphabet or
// phrase rule no table gives is refused when it is read).
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "runtime/source_table_cache.hpp"
#include "velto/base/io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace rt = vl_mobile::runtime;
  // The reader wants the 8-byte alignment of a file read into memory.
  auto held = vl_base::MappedFile::copy_of(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!held) return 0;
  const rt::SourceIdentity identity{1, 2, 3, 4, 5, 6, 7};
  const auto cache = rt::read_source_table_cache(std::move(*held), identity);
  if (!cache) return 0;
  for (std::size_t r = 0; r < cache->index->row_count(); ++r) {
    try {
      (void)cache->index->entry(r);
    } catch (const vl_engine::index::InvariantFailure&) {
      std::abort();
    }
  }
  const auto again = cache->bytes();
  if (!again || *again != std::string_view(reinterpret_cast<const char*>(data), size)) std::abort();
  return 0;
}
