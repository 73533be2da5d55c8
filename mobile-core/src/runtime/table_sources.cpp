// Until the table-formats module reads these forms, both are refused with a
// message the user can act on; the loader reports it as a table-format
// failure naming the file.
#include "runtime/table_sources.hpp"

namespace vl_mobile::runtime {

std::expected<ContainerIndex, std::string> index_from_ling_z(std::span<const std::uint8_t>) {
  return std::unexpected(std::string("这个版本还不能打开 Duze Z 码表容器"));
}

std::expected<vl_engine::index::Index, std::string> index_from_source_table(std::span<const std::uint8_t>) {
  return std::unexpected(std::string("这个版本还不能直接读取源码表，请使用已部署的 VLX 索引"));
}

}  // namespace vl_mobile::runtime
