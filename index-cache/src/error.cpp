/*
 * Gives an error its user-facing Chinese text, adding the stored detail where the case has a
 * placeholder for it, and converts the base library's I/O errors into this library's Error so that
 * callers deal with one error type.
 */
#include "velto/base/text_format.hpp"
#include "velto/index_cache/vlx.hpp"

namespace vl_index_cache {

std::string Error::message() const {
  using vl_base::fill;
  // There is no default label, so a compiler that warns about unhandled enumerators can point to a
  // newly added kind. A value that matches no case reaches the return after the switch.
  switch (kind) {
    case ErrorKind::EmptyAlphabet: return "码表字母表为空";
    case ErrorKind::NonAsciiAlphabet: return fill("VLX v1 字母表只接受单字节字符：{}", detail);
    case ErrorKind::DuplicateAlphabet: return fill("字母表字符重复：{}", detail);
    case ErrorKind::InvalidCode: return fill("编码包含字母表以外的字符：{}", detail);
    case ErrorKind::TooLarge: return "索引超过 VLX v1 的 32 位段偏移上限";
    case ErrorKind::Truncated: return "VLX 文件被截断";
    case ErrorKind::BadMagic: return "不是 VELTO VLX 索引";
    case ErrorKind::UnsupportedVersion: return fill("不支持 VLX 版本 {}", detail);
    case ErrorKind::InvalidLayout: return "VLX 段偏移或记录边界无效";
    case ErrorKind::InvalidUtf8: return "VLX 字符串池包含非法 UTF-8";
    case ErrorKind::SourceMismatch: return "VLX 与源词表摘要不匹配";
    case ErrorKind::ModelMismatch: return "VLX 与词频模型摘要不匹配";
    case ErrorKind::PayloadMismatch: return "VLX 载荷校验失败";
    case ErrorKind::Io: return fill("VLX 文件操作失败：{}", detail);
    case ErrorKind::TargetExists: return "目标 VLX 已存在且内容不同";
  }
  return "VLX 未知错误";
}

Error io_error(const vl_base::IoError& error) { return Error{ErrorKind::Io, error.message()}; }

}  // namespace vl_index_cache
