#pragma once
// The configuration exports' own routines that other exports and tests use.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "velto/config/records.hpp"

namespace vl_mobile::abi {

// A profile's velto.toml read leniently: a missing file gives the defaults,
// skipped settings are named on one "[velto] " line. The error is the
// user-facing text of the failure.
std::expected<vl_config::Config, std::string> read_profile_config(const std::filesystem::path& file);

// The text of a single value (string, integer, float, boolean); none for a
// table, an array or a date-time.
std::optional<std::string> scalar_to_string(const vl_config::TomlNode& node);

}  // namespace vl_mobile::abi
