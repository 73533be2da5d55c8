/*
 * Turns an ImportError into its Chinese message: kind picks the sentence, and detail, reason or
 * the two row counts fill the {} slots. What detail must hold therefore depends on kind; for
 * InvalidCode it is the code itself.
 */
#include "velto/table/import_error.hpp"

#include "velto/base/quoted.hpp"
#include "velto/base/text_format.hpp"

namespace vl_table {

std::string ImportError::message() const {
  using vl_base::fill;
  switch (kind) {
    case ImportErrorKind::NoEntries: return "码表没有可导入的有效词条";
    case ImportErrorKind::InvalidTemplate: return "默认Varive容器无效，不能安全生成导入表";
    case ImportErrorKind::InvalidAlphabet: return fill("码表字母表无效：{}", detail);
    case ImportErrorKind::InvalidCode: return fill("编码 {} 无法导入：{}", vl_base::quoted(detail), reason);
    case ImportErrorKind::HeaderFieldTooLong: return fill("{} 太长，无法写入Varive容器头部", detail);
    case ImportErrorKind::TooManyInvalidRows:
      return fill("无效记录过多（有效 {} 条、无效 {} 条），疑似列错位或码表严重损坏", valid, invalid);
    case ImportErrorKind::IncompleteRimeDictionary: return "不是完整的 Rime .dict.yaml（缺少 --- 或 ...）";
    case ImportErrorKind::NotBinglingTable: return "不是冰凌文本码表（缺少 [CODETABLEHEADER] 或 [CODETABLE]）";
    case ImportErrorKind::InvalidMetadata: return fill("码表方案元数据无效：{}", detail);
    case ImportErrorKind::TextEncoding: return fill("文本编码无法读取：{}", detail);
  }
  // Reached only when kind holds a value no case lists; the message is then empty.
  return {};
}

}  // namespace vl_table
