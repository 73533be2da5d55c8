// Source tables are read by the table-formats module and built as owned
// indexes. Until the Duze Z index exists, containers are refused with a
// message the user can act on; the loader reports it as a table-format
// failure naming the file.
#include "runtime/table_sources.hpp"

#include "velto/table/ling_z.hpp"

namespace vl_mobile::runtime {

std::expected<ContainerIndex, std::string> index_from_ling_z(std::span<const std::uint8_t>) {
  return std::unexpected(std::string("这个版本还不能打开 Duze Z 码表容器"));
}

std::expected<vl_engine::index::Index, std::string> index_from_source_table(std::span<const std::uint8_t> bytes) {
  auto table = vl_table::ling_z::parse_native_runtime(bytes);
  if (!table) return std::unexpected(std::move(table.error()));
  return vl_engine::index::Index::build(std::move(*table));
}

}  // namespace vl_mobile::runtime
