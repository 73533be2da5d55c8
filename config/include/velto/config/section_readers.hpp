#pragma once
// The readers of velto.toml values whose forms depart from the type-driven
// reading of record_reader.hpp, and the hooks that put them in place:
// - the auto-select value (a boolean, or the four-key table or array);
// - the learning mode (boolean, 0 to 2, or a name in any ASCII case);
// - the punctuation map, merged over the built-in map.
// Everything else in the sections is read by the shared rules.
#include <optional>
#include <string_view>

#include "velto/config/record_reader.hpp"
#include "velto/config/records.hpp"

namespace vl_config {

// The one message of the auto-select and learning-mode readers for a value
// that fits none of their forms.
inline constexpr std::string_view kNoWireFormMessage =
    "data did not match any variant of untagged enum Wire";

// `candidates.auto_select`: a boolean switches it on or off over the
// defaults; a table or an array of at most four elements gives the fields.
// Every failure is the one message above, without position or key.
ReadResult<AutoSelectConfig> read_auto_select(const TomlValue& value);

// `phrases.auto_learn` and `pinyin.auto_learn`. Errors carry no position.
ReadResult<AutoPhraseMode> read_auto_phrase_mode(const TomlValue& value);

// `symbols.mapping`: a table of texts whose pairs replace or extend the
// 30 built-in pairs; the built-in pairs cannot be removed.
ReadResult<TextMap> deserialize_symbol_mapping(const TomlValue& value);

template <>
struct ValueReader<AutoSelectConfig> {
  static ReadResult<AutoSelectConfig> read(const TomlValue& value) { return read_auto_select(value); }
};

template <>
struct ValueReader<AutoPhraseMode> {
  static ReadResult<AutoPhraseMode> read(const TomlValue& value) { return read_auto_phrase_mode(value); }
};

template <>
struct RecordReading<SymbolConfig> {
  static std::optional<ReadResult<void>> read_key(std::string_view key, const TomlValue& value,
                                                  SymbolConfig& record) {
    if (key != "mapping") return std::nullopt;
    auto mapping = deserialize_symbol_mapping(value);
    if (!mapping) return ReadResult<void>(std::unexpected(std::move(mapping.error())));
    record.mapping = std::move(*mapping);
    return ReadResult<void>();
  }
};

}  // namespace vl_config
