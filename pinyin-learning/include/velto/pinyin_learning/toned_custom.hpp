#pragma once
// A user's toned double-pinyin layout, written as spelling rules that turn
// every toned syllable (zhōng) into the two keys that type it. expand runs
// the rules over every reading of the tone table in all five tones and
// builds the layout's keymap; describe shows typed keys as toned pinyin for
// the layout designer. Expansions are cached per process (the last four
// rule lists), since one runs every rule some two thousand times.
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/pinyin_learning/error.hpp"
#include "velto/pinyin_learning/rule_list.hpp"
#include "velto/pinyin_learning/tone_table.hpp"
#include "velto/pinyin_learning/toned_expansion.hpp"

namespace vl_pinyin_learning::toned_custom {

// At most kMaxSpellingRules rules (error.hpp) of at most this many
// characters.
inline constexpr std::size_t kMaxSpellingRuleCharacters = 512;
// Rule application on one toned syllable stops once it has more spellings.
inline constexpr std::size_t kMaxSpellings = 64;

enum class RuleKind {
  // Every spelling is replaced by its rewritten form.
  Xform,
  // Every spelling stays and its rewritten form is added ("derive",
  // "abbrev" and "fuzz").
  Derive,
  // Characters are mapped one to one.
  Xlit,
  // Spellings that the pattern matches as a whole are removed.
  Erase,
};

struct SpellingRule {
  RuleKind kind = RuleKind::Xform;
  // Xform and Derive: the pattern and replacement; Erase: the pattern
  // anchored at both ends.
  std::optional<Rule> rule;
  // Xlit: character → character; a repeated source character's last pair
  // wins.
  std::vector<std::pair<char32_t, char32_t>> map;
};

// "operator<delimiter>pattern<delimiter>replacement<delimiter>": the
// operator is the leading run of a-z, the delimiter the character after it.
// The caller trims the rule.
std::expected<SpellingRule, PinyinSchemeError> parse_rule(std::string_view rule);

// The syllable (v standing for ü) with its tone mark: on a, else o, else e,
// else the last i, u or ü. Tone 5 gives the syllable unmarked; nothing for a
// syllable without those vowels (m, ng) in tones 1-4, or another tone.
std::optional<std::string> mark_tone(std::string_view syllable, int tone);

// Adds what one rule makes of one spelling to `into`.
void apply(const SpellingRule& rule, std::string_view spelling, std::set<std::string>& into);

// The keymap the rules give: for every reading of the built-in tone table
// and every tone, the spellings that end as two keys (a-z or ";", after
// lower-casing). The same list (text for text) returns the shared cached
// expansion.
std::expected<std::shared_ptr<const TonedExpansion>, PinyinSchemeError> expand(std::span<const std::string> rules);

// "pair → form、form；pair → 打不出；k → 还差一个键": what each pair of the
// keys types, white space dropped and letters lower-cased.
std::string describe(const TonedKeymap& keymap, std::string_view keys);

}  // namespace vl_pinyin_learning::toned_custom
