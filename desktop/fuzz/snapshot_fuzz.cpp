// libFuzzer entry point: the desktop programs' reader of state records,
// decoding into one snapshot again and again as the add-on does.
#include <cstddef>
#include <cstdint>

#include "velto/desktop/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velto::Snapshot snapshot;
  static_cast<void>(snapshot.decode(data, size));
  return 0;
}
