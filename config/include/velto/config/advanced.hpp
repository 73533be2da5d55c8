#pragma once
// The advanced settings text: a small TOML document stored under
// `advanced.text` of velto.toml with lead-key commit, phrase-coding rules
// and quick date/time formats. Read strictly for the editor (every fault a
// Chinese message naming the line) and leniently at run time (each faulty
// part falls back to its defaults).
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/config/quick_datetime.hpp"
#include "velto/config/record_reader.hpp"
#include "velto/config/records.hpp"

namespace vl_config {

// A table whose keys and values the reading does not check: every entry as
// read, ordered by key bytes.
using FreeTable = std::map<std::string, TomlValue>;

template <>
struct ValueReader<TomlValue> {
  static ReadResult<TomlValue> read(const TomlValue& value) { return value; }
};

// [shape] of the advanced settings text.
struct ShapeSection {
  using Self = ShapeSection;
  static constexpr std::string_view record_name = "ShapeSection";

  LeadKeyCommit lead_key_commit;
  std::optional<FreeTable> phrase_rules;

  static ShapeSection defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(lead_key_commit), VL_CONFIG_FIELD(phrase_rules)};
  }
};

// The root of the advanced settings text.
struct AdvancedFile {
  using Self = AdvancedFile;
  static constexpr std::string_view record_name = "AdvancedFile";

  ShapeSection shape;
  std::optional<FreeTable> quick_datetime;

  static AdvancedFile defaults() { return {}; }
  static constexpr auto fields() { return std::tuple{VL_CONFIG_FIELD(shape), VL_CONFIG_FIELD(quick_datetime)}; }
};

// The runtime form of the advanced settings text.
struct AdvancedSettings {
  LeadKeyCommit lead_key_commit;
  // "length=formula" declarations in key byte order; absent unless the
  // rules are switched on and at least one is given.
  std::optional<std::vector<std::string>> phrase_rules;
  QuickDateTime quick_datetime;

  friend bool operator==(const AdvancedSettings&, const AdvancedSettings&) = default;
};

namespace advanced {

inline constexpr std::size_t kMaxTextBytes = 65536;

// Parses the text as TOML and reads its root as AdvancedFile. A reading
// error of the records carries the text; a syntax error the parser's
// message and position.
ReadResult<AdvancedFile> read_advanced_file(std::string_view text);

// The strict path: the settings, or one Chinese message.
std::expected<AdvancedSettings, std::string> parse_advanced(std::string_view text);

// The lenient path over a bare text.
AdvancedSettings lenient_settings(std::string_view text);

// The status line of the editor for a text that passes the strict path, or
// the strict path's message.
std::expected<std::string, std::string> advanced_status(std::string_view text);

// The template for a blank text; else the text followed by the template's
// sections that it lacks.
std::string advanced_editor_text(std::string_view text);

// The commented template (2500 bytes, 47 lines), which reads as the defaults.
std::string_view advanced_template() noexcept;

// 1-based line of `key` of the table named by its dotted header text.
std::optional<std::size_t> line_of_key(std::string_view text, std::string_view table, std::string_view key);

// The normal form of a word-length key ("02+" -> "2+"), or none.
std::optional<std::string> rule_length(std::string_view key);

// Nothing for a well-formed phrase-coding formula, else its message.
std::optional<std::string> check_formula(std::string_view formula);

// Nothing for valid lead keys, else the message.
std::optional<std::string> check_lead_keys(std::string_view keys);

// The Chinese message for a reading error of the text (the text after its
// byte-order marks), with its line prefix.
std::string reading_error_message(const TomlReadError& error, std::string_view text);

}  // namespace advanced
}  // namespace vl_config
