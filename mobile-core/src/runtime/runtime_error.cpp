#include "runtime/runtime_error.hpp"

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"

namespace vl_mobile::runtime {

using vl_base::fill;

std::string display_path(const std::filesystem::path& path) { return vl_base::lossy_utf8(path.native()); }

RuntimeError RuntimeError::invalid_table_name(std::string_view name) {
  return {RuntimeErrorKind::InvalidTableName, fill("码表名不合法：{}", name)};
}

RuntimeError RuntimeError::config_read(const std::filesystem::path& path, std::string_view io_error) {
  return {RuntimeErrorKind::ConfigRead, fill("读取配置失败 {}：{}", display_path(path), io_error)};
}

RuntimeError RuntimeError::invalid_config(std::string_view config_error) {
  return {RuntimeErrorKind::InvalidConfig, fill("配置无效：{}", config_error)};
}

RuntimeError RuntimeError::table_read(const std::filesystem::path& path, std::string_view io_error) {
  return {RuntimeErrorKind::TableRead, fill("读取码表失败 {}：{}", display_path(path), io_error)};
}

RuntimeError RuntimeError::table_format(const std::filesystem::path& path, std::string_view message) {
  return {RuntimeErrorKind::TableFormat, fill("码表格式无效 {}：{}", display_path(path), message)};
}

RuntimeError RuntimeError::index_mapping(const std::filesystem::path& path, std::string_view index_error) {
  return {RuntimeErrorKind::IndexMapping, fill("索引映射失败 {}：{}", display_path(path), index_error)};
}

RuntimeError RuntimeError::deployed_index_missing(const std::filesystem::path& table) {
  return {RuntimeErrorKind::DeployedIndexMissing,
          fill("移动端拼音必须使用已部署 VLX，未找到或无法打开 {} 的索引侧车", display_path(table))};
}

RuntimeError RuntimeError::user_data_unavailable(std::string_view message) {
  return {RuntimeErrorKind::UserDataUnavailable, fill("用户词库不可用：{}", message)};
}

RuntimeError RuntimeError::session_build(std::string_view message) {
  return {RuntimeErrorKind::SessionBuild, fill("输入会话构建失败：{}", message)};
}

}  // namespace vl_mobile::runtime
