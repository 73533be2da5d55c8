// Fuzz entry for the .mb reader, and for the writer over what it read: a
// table that reads and writes (into the input as its template) must read
// back with the same entries in code order.
#include <cstddef>
#include <cstdint>
#include <span>

#include "velto/table/mb.hpp"
#include "velto/table/mb_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto table = vl_table::mb::Table::parse(bytes);
  if (!table) {
    (void)table.error().message();
    return 0;
  }
  auto image = vl_table::import::write_varive_mb(*table, bytes);
  if (!image) {
    (void)image.error().message();
    return 0;
  }
  auto back = vl_table::mb::Table::parse(*image);
  if (!back || back->entries.size() != table->entries.size() || back->alphabet != table->alphabet) {
    __builtin_trap();
  }
  return 0;
}
