#pragma once
// Texts of the reader tests in their other line-ending form.
#include <string>
#include <string_view>

namespace vl_config::test_text {

// Every line feed preceded by a carriage return.
inline std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace vl_config::test_text
