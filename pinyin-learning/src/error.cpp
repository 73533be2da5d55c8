#include "velto/pinyin_learning/error.hpp"

#include "velto/base/text_format.hpp"

namespace vl_pinyin_learning {

std::string PinyinSchemeError::message() const {
  switch (kind) {
    case PinyinSchemeErrorKind::InvalidSchemeId:
      return "方案编号只能包含 1–64 个 ASCII 字母、数字、连字符或下划线";
    case PinyinSchemeErrorKind::NoUsableRules:
      return "自定义方案没有可用的 preedit_format/xform 规则";
    case PinyinSchemeErrorKind::TonedUnavailable:
      return vl_base::fill("带调双拼方案 {} 暂不可用：输入会话还不能按声调解码", detail);
  }
  return {};
}

}  // namespace vl_pinyin_learning
