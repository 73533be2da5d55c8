#pragma once
// The one error of the configuration model. Its display text is what users
// see: the session runtime and the configuration calls pass it on unchanged.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "velto/config/toml_read_error.hpp"

namespace vl_config {

class ConfigError {
 public:
  // Refused and Failed come from the calls on a profile's file: a request
  // that cannot be met (an unknown key, a value of the wrong type, a text that
  // fails the checks), and a file or conversion that failed. Their texts are
  // whole messages, shown as they are.
  enum class Kind : std::uint8_t { TomlRead, TomlWrite, LegacyIni, Invalid, Refused, Failed };

  static ConfigError toml_read(TomlReadError error) { return ConfigError(std::move(error)); }
  static ConfigError toml_write(std::string text) { return ConfigError(Kind::TomlWrite, std::move(text)); }
  static ConfigError legacy_ini(std::string text) { return ConfigError(Kind::LegacyIni, std::move(text)); }
  // The message of a failed validation rule, or of the lenient loader's limit.
  static ConfigError invalid(std::string text) { return ConfigError(Kind::Invalid, std::move(text)); }
  static ConfigError refused(std::string text) { return ConfigError(Kind::Refused, std::move(text)); }
  static ConfigError failed(std::string text) { return ConfigError(Kind::Failed, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  // The reader's error of a TomlRead, else null.
  const TomlReadError* read_error() const noexcept { return std::get_if<TomlReadError>(&payload_); }
  // The payload text of the other forms; for TomlRead the reader's message.
  const std::string& text() const noexcept;

  // "cannot parse velto TOML: …", "cannot write velto TOML: …",
  // "cannot decode legacy INI: …" or "invalid velto configuration: …"; the
  // text itself for Refused and Failed.
  std::string message() const;

 private:
  explicit ConfigError(TomlReadError error) : kind_(Kind::TomlRead), payload_(std::move(error)) {}
  ConfigError(Kind kind, std::string text) : kind_(kind), payload_(std::move(text)) {}

  Kind kind_;
  std::variant<TomlReadError, std::string> payload_;
};

}  // namespace vl_config
