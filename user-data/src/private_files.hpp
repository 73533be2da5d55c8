#pragma once
// Files and directories that hold what the user typed: owner-only.
#include <expected>
#include <filesystem>
#include <string_view>

#include "velto/user_data/error.hpp"

namespace vl_user_data::detail {

// Creates the missing directories of `dir` (mode 0700); existing ones are
// kept as they are. An Io error names `dir`.
std::expected<void, UserDataError> create_private_directories(const std::filesystem::path& dir);

// Writes a new file (mode 0600); an existing one is an error. Io errors name
// `path`.
std::expected<void, UserDataError> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vl_user_data::detail
