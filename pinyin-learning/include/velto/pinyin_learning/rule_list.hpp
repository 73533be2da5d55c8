#pragma once
// Compiled rewrite rules of double-pinyin schemas: a regular expression and a
// replacement, applied as replace-all, one rule after another.
//
// Pattern dialect: Perl-style, Unicode aware and case-sensitive, without
// look-around and back-references (patterns using them do not compile).
// "^" and "$" anchor at the ends of the whole text. "\w", "\d" and "\s"
// (and their negations) are the Unicode classes, not ASCII ones.
//
// Replacement syntax: "$N" or "${N}" inserts group N, "$name" or "${name}"
// the named group (nothing when the group did not take part or does not
// exist); "$$" is one "$"; any other "$" is itself. A bare name runs over
// ASCII letters, digits and "_", so "$1in" names the group "1in": schema
// texts are converted with regex_replacement first.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vl_pinyin_learning {

class Rule {
 public:
  // Fails with the regular-expression engine's message.
  static std::expected<Rule, std::string> compile(std::string_view pattern, std::string_view replacement);
  // Replaces one character by another, both taken literally. Fails only on
  // text that is not UTF-8.
  static std::expected<Rule, std::string> transliteration(std::string_view from_character,
                                                          std::string_view to_character);

  // The pattern as written and the replacement in expansion syntax.
  const std::string& pattern() const noexcept;
  const std::string& replacement() const noexcept;

  // Every non-overlapping match, left to right, replaced by the expanded
  // replacement. An empty match right where the previous match ended is
  // skipped.
  std::string replace_all(std::string_view text) const;
  // Whether the pattern matches anywhere in the text (the whole text, for
  // a pattern anchored at both ends).
  bool matches(std::string_view text) const;

 private:
  struct Compiled;
  explicit Rule(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  // Copies share the compiled expression.
  std::shared_ptr<const Compiled> compiled_;
};

using RuleList = std::vector<Rule>;

// Braces the group numbers of a schema replacement: "$1in" -> "${1}in",
// "$1$2" -> "${1}${2}"; a "$" without digits after it stays as it is.
std::string regex_replacement(std::string_view replacement);

// Applies every rule in order to the whole text; no rules: the keys as they
// are. Rules that grow the text beyond kMaxDecodedBytes leave the keys as
// they are.
inline constexpr std::size_t kMaxDecodedBytes = 1024;
std::string decode_syllable(const RuleList& rules, std::string_view keys);

}  // namespace vl_pinyin_learning
