#include "velto/base/diagnostics.hpp"

#include <unistd.h>

#include <string>

namespace vl_base {

void diagnostic(std::string_view line) noexcept {
  try {
    std::string out = "[velto] ";
    out.reserve(out.size() + line.size() + 1);
    for (char c : line) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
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
