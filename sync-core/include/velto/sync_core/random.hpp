#pragma once
// Random bytes from the kernel (getrandom(2)). A failure of the random
// source throws std::system_error: there is no sound way to go on, and the
// C interface reports it as an internal failure.
#include <cstdint>
#include <span>

namespace vl_sync_core {

void fill_random(std::span<std::uint8_t> out);

}  // namespace vl_sync_core
