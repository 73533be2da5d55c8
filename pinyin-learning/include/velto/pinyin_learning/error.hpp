#pragma once
// The one error type of the pinyin schemes. Its display texts are the
// Chinese messages that users see when a scheme cannot be built.
#include <string>

namespace vl_pinyin_learning {

enum class PinyinSchemeErrorKind {
  // A scheme id outside 1–64 ASCII letters, digits, "-" and "_".
  InvalidSchemeId,
  // A custom schema whose preedit_format list compiles to no rule.
  NoUsableRules,
  // A toned layout: sessions cannot decode toned input yet, so such a
  // scheme is refused instead of being typed as if it had no tones.
  TonedUnavailable,
};

struct PinyinSchemeError {
  PinyinSchemeErrorKind kind = PinyinSchemeErrorKind::NoUsableRules;
  // TonedUnavailable: the scheme id.
  std::string detail;

  static PinyinSchemeError invalid_scheme_id() { return {PinyinSchemeErrorKind::InvalidSchemeId, {}}; }
  static PinyinSchemeError no_usable_rules() { return {PinyinSchemeErrorKind::NoUsableRules, {}}; }
  static PinyinSchemeError toned_unavailable(std::string scheme_id) {
    return {PinyinSchemeErrorKind::TonedUnavailable, std::move(scheme_id)};
  }

  std::string message() const;
  bool operator==(const PinyinSchemeError&) const = default;
};

}  // namespace vl_pinyin_learning
