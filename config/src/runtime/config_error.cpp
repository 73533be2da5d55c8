/*
 * Builds the readable text of a configuration error. The error kind picks the prefix, and Refused
 * and Failed pass their text through bare. TomlRead uses the read error's display() form, so that
 * kind relies on a read error being present.
 */
#include "velto/config/config_error.hpp"

#include "velto/base/text_format.hpp"

namespace vl_config {

// Without a read error, payload_ must hold the string: std::get would throw otherwise, and
// noexcept turns that into termination.
const std::string& ConfigError::text() const noexcept {
  if (const auto* read = read_error()) return read->message();
  return std::get<std::string>(payload_);
}

std::string ConfigError::message() const {
  switch (kind_) {
    case Kind::TomlRead:
      return vl_base::fill("cannot parse velto TOML: {}", read_error()->display());
    case Kind::TomlWrite:
      return vl_base::fill("cannot write velto TOML: {}", text());
    case Kind::LegacyIni:
      return vl_base::fill("cannot decode legacy INI: {}", text());
    case Kind::Invalid:
      return vl_base::fill("invalid velto configuration: {}", text());
    case Kind::Refused:
    case Kind::Failed:
      return text();
  }
  return vl_base::fill("invalid velto configuration: {}", text());
}

}  // namespace vl_config
