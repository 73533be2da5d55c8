// The operation JSON reader on arbitrary bytes: it must never crash, and
// whatever it accepts must write back to text that reads as the same value
// and writes to the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto/user_data/operation_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto operation = vl_user_data::deserialize_operation(text);
  if (!operation) {
    if (operation.error().message.find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  std::string written = operation->serialize();
  auto again = vl_user_data::deserialize_operation(written);
  if (!again || !(*again == *operation) || again->serialize() != written) std::abort();
  return 0;
}
