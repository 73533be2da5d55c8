// libFuzzer entry point: velto-type's reader of action records.
#include <cstddef>
#include <cstdint>
#include <span>

#include "action_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static_cast<void>(velto_type::decode_action_record(std::span(data, size), 5));
  return 0;
}
