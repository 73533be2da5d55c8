/*
 * Builds errors by pairing a fixed kind with a Chinese sentence whose {} slots take the caller's
 * details. The named constructors go through text_of, which fills and then escapes, and those
 * given a path first turn it into text with display_path. They only describe a failure; the file
 * system is not touched.
 */
#include "runtime/runtime_error.hpp"

#include "velto/base/quoted.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"

namespace vl_mobile::runtime {

namespace {

// The texts carry outside text (names, paths, parsers' messages quoting a
// table): a caller shows them, so none carries a control byte.
template <typename... Args>
std::string text_of(std::string_view pattern, const Args&... args) {
  // Escaping comes after filling so that it reaches the arguments too: a line break inside a file
  // name is escaped along with the rest.
  return vl_base::escape_controls(vl_base::fill(pattern, args...));
}

}  // namespace

// Control bytes that are valid UTF-8 stay in the result; text_of escapes them later. Different
// malformed names can come out alike, so the result is for display, not for reopening the file.
std::string display_path(const std::filesystem::path& path) { return vl_base::lossy_utf8(path.native()); }

RuntimeError RuntimeError::invalid_table_name(std::string_view name) {
  return {RuntimeErrorKind::InvalidTableName, text_of("码表名不合法：{}", name)};
}

RuntimeError RuntimeError::config_read(const std::filesystem::path& path, std::string_view io_error) {
  return {RuntimeErrorKind::ConfigRead, text_of("读取配置失败 {}：{}", display_path(path), io_error)};
}

RuntimeError RuntimeError::invalid_config(std::string_view config_error) {
  return {RuntimeErrorKind::InvalidConfig, text_of("配置无效：{}", config_error)};
}

RuntimeError RuntimeError::table_read(const std::filesystem::path& path, std::string_view io_error) {
  return {RuntimeErrorKind::TableRead, text_of("读取码表失败 {}：{}", display_path(path), io_error)};
}

RuntimeError RuntimeError::table_format(const std::filesystem::path& path, std::string_view message) {
  return {RuntimeErrorKind::TableFormat, text_of("码表格式无效 {}：{}", display_path(path), message)};
}

RuntimeError RuntimeError::index_mapping(const std::filesystem::path& path, std::string_view index_error) {
  return {RuntimeErrorKind::IndexMapping, text_of("索引映射失败 {}：{}", display_path(path), index_error)};
}

// Takes the table's path, not the sidecar's.
RuntimeError RuntimeError::deployed_index_missing(const std::filesystem::path& table) {
  return {RuntimeErrorKind::DeployedIndexMissing,
          text_of("移动端拼音必须使用已部署 VLX，未找到或无法打开 {} 的索引侧车", display_path(table))};
}

RuntimeError RuntimeError::user_data_unavailable(std::string_view message) {
  return {RuntimeErrorKind::UserDataUnavailable, text_of("用户词库不可用：{}", message)};
}

RuntimeError RuntimeError::session_build(std::string_view message) {
  return {RuntimeErrorKind::SessionBuild, text_of("输入会话构建失败：{}", message)};
}

}  // namespace vl_mobile::runtime
