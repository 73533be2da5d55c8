// The snapshot JSON reader on arbitrary bytes: it must never crash, every
// refusal names its position, and whatever it accepts writes back to text
// that reads as the same snapshot and writes to the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto/user_data/sync_snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto snapshot = vl_user_data::deserialize_sync_snapshot(text);
  if (!snapshot) {
    if (snapshot.error().message.find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  const std::string written = vl_user_data::serialize_sync_snapshot(*snapshot);
  auto again = vl_user_data::deserialize_sync_snapshot(written);
  if (!again || !(*again == *snapshot) || vl_user_data::serialize_sync_snapshot(*again) != written) std::abort();
  return 0;
}
