#pragma once
// The session runtime's error: which step failed and the Chinese text the
// C interface hands to the caller as the last-error text.
#include <filesystem>
#include <string>
#include <string_view>

namespace vl_mobile::runtime {

enum class RuntimeErrorKind {
  InvalidTableName,
  ConfigRead,
  InvalidConfig,
  TableRead,
  TableFormat,
  IndexMapping,
  DeployedIndexMissing,
  UserDataUnavailable,
  SessionBuild,
};

struct RuntimeError {
  RuntimeErrorKind kind;
  std::string text;

  const std::string& message() const noexcept { return text; }

  static RuntimeError invalid_table_name(std::string_view name);
  static RuntimeError config_read(const std::filesystem::path& path, std::string_view io_error);
  static RuntimeError invalid_config(std::string_view config_error);
  static RuntimeError table_read(const std::filesystem::path& path, std::string_view io_error);
  static RuntimeError table_format(const std::filesystem::path& path, std::string_view message);
  static RuntimeError index_mapping(const std::filesystem::path& path, std::string_view index_error);
  static RuntimeError deployed_index_missing(const std::filesystem::path& table);
  static RuntimeError user_data_unavailable(std::string_view message);
  static RuntimeError session_build(std::string_view message);

  bool operator==(const RuntimeError&) const = default;
};

// A path as messages show it: its bytes, each malformed byte as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace vl_mobile::runtime
