#pragma once
// The user's own double-pinyin layout, kept as the schema file
// tables/morla-double-custom.schema.yaml in a small subset of the Rime
// schema form (so the file can be imported there too). Two kinds:
// - plain: xform rules under preedit_format that rewrite typed keys into
//   pinyin;
// - toned ("velto_tone_keys: true"): spelling rules under speller/algebra
//   that turn every toned syllable into its two keys (toned_custom.hpp).
// A schema is a plain value: read, checked, written and previewed here; the
// file is its only lasting form.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velto/pinyin_learning/error.hpp"

namespace vl_pinyin_learning {

inline constexpr std::size_t kMaxSchemaNameCharacters = 40;
inline constexpr std::size_t kMaxXformRules = 128;
inline constexpr std::size_t kMaxXformRuleCharacters = 256;

struct CustomDoublePinyinSchema {
  // 1-64 ASCII letters, digits, "-" and "_".
  std::string schema_id;
  // As read; trimmed when checked and written.
  std::string name;
  // xform rules (plain) or spelling rules (toned), in file order.
  std::vector<std::string> rules;
  bool toned = false;

  // Reads schema_id (default "custom"), name (default "自定义双拼"), the
  // kind and the rules of the kind, ignoring everything else, then checks
  // the result.
  static std::expected<CustomDoublePinyinSchema, PinyinSchemeError> parse(std::string_view text);
  // The first fault of the id, the name or the rules; a layout whose
  // decoder cannot be built is at fault too.
  std::expected<void, PinyinSchemeError> validate() const;
  // The file text: our header comments, then the schema in a fixed layout.
  std::string to_rime_schema() const;
  // The designer's preview: a plain layout gives the canonical full-pinyin
  // code of the keys, a toned one toned_custom::describe of them.
  std::expected<std::string, PinyinSchemeError> decode(std::string_view keys) const;

  // The built-in starting points, under the given name: the natural layout
  // (plain) and the natural-long layout (toned).
  static CustomDoublePinyinSchema natural_default(std::string_view name);
  static CustomDoublePinyinSchema toned_default(std::string_view name);

  bool operator==(const CustomDoublePinyinSchema&) const = default;
};

}  // namespace vl_pinyin_learning
