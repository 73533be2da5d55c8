// Source tables are read by the table-formats module: containers become a
// Duze Z index over their base rows, plain tables owned indexes. The loader
// reports either reader's message as a table-format failure naming the file.
#include "runtime/table_sources.hpp"

#include "velto/table/ling_z.hpp"

namespace vl_mobile::runtime {

std::expected<ContainerIndex, std::string> index_from_ling_z(std::span<const std::uint8_t> bytes) {
  auto table = vl_table::LingZTable::parse(bytes);
  if (!table) return std::unexpected(std::move(table.error()));
  std::string fingerprint = table->compatibility_fingerprint();
  auto index = vl_engine::index::Index::from_ling_z_table(std::move(*table));
  if (!index) return std::unexpected(std::move(index.error()));
  return ContainerIndex{std::move(*index), std::move(fingerprint)};
}

std::expected<vl_engine::index::Index, std::string> index_from_source_table(std::span<const std::uint8_t> bytes) {
  auto table = vl_table::ling_z::parse_native_runtime(bytes);
  if (!table) return std::unexpected(std::move(table.error()));
  return vl_engine::index::Index::build(std::move(*table));
}

}  // namespace vl_mobile::runtime
