#pragma once
// A test seam of vl_base::write_file_atomic: a function called with the
// target right before the finished temporary is renamed over it, the moment
// at which a crash leaves that temporary behind. Tests stop a child process
// there to see what the next writer makes of it.
#include <filesystem>

namespace vl_base::detail {

using AtomicWriteHook = void (*)(const std::filesystem::path& target);
// Null, the default, does nothing.
void set_atomic_write_hook(AtomicWriteHook hook) noexcept;
// Calls the hook, if one is set: for other writers that publish a finished
// temporary by a rename (the index deployer).
void run_atomic_write_hook(const std::filesystem::path& target);

}  // namespace vl_base::detail
