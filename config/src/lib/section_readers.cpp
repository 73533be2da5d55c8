/*
 * Reads settings that may be written in more than one TOML shape. Each reader branches on the kind
 * of the parsed value, accepts the shapes it knows and returns either a complete result or a
 * TomlReadError. Shapes that fit nothing share one general error, while some near misses get a
 * message naming the setting.
 */
#include "velto/config/section_readers.hpp"

#include <limits>

#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"

namespace vl_config {

namespace {

TomlReadError no_wire_form() { return TomlReadError(std::string(kNoWireFormMessage)); }

// One field of the auto-select form, kinds checked strictly: booleans for
// the switches, non-negative integers for the lengths.
bool read_auto_select_field(std::size_t index, const TomlValue& value, AutoSelectConfig& out) {
  // The numbers are field positions: they must match the order of field_keys<AutoSelectConfig>(),
  // which read_auto_select uses both for key lookup and for array elements.
  switch (index) {
    case 0:
    case 3:
      if (value.kind != TomlKind::Boolean) return false;
      (index == 0 ? out.enabled : out.wait_for_longer_code) = value.boolean;
      return true;
    case 1:
    case 2:
      // The sign is checked before the cast, since -1 would become a huge length.
      if (value.kind != TomlKind::Integer || value.integer < 0) return false;
      if (index == 1) {
        out.minimum_code_length = static_cast<std::size_t>(value.integer);
      } else {
        out.maximum_code_length = static_cast<std::size_t>(value.integer);
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

// Accepts a boolean, a table or an array. Every form starts from the defaults, so what is not
// mentioned keeps its default: true sets only enabled, and [true, 2] sets enabled and
// minimum_code_length.
ReadResult<AutoSelectConfig> read_auto_select(const TomlValue& value) {
  AutoSelectConfig out = AutoSelectConfig::defaults();
  static constexpr auto keys = field_keys<AutoSelectConfig>();
  switch (value.kind) {
    case TomlKind::Boolean:
      out.enabled = value.boolean;
      return out;
    case TomlKind::Table:
    case TomlKind::InlineTable:
      for (const auto& entry : value.entries) {
        // keys.size() marks a key that matched no field; it must reach the default case of
        // read_auto_select_field to be refused.
        std::size_t index = keys.size();
        for (std::size_t i = 0; i < keys.size(); ++i) {
          if (keys[i] == entry.key.text) index = i;
        }
        if (!read_auto_select_field(index, entry.value, out)) return std::unexpected(no_wire_form());
      }
      return out;
    case TomlKind::Array:
    case TomlKind::ArrayOfTables:
      // A shorter array is fine, but an element beyond the last field has nowhere to go and fails
      // the whole value.
      if (value.elements.size() > keys.size()) return std::unexpected(no_wire_form());
      for (std::size_t i = 0; i < value.elements.size(); ++i) {
        if (!read_auto_select_field(i, value.elements[i], out)) return std::unexpected(no_wire_form());
      }
      return out;
    default:
      return std::unexpected(no_wire_form());
  }
}

ReadResult<AutoPhraseMode> read_auto_phrase_mode(const TomlValue& value) {
  switch (value.kind) {
    case TomlKind::Boolean:
      return value.boolean ? AutoPhraseMode::session : AutoPhraseMode::disabled;
    case TomlKind::Integer: {
      // Only 3 to 255 get the message with the number; -1 or 256 leaves the switch and gets the
      // general error.
      if (value.integer < 0 || value.integer > std::numeric_limits<std::uint8_t>::max()) break;
      // The cast ties the numbers 0 to 2 to the enumerators' values, so renumbering AutoPhraseMode
      // changes what existing settings mean.
      if (value.integer <= 2) return static_cast<AutoPhraseMode>(value.integer);
      return std::unexpected(TomlReadError(
          vl_base::fill("phrases.auto_learn numeric value must be 0, 1, or 2, got {}", value.integer)));
    }
    case TomlKind::String: {
      // Blanks and ASCII case are forgiven, so " Session " is read as session.
      std::string name(vl_base::trim_white_space(value.text));
      for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (auto mode = enum_from_name<AutoPhraseMode>(name)) return *mode;
      return std::unexpected(TomlReadError(
          "phrases.auto_learn must be disabled, session, save_selected, or paged_selection"));
    }
    default:
      break;
  }
  return std::unexpected(no_wire_form());
}

ReadResult<TextMap> deserialize_symbol_mapping(const TomlValue& value) {
  auto pairs = read_text_table(value);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  TextMap merged = native_symbol_mapping();
  // A configured pair replaces the native one or adds a new key. Leaving a key out keeps its
  // native output, so a native key cannot be removed this way.
  for (auto& [key, output] : *pairs) merged.insert_or_assign(key, std::move(output));
  return merged;
}

}  // namespace vl_config
