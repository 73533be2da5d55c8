// Any text given to the calculator evaluates or has no value, without
// undefined behaviour; a value is a plain decimal with at most ten fraction
// digits, and the candidates agree with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calculator/calculator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = vl_mobile::calculator::evaluate(text);
  const auto candidates = vl_mobile::calculator::candidates(text);
  if (text.empty()) {
    if (value || !candidates.empty()) std::abort();
    return 0;
  }
  if (!value) {
    if (candidates.size() != 1 || candidates[0] != text) std::abort();
    return 0;
  }
  if (candidates.size() != 2 || candidates[1] != *value) std::abort();
  std::string_view digits = *value;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  const auto point = digits.find('.');
  if (digits.empty() || digits == "0." || (point != std::string_view::npos && digits.size() - point - 1 > 10)) {
    std::abort();
  }
  if (point != std::string_view::npos && digits.back() == '0') std::abort();
  return 0;
}
