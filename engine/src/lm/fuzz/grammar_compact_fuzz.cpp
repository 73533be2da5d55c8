// Compact grammar file reader: any bytes must load or be refused cleanly.
// The checksum and the fingerprint are taken from the input as it stands, so
// that the fuzzer reaches the structure checks; an accepted file must be
// written back byte for byte and answer lookups without reading astray.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "velto/base/cursor.hpp"
#include "velto/engine/grammar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vl_engine::grammar::Grammar;
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() >= 24) {
    const std::uint64_t sum = vl_engine::grammar::compact_file_checksum(bytes);
    for (std::size_t i = 0; i < 8; ++i) bytes[16 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  }
  const std::uint64_t fingerprint = bytes.size() >= 32 ? vl_base::load_le<std::uint64_t>(&bytes[24]) : 0;
  auto grammar = Grammar::from_compact_file(bytes, fingerprint);
  if (!grammar) return 0;
  if (grammar->to_compact_file(fingerprint) != bytes) std::abort();
  // Lookups over characters and words made of the input's own bytes.
  for (std::size_t i = 0; i + 3 <= size && i < 4096; i += 3) {
    const char32_t a = data[i] * 97u + 0x4E00;
    const char32_t b = data[i + 1] * 89u + 0x4E00;
    const char32_t c = data[i + 2] * 83u + 0x4E00;
    (void)grammar->character_score(a, b);
    (void)grammar->character_trigram_score(a, b, c);
    const std::string previous(reinterpret_cast<const char*>(data + i), 3);
    const std::string next(reinterpret_cast<const char*>(data + i + 1), 2);
    (void)grammar->word_score(previous, next);
    (void)grammar->prepare_context(previous, "中国");
  }
  return 0;
}
