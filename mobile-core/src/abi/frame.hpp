#pragma once
// What every velto_mobile_* export shares: text arguments, output triples,
// the per-thread last-error text and the guard that keeps exceptions inside.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "velto/velto_mobile_core.h"

namespace vl_mobile::abi {

// Failures the frame itself reports. message() is the text callers see.
enum class FrameError {
  OutputMissing,         // null out_len, or null buffer with capacity > 0
  UnknownHandle,         // handle 0, never issued, or closed
  OutputTooSmall,        // needs the byte count: see output_too_small_message
  ResultParked,          // a session call while an earlier result waits
  ContextResultParked,   // abandoning the input context while a result waits
  Panicked,              // an exception reached the export boundary
};

std::string_view message(FrameError error) noexcept;
std::int32_t status(FrameError error) noexcept;
// "输出缓冲区不足，需要 {} 字节" with the needed byte count.
std::string output_too_small_message(std::uint64_t needed);

// The calling thread's last-error text. Setting never throws: if the text
// cannot be stored, the old one is dropped rather than left misleading.
void set_last_error(std::string_view text) noexcept;
void clear_last_error() noexcept;
const std::string& last_error_text() noexcept;

// Sets the frame error's text and returns its status, for `return fail(...)`.
std::int32_t fail(FrameError error) noexcept;
// Sets an export's own failure text and returns its status, for `return refuse(...)`.
std::int32_t refuse(std::int32_t status, std::string_view text) noexcept;

// A (pointer, length) text argument: length 0 is the empty text whatever the
// pointer; null with a non-zero length is VELTO_MOBILE_BAD_ARGUMENT, bytes
// that are not UTF-8 VELTO_MOBILE_INVALID_UTF8. Sets no text: each export
// names its own argument in the message.
std::expected<std::string_view, std::int32_t> utf8_from_raw(const char* data, std::uint64_t length) noexcept;
// utf8_from_raw with the export's own message set for both kinds of refusal.
std::expected<std::string_view, std::int32_t> text_argument(const char* data, std::uint64_t length,
                                                            std::string_view message) noexcept;

// A path argument: text_argument, and a NUL inside refused with the same
// message as VELTO_MOBILE_BAD_ARGUMENT, since the system call would cut the
// path there and open another file than the one named.
std::expected<std::string_view, std::int32_t> path_argument(const char* data, std::uint64_t length,
                                                            std::string_view message) noexcept;

// A caller's output triple.
struct Output {
  std::uint8_t* buffer = nullptr;
  std::uint64_t capacity = 0;
  std::uint64_t* length = nullptr;

  // False for a null length pointer or a null buffer with capacity > 0.
  bool usable() const noexcept { return length != nullptr && (buffer != nullptr || capacity == 0); }
  // Writes the length and, when it fits, the bytes. Call only when usable().
  bool deliver(std::string_view bytes) const noexcept;
};

// Output of a global call: -1 for unusable output arguments; -3 when the
// result does not fit (the result is dropped and the last-error text stays
// as it was); otherwise the bytes are copied, the text cleared and 0 returned.
std::int32_t emit_text(const Output& out, std::string_view bytes) noexcept;

// Runs an export's body. Anything thrown out of it becomes -8 with the text
// "velto-mobile-core panicked"; locks the body held are released by unwinding.
template <typename Body>
std::int32_t guard(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fail(FrameError::Panicked);
  }
}

}  // namespace vl_mobile::abi
