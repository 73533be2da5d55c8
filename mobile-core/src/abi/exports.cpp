// Exports of the frame itself: the last-error text, fetching a parked
// result, and closing a session.
#include "abi/frame.hpp"
#include "abi/registry.hpp"

#include <cstring>

using namespace vl_mobile::abi;

extern "C" {

VELTO_MOBILE_API int32_t velto_mobile_last_error(uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  // Reads only: the text stays as the last failing call left it.
  if (out_len == nullptr) return VELTO_MOBILE_BAD_ARGUMENT;
  const std::string& text = last_error_text();
  *out_len = text.size();
  if (capacity < text.size()) return VELTO_MOBILE_BUFFER_TOO_SMALL;
  if (text.empty()) return VELTO_MOBILE_OK;
  if (buffer == nullptr) return VELTO_MOBILE_BAD_ARGUMENT;
  std::memcpy(buffer, text.data(), text.size());
  return VELTO_MOBILE_OK;
}

VELTO_MOBILE_API int32_t velto_mobile_pending_result(uint64_t handle, uint8_t* buffer, uint64_t capacity,
                                                     uint64_t* out_len) {
  return guard([&] {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    std::optional<LockedSlot> slot = lock_slot(handle);
    if (!slot) return fail(FrameError::UnknownHandle);
    if (!out.deliver((*slot)->parked)) {
      set_last_error(output_too_small_message((*slot)->parked.size()));
      return VELTO_MOBILE_BUFFER_TOO_SMALL;
    }
    // Release the buffer too: a parked record can be large.
    std::string().swap((*slot)->parked);
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

VELTO_MOBILE_API int32_t velto_mobile_session_close(uint64_t handle) {
  return guard([&] {
    // A call in progress on this session finishes first; calls on other
    // sessions go on.
    if (!close_session(handle)) return fail(FrameError::UnknownHandle);
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

}
