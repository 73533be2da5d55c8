/*
 * Turns the raw pointers of an exported call into checked views, and its outcome into a status
 * plus a text kept per thread. Arguments go through utf8_from_raw, which sets no error text;
 * text_argument and path_argument add the caller's message. Failures leave through fail, for the
 * frame's own errors, or refuse, for a chosen status and text. Results leave through emit_text,
 * which clears the text on success.
 */
#include "abi/frame.hpp"

#include <cstring>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"

namespace vl_mobile::abi {

namespace {

// Each thread has its own text, so a failure must be read on the thread that made the call.
std::string& thread_text() noexcept {
  thread_local std::string text;
  return text;
}

}  // namespace

std::string_view message(FrameError error) noexcept {
  switch (error) {
    case FrameError::OutputMissing:
      return "输出缓冲区或 out_len 为空";
    case FrameError::UnknownHandle:
      return "句柄无效或已关闭";
    // A pattern, not a finished text: output_too_small_message puts the byte count in place of the
    // braces.
    case FrameError::OutputTooSmall:
      return "输出缓冲区不足，需要 {} 字节";
    case FrameError::ResultParked:
      return "上一次结果尚未取回，请先调用 velto_mobile_pending_result";
    case FrameError::ContextResultParked:
      return "上一次结果尚未取回，不能先清理输入上下文";
    case FrameError::Panicked:
      return "velto-mobile-core panicked";
  }
  return "velto-mobile-core panicked";
}

std::int32_t status(FrameError error) noexcept {
  switch (error) {
    case FrameError::OutputMissing:
      return VELTO_MOBILE_BAD_ARGUMENT;
    case FrameError::UnknownHandle:
      return VELTO_MOBILE_UNKNOWN_HANDLE;
    // These three share a status, so only the text tells them apart.
    case FrameError::OutputTooSmall:
    case FrameError::ResultParked:
    case FrameError::ContextResultParked:
      return VELTO_MOBILE_BUFFER_TOO_SMALL;
    case FrameError::Panicked:
      return VELTO_MOBILE_INTERNAL;
  }
  return VELTO_MOBILE_INTERNAL;
}

std::string output_too_small_message(std::uint64_t needed) {
  return vl_base::fill(message(FrameError::OutputTooSmall), needed);
}

void set_last_error(std::string_view text) noexcept {
  std::string& slot = thread_text();
  try {
    slot.assign(text);
  } catch (...) {
    // Storing the text may run out of memory; an empty text is better than an older error beside
    // the new status.
    slot.clear();
  }
}

void clear_last_error() noexcept { thread_text().clear(); }

const std::string& last_error_text() noexcept { return thread_text(); }

std::int32_t fail(FrameError error) noexcept {
  set_last_error(message(error));
  return status(error);
}

std::int32_t refuse(std::int32_t status, std::string_view text) noexcept {
  set_last_error(text);
  return status;
}

std::expected<std::string_view, std::int32_t> text_argument(const char* data, std::uint64_t length,
                                                            std::string_view message) noexcept {
  auto text = utf8_from_raw(data, length);
  if (!text) return std::unexpected(refuse(text.error(), message));
  return *text;
}

std::expected<std::string_view, std::int32_t> path_argument(const char* data, std::uint64_t length,
                                                            std::string_view message) noexcept {
  auto text = text_argument(data, length, message);
  if (!text) return std::unexpected(text.error());
  if (text->find('\0') != std::string_view::npos) return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, message));
  return *text;
}

std::expected<std::string_view, std::int32_t> utf8_from_raw(const char* data, std::uint64_t length) noexcept {
  // Tested before the pointer, so null with length 0 is valid empty text.
  if (length == 0) return std::string_view{};
  if (data == nullptr) return std::unexpected(VELTO_MOBILE_BAD_ARGUMENT);
  std::string_view text(data, static_cast<std::size_t>(length));
  if (!vl_base::is_valid_utf8(text)) return std::unexpected(VELTO_MOBILE_INVALID_UTF8);
  return text;
}

// The size is written first: for 10 bytes and a capacity of 4, length becomes 10, nothing is
// copied and false is returned.
bool Output::deliver(std::string_view bytes) const noexcept {
  *length = bytes.size();
  if (capacity < bytes.size()) return false;
  // Empty bytes skip the copy, so the buffer is not touched.
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  return true;
}

std::int32_t emit_text(const Output& out, std::string_view bytes) noexcept {
  if (!out.usable()) return fail(FrameError::OutputMissing);
  if (!out.deliver(bytes)) return VELTO_MOBILE_BUFFER_TOO_SMALL;
  clear_last_error();
  return VELTO_MOBILE_OK;
}

}  // namespace vl_mobile::abi
