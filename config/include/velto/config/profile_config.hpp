#pragma once
// A profile's velto.toml on disk: read leniently for a session or a lookup,
// and single settings read and written by dotted key for front ends that
// never parse the file. Errors are Refused (the request cannot be met) or
// Failed (a file or a conversion failed), with whole user-facing texts.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velto/config/config_error.hpp"
#include "velto/config/records.hpp"

namespace vl_config {

inline constexpr std::string_view kProfileConfigFileName = "velto.toml";

// The configuration in `file`, loaded leniently: a missing file gives the
// defaults; skipped settings are named on one diagnostic line.
std::expected<Config, ConfigError> read_profile_config(const std::filesystem::path& file);

// The text of the single value a dotted key names in the configuration of
// `file`, or of the computed keys "advanced.template", "advanced.editor_text"
// and "quick_symbols.conflicts".
std::expected<std::string, ConfigError> get_profile_setting(const std::filesystem::path& file, std::string_view key);

// As get_profile_setting, but only for a key that `file` itself holds: a
// missing file or a key left to its default is refused ("没有存这个配置项").
// Front ends tell "never chosen" from "chosen as the default" with it.
std::expected<std::string, ConfigError> stored_profile_setting(const std::filesystem::path& file,
                                                               std::string_view key);

// The text of the default value a dotted key names.
std::expected<std::string, ConfigError> default_setting(std::string_view key);

// Writes one setting into `file`: the value text is converted to the type of
// the key's default, put into the file's own tree (unknown settings stay,
// comments do not), and the new text must load as a configuration. Every
// check runs before anything is created; the write holds the lock file
// "<file>.lock" from its read to its rename, so setters in other processes
// lose no update. A write-protected file is refused, not replaced.
std::expected<void, ConfigError> set_profile_setting(const std::filesystem::path& file, std::string_view key,
                                                     std::string_view value);

}  // namespace vl_config
