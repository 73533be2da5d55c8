// Fuzz entry for the shape input evidence reader: whatever it accepts meets
// the limits and reads back equal after being written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velto/engine/shape_input_evidence.hpp"

using vl_engine::shape_input_evidence::parse_segments;
using vl_engine::shape_input_evidence::to_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The word is read from the first line's text; the evidence follows.
  const std::size_t newline = text.find('\n');
  const std::string_view word = newline == std::string_view::npos ? std::string_view() : text.substr(0, newline);
  const std::string_view evidence = newline == std::string_view::npos ? text : text.substr(newline + 1);
  const auto records = parse_segments(evidence, word);
  if (!records) return 0;
  if (!vl_engine::shape_input_evidence::within_limits(word, *records)) std::abort();
  std::string written = "{\"segments\":[";
  for (std::size_t i = 0; i < records->size(); ++i) written += (i ? "," : "") + to_json((*records)[i]);
  written += "]}";
  const auto again = parse_segments(written, word);
  if (!again || *again != *records) std::abort();
  return 0;
}
