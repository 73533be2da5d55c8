// The C-interface session behind velto-type.
#include "core_session.hpp"

#include "velto/velto_mobile_core.h"

namespace velto_type {

// Turns one handle of the core's C interface into an object whose calls yield byte spans or error
// text. Key presses and snapshots write into the same buffer and end in finish, which fetches a
// record that did not fit, so a returned span views memory that the next such call overwrites or
// reallocates. Failure text joins the status number with the core's last-error text, read in two
// calls: one without a buffer to learn the length, one to copy.
std::string core_last_error() {
  std::uint64_t length = 0;
  if (velto_mobile_last_error(nullptr, 0, &length) != VELTO_MOBILE_BUFFER_TOO_SMALL || length == 0) return {};
  std::string text(length, '\0');
  if (velto_mobile_last_error(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), &length) != 0) return {};
  text.resize(length);
  return text;
}

namespace {

std::string failure(const char* call, std::int32_t status) {
  std::string text = std::string(call) + " 失败（" + std::to_string(status) + "）";
  if (auto detail = core_last_error(); !detail.empty()) text += "：" + detail;
  return text;
}

}  // namespace

std::optional<CoreSession> CoreSession::open(const SessionRequest& request, std::string& error) {
  VeltoMobileOpenOptions options{};
  options.size = sizeof options;
  options.flags = request.shape ? VELTO_MOBILE_OPEN_FORCE_SHAPE : VELTO_MOBILE_OPEN_FORCE_PINYIN;
  // The options borrow pointers into request with explicit lengths, so request must stay unchanged
  // until the open call below returns.
  options.data_root = request.data_root.data();
  options.data_root_len = request.data_root.size();
  options.table_name = request.table.data();
  options.table_name_len = request.table.size();
  // Without a companion both fields keep the null and zero from the initialization above.
  if (!request.pinyin_root.empty()) {
    options.pinyin_root = request.pinyin_root.data();
    options.pinyin_root_len = request.pinyin_root.size();
  }
  std::uint64_t handle = 0;
  std::int32_t status = 0;
  if (request.write_root) {
    status = velto_mobile_session_open_with_private_root(&options, request.write_root->data(),
                                                         request.write_root->size(), &handle);
  } else {
    status = velto_mobile_session_open(&options, &handle);
  }
  if (status != VELTO_MOBILE_OK) {
    error = failure("velto_mobile_session_open", status);
    return std::nullopt;
  }
  return CoreSession(handle);
}

CoreSession::CoreSession(CoreSession&& other) noexcept
    : handle_(other.handle_), buffer_(std::move(other.buffer_)) {
  // Zero marks the source as empty. open depends on this: its temporary is moved into the optional
  // and then destroyed, which would otherwise close the handle just opened.
  other.handle_ = 0;
}

CoreSession::~CoreSession() {
  if (handle_ != 0) velto_mobile_session_close(handle_);
}

std::span<const std::uint8_t> CoreSession::finish(const char* call, std::int32_t status, std::uint64_t length,
                                                  std::string& error) {
  // A 70000-byte record does not fit the initial 65536 bytes: the buffer grows to 70000, keeps
  // that size for later calls, and the fetch fills it without pressing the key again.
  if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
    // The record is parked in the session until fetched.
    buffer_.resize(length);
    status = velto_mobile_pending_result(handle_, buffer_.data(), buffer_.size(), &length);
    if (status != VELTO_MOBILE_OK) {
      error = failure("velto_mobile_pending_result", status);
      return {};
    }
  } else if (status != VELTO_MOBILE_OK) {
    error = failure(call, status);
    return {};
  }
  // Only the first length bytes belong to this record; the rest of the buffer may hold older data.
  return {buffer_.data(), length};
}

std::span<const std::uint8_t> CoreSession::key(char32_t c, std::string& error) {
  std::uint64_t length = 0;
  const auto status = velto_mobile_key_down(handle_, 0, static_cast<std::uint32_t>(c), 0, buffer_.data(),
                                            buffer_.size(), &length);
  return finish("velto_mobile_key_down", status, length, error);
}

std::span<const std::uint8_t> CoreSession::snapshot(std::string& error) {
  std::uint64_t length = 0;
  const auto status = velto_mobile_snapshot(handle_, buffer_.data(), buffer_.size(), &length);
  return finish("velto_mobile_snapshot", status, length, error);
}

bool CoreSession::reset(std::string& error) {
  std::uint8_t changed = 0;
  const auto status = velto_mobile_abandon_context(handle_, &changed);
  if (status != VELTO_MOBILE_OK) {
    error = failure("velto_mobile_abandon_context", status);
    return false;
  }
  return true;
}

}  // namespace velto_type
