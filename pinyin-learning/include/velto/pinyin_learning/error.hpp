#pragma once
// The one error type of the pinyin schemes. Its display texts are the
// Chinese messages that users see when a scheme, a custom schema or one of
// its rules cannot be used.
#include <cstddef>
#include <string>

namespace vl_pinyin_learning {

enum class PinyinSchemeErrorKind {
  // A scheme id outside 1–64 ASCII letters, digits, "-" and "_".
  InvalidSchemeId,
  // A custom schema whose preedit_format list compiles to no rule.
  NoUsableRules,

  // The custom schema's name and xform rules.
  EmptyName,
  NameTooLong,
  NoXformRules,
  TooManyXformRules,
  XformRuleTooLong,
  XformRuleForm,
  MissingPatternOrReplacement,
  ZeroInitialReplacement,

  // Toned spelling rules.
  NoSpellingRules,
  TooManySpellingRules,
  SpellingRuleTooLong,
  SpellingRuleForm,
  // detail: the operator.
  UnsupportedOperator,
  MissingReplacement,
  TransliterationLengths,
  NoTwoKeySpelling,

  // Both rule kinds.
  EmptyPattern,
  // detail: the regular-expression engine's message.
  InvalidPattern,

  // A schema text over kMaxSchemaTextBytes, refused before it is read.
  SchemaTooLarge,
};

inline constexpr std::size_t kMaxSpellingRules = 256;
// The largest valid schema is well under a megabyte (256 rules of 512
// characters); this bounds the work a wrong text or file can cause.
inline constexpr std::size_t kMaxSchemaTextBytes = 4u << 20;

struct PinyinSchemeError {
  PinyinSchemeErrorKind kind = PinyinSchemeErrorKind::NoUsableRules;
  std::string detail;
  // The 1-based number of the rule at fault; 0 when the error is not one
  // rule's.
  std::size_t rule = 0;

  static PinyinSchemeError invalid_scheme_id() { return {PinyinSchemeErrorKind::InvalidSchemeId, {}}; }
  static PinyinSchemeError no_usable_rules() { return {PinyinSchemeErrorKind::NoUsableRules, {}}; }
  static PinyinSchemeError of(PinyinSchemeErrorKind kind, std::string detail = {}) {
    return {kind, std::move(detail)};
  }
  // The same error, as the fault of rule `number`.
  PinyinSchemeError in_rule(std::size_t number) && {
    rule = number;
    return std::move(*this);
  }

  // "第 {} 条规则：{}" around the message of a rule's error.
  std::string message() const;
  bool operator==(const PinyinSchemeError&) const = default;
};

}  // namespace vl_pinyin_learning
