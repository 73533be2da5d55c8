#pragma once
// Reading a profile's velto.toml for a session: leniently, so that a file
// written by a newer version still opens, with the skipped settings named
// on one "[velto] " line.
#include <expected>
#include <filesystem>

#include "runtime/runtime_error.hpp"
#include "velto/config/records.hpp"

namespace vl_mobile::runtime {

// A missing file gives the defaults and prints nothing; any other read
// failure (text that is not UTF-8 included) is ConfigRead, a text the
// lenient reader refuses is InvalidConfig.
std::expected<vl_config::Config, RuntimeError> load_config(const std::filesystem::path& path);

}  // namespace vl_mobile::runtime
