#include "velto/base/diagnostics.hpp"

#include <unistd.h>

#include <string>

#include "velto/base/quoted.hpp"

namespace vl_base {

void diagnostic(std::string_view line) noexcept {
  try {
    // Lines quote paths and other outside text: nothing they carry may
    // break the line or move or recolour the terminal.
    std::string out = "[velto] " + escape_controls_in_line(line);
    out.push_back('\n');
    std::string_view rest = out;
    while (!rest.empty()) {
      ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  } catch (...) {
  }
}

}  // namespace vl_base
