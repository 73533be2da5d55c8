// Fuzz entry for Duze Z containers: the container parse, the runtime-table
// parse, and the guarantees the lexicon index relies on for what passes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "velto/table/ling_z.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)vl_table::ling_z::parse_native_runtime(bytes);
  auto parsed = vl_table::LingZTable::parse(bytes);
  if (!parsed) return 0;
  std::uint64_t cursor = 0;
  for (const auto& bucket : parsed->buckets) {
    if (bucket.start != cursor || bucket.count == 0) __builtin_trap();
    cursor += bucket.count;
  }
  if (cursor != parsed->row_ids.size()) __builtin_trap();
  for (std::uint32_t row : parsed->row_ids) {
    if (row >= parsed->table.entries.size()) __builtin_trap();
  }
  (void)parsed->compatibility_fingerprint();
  return 0;
}
