#pragma once
// A call without a handle that returns text: it starts with a fixed buffer
// and, when the core answers that the buffer is too small, is made once more
// with a buffer of the length the core reported. Only for calls that may be
// repeated (they store nothing).
#include <cstdint>
#include <string>

#include "velto/velto_mobile_core.h"

namespace velto {

// `call(buffer, capacity, &length)` returns the core's status; on 0 `out`
// holds the text.
template <class Call>
std::int32_t coreText(std::size_t firstBuffer, Call&& call, std::string& out) {
  out.assign(firstBuffer, '\0');
  std::uint64_t length = 0;
  std::int32_t status = call(reinterpret_cast<std::uint8_t*>(out.data()), out.size(), &length);
  if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
    out.assign(static_cast<std::size_t>(length), '\0');
    status = call(reinterpret_cast<std::uint8_t*>(out.data()), out.size(), &length);
  }
  if (status != VELTO_MOBILE_OK) return status;
  if (length > out.size()) return VELTO_MOBILE_INTERNAL;
  out.resize(static_cast<std::size_t>(length));
  return status;
}

}  // namespace velto
