#pragma once
// Turning the text of a velto.toml into a Config: `Config::from_toml` reads,
// normalises and validates; `Config::from_toml_lenient` also drops, one at a
// time, the keys and enumeration names this version does not know. Neither
// touches the file system.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/config/config_error.hpp"
#include "velto/config/records.hpp"
#include "velto/config/toml_tree.hpp"

namespace vl_config {

// One setting a lenient load removed: its key parts from the outermost table
// inward (unquoted) and the removed value (a whole table for an unknown
// section).
struct SkippedSetting {
  std::vector<std::string> path;
  TomlNode value;

  // The parts joined with "."; no quoting is added back.
  std::string dotted() const;
  friend bool operator==(const SkippedSetting&, const SkippedSetting&) = default;
};

struct LenientConfig {
  Config config;
  std::vector<SkippedSetting> skipped;  // in the order of removal
};

// A damaged file can name many unknown settings; each costs a full reload.
inline constexpr std::size_t kMaxLenientRemovals = 64;
inline constexpr std::string_view kTooManyUnknownSettings = "配置里不认识的项太多，文件可能已损坏";

namespace lenient {

// The key parts of the setting written on the line that holds `offset`, in a
// text laid out as table headers and `key = value` lines; none for an
// array-of-tables line or a line that names no key.
std::optional<std::vector<std::string>> key_path_at(std::string_view text, std::size_t offset);

// The parts of a dotted TOML key or table-header text: quoted stretches kept
// as written (no escape decoding), blanks outside quotes skipped.
std::optional<std::vector<std::string>> split_dotted(std::string_view text);

}  // namespace lenient
}  // namespace vl_config
