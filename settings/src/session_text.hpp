#pragma once
// A session call that returns text, with the parked-result protocol: a
// result too big for the first buffer is fetched with
// velto_mobile_pending_result into a buffer of the size the core reported.
#include <cstdint>
#include <string>

#include "velto/desktop/session.hpp"
#include "velto/velto_mobile_core.h"

namespace velto {

// `call(buffer, capacity, &length)` returns the core's status; on 0 `out`
// holds the text.
template <class Call>
std::int32_t sessionText(const Session& session, std::size_t firstBuffer, Call&& call, std::string& out) {
  out.assign(firstBuffer, '\0');
  std::uint64_t length = 0;
  std::int32_t status = call(reinterpret_cast<std::uint8_t*>(out.data()), out.size(), &length);
  if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
    out.assign(static_cast<std::size_t>(length), '\0');
    status = velto_mobile_pending_result(session.handle, reinterpret_cast<std::uint8_t*>(out.data()), out.size(),
                                         &length);
  }
  if (status != VELTO_MOBILE_OK) return status;
  if (length > out.size()) return VELTO_MOBILE_INTERNAL;
  out.resize(static_cast<std::size_t>(length));
  return status;
}

}  // namespace velto
