#pragma once
// What the session runtime takes from the configuration exports.
#include <expected>
#include <filesystem>
#include <string>

#include "velto/config/records.hpp"

namespace vl_mobile::abi {

// A profile's velto.toml read leniently (vl_config::read_profile_config):
// a missing file gives the defaults, skipped settings are named on one
// "[velto] " line. The error is the user-facing text of the failure.
std::expected<vl_config::Config, std::string> read_profile_config(const std::filesystem::path& file);

}  // namespace vl_mobile::abi
