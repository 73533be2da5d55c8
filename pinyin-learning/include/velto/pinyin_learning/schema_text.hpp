#pragma once
// Readers of double-pinyin schema texts in a restricted Rime schema form:
// single "key: value" lines, the `preedit_format` list and the
// `speller`/`algebra` list. The scanners know no other YAML (no flow lists,
// multi-line scalars, escapes or anchors) and never fail: what they cannot
// read is passed over.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/pinyin_learning/error.hpp"
#include "velto/pinyin_learning/rule_list.hpp"

namespace vl_pinyin_learning {

// The first non-empty value written as "key: value" on one line, anywhere
// in the text, without enclosing quotes. A " #" comment stays in the value.
std::optional<std::string> yaml_scalar(std::string_view text, std::string_view key);

// The "xform/…/…/" items of the first `preedit_format` list, as written.
std::vector<std::string> raw_preedit_rules(std::string_view text);

// The xform and xlit items of the first `preedit_format` list, compiled.
// Items that do not compile (a back-reference, a look-around, a syntax
// error), malformed items and other rule kinds are dropped silently; the
// zero-initial rule `([aoe])\1(\w)` → `$1$2` becomes three rules without the
// back-reference.
RuleList parse_preedit_rules(std::string_view text);

// The items of the `speller` → `algebra` list, of any rule kind, as written.
std::vector<std::string> raw_algebra_rules(std::string_view text);

// 1–64 bytes of ASCII letters, digits, "-" and "_".
std::expected<void, PinyinSchemeError> validate_scheme_id(std::string_view scheme_id);

// Whether a schema text describes a toned layout: `velto_tone_keys: true`
// decides when present; otherwise a text with preedit_format rules is plain
// and one whose algebra rules hold a tone-marked letter is toned.
bool schema_has_tone_keys(std::string_view text);

namespace toned_custom {
// The 28 tone-marked pinyin letters āáǎàōóǒòēéěèīíǐìūúǔùǖǘǚǜńňǹḿ.
bool is_tone_marked(char32_t c) noexcept;
}  // namespace toned_custom

}  // namespace vl_pinyin_learning
