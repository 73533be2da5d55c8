#pragma once
// Validation of a loaded configuration: the record rules that the reader
// cannot express by type (ranges, key texts, colours, paths, lists), and the
// smaller checks other parts run on their own. `Config::validate`,
// `PinyinAuxiliaryConfig::validate` and `QuickSymbolsConfig::validate` are
// declared with their records and defined beside these.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "velto/config/config_error.hpp"
#include "velto/config/records.hpp"

namespace vl_config {

// The hotkey of `shortcuts.reverse_lookup_key`: Alt and/or Ctrl (optionally
// Shift) with one ASCII letter, e.g. "Alt+Z" or "ctrl + shift + q".
struct DesktopHotkey {
  char key = 0;  // 'a' to 'z'
  bool ctrl = false;
  bool shift = false;
  bool alt = false;

  static std::optional<DesktopHotkey> parse(std::string_view text);
  friend bool operator==(const DesktopHotkey&, const DesktopHotkey&) = default;
};

// Checks one candidate-window style; messages name `path` (the dotted key
// under which the style is stored) first.
std::expected<void, ConfigError> validate_candidate_style(const CandidateStyleConfig& style,
                                                          std::string_view path);

// "#RRGGBB" (the "#" optional, blanks around allowed) as 0xRRGGBB.
std::optional<std::uint32_t> parse_hex_rgb(std::string_view text) noexcept;

}  // namespace vl_config
