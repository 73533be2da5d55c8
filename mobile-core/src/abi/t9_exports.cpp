// Nine-key readings through the C interface: what a keypad digit string can
// mean, as text lines a nine-key front end shows.
#include <cstdint>
#include <string>
#include <string_view>

#include "abi/frame.hpp"
#include "abi/registry.hpp"
#include "runtime/mobile_session.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_mobile::abi {

namespace {

constexpr std::uint64_t kMaxReadings = 32;
constexpr std::size_t kMaxDigits = 96;

bool keypad_digits(std::string_view digits) noexcept {
  if (digits.empty() || digits.size() > kMaxDigits) return false;
  for (char c : digits) {
    if (c < '2' || c > '9') return false;
  }
  return true;
}

// A display text on one field of a line: separators become spaces.
void append_field(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
}

}  // namespace

// One line per reading: code, text, score, syllables, separated by tabs.
std::string t9_resolution_text(const vl_engine::session::Session& session, std::string_view digits,
                               std::size_t count) {
  std::string out;
  for (const auto& reading : session.t9_resolutions(digits, count)) {
    out += reading.code;
    out += '\t';
    append_field(out, reading.text);
    out += '\t';
    out += std::to_string(reading.score);
    out += '\t';
    out += reading.syllables;
    out += '\n';
  }
  return out;
}

}  // namespace vl_mobile::abi

using namespace vl_mobile::abi;

extern "C" {

VELTO_MOBILE_API int32_t velto_mobile_t9_resolutions(uint64_t handle, const char* digits, uint64_t digits_len,
                                                     uint64_t count, uint8_t* buffer, uint64_t capacity,
                                                     uint64_t* out_len) {
  return guard([&] {
    if (count == 0 || count > kMaxReadings) return refuse(VELTO_MOBILE_BAD_ARGUMENT, "T9 备选数量必须在 1–32 之间");
    auto text = utf8_from_raw(digits, digits_len);
    if (!text) return refuse(text.error(), "T9 数字串不是合法 UTF-8");
    if (!keypad_digits(*text)) return refuse(VELTO_MOBILE_BAD_ARGUMENT, "T9 只接受 1–96 个数字 2–9");
    const Output out{buffer, capacity, out_len};
    return session_output_call<vl_mobile::runtime::MobileSession>(
        handle, out, [&](vl_mobile::runtime::MobileSession& session) -> CallResult {
          // The engine of the router answering keys, the reverse-lookup
          // one while that is active.
          return t9_resolution_text(session.host().router().composition().session(), *text,
                                    static_cast<std::size_t>(count));
        });
  });
}

}  // extern "C"
