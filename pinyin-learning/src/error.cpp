/*
 * Turns a scheme error into the text shown to the user, choosing a sentence by its kind and
 * putting the rule's number in front when the error belongs to one rule.
 */
#include "velto/pinyin_learning/error.hpp"

#include "velto/base/text_format.hpp"

namespace vl_pinyin_learning {

namespace {

// Most limits are spelled out in the sentences (64, 40, 128, 256 and 512), so changing such a
// limit means changing its text as well; the spelling-rule count alone is filled in from its
// constant.
std::string bare_message(const PinyinSchemeError& e) {
  using Kind = PinyinSchemeErrorKind;
  switch (e.kind) {
    case Kind::InvalidSchemeId:
      return "方案编号只能包含 1–64 个 ASCII 字母、数字、连字符或下划线";
    case Kind::NoUsableRules:
      return "自定义方案没有可用的 preedit_format/xform 规则";
    case Kind::EmptyName:
      return "方案名称不能为空";
    case Kind::NameTooLong:
      return "方案名称最多 40 个字符，且不能包含换行或制表符";
    case Kind::NoXformRules:
      return "至少需要一条 xform 规则";
    case Kind::TooManyXformRules:
      return "xform 规则不能超过 128 条";
    case Kind::XformRuleTooLong:
      return "规则最多 256 个字符，且不能换行";
    case Kind::XformRuleForm:
      return "必须使用 xform/匹配式/替换式/ 格式";
    case Kind::MissingPatternOrReplacement:
      return "缺少匹配式或替换式";
    case Kind::ZeroInitialReplacement:
      return "零声母反向引用规则必须使用 $1$2 替换";
    case Kind::NoSpellingRules:
      return "至少需要一条 speller/algebra 规则";
    case Kind::TooManySpellingRules:
      return vl_base::fill("规则不能超过 {} 条", kMaxSpellingRules);
    case Kind::SpellingRuleTooLong:
      return "规则最多 512 个字符，且不能换行";
    case Kind::SpellingRuleForm:
      return "要写成 xform/匹配式/替换式/、derive/匹配式/替换式/ 或 xlit/原字/新字/";
    case Kind::UnsupportedOperator:
      // The detail here is the operator as reported by whoever raised the error; for an invalid
      // pattern it is the regex engine's message.
      return vl_base::fill("不支持 {}，只认 xform、derive、fuzz、abbrev、xlit、erase", e.detail);
    case Kind::MissingReplacement:
      return "缺少替换式";
    case Kind::TransliterationLengths:
      return "xlit 两边的字数要一样";
    case Kind::NoTwoKeySpelling:
      return "规则没有把任何带调音节变成两个键";
    case Kind::EmptyPattern:
      return "匹配式不能为空";
    case Kind::InvalidPattern:
      return vl_base::fill("正则无效：{}", e.detail);
    case Kind::SchemaTooLarge:
      // As a stored schema file that is too large is reported.
      return "file too large";
  }
  // Reached only by a value outside the cases above. Leaving out a default lets compilers warn
  // when a new kind has no sentence.
  return {};
}

}  // namespace

std::string PinyinSchemeError::message() const {
  // Rule numbers start at 1, and 0 means none: rule 3 with an empty pattern reads "第 3
  // 条规则：匹配式不能为空".
  if (rule == 0) return bare_message(*this);
  return vl_base::fill("第 {} 条规则：{}", rule, bare_message(*this));
}

}  // namespace vl_pinyin_learning
