// Grammar cache reader: any bytes must load or be refused cleanly. The
// fingerprint is taken from the input so that the fuzzer gets past it; an
// accepted file must come back the same through the writer.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velto/base/cursor.hpp"
#include "velto/engine/grammar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vl_engine::grammar::Grammar;
  const std::uint64_t fingerprint = size >= 20 ? vl_base::load_le<std::uint64_t>(data + 12) : 0;
  auto grammar = Grammar::from_binary(std::span<const std::uint8_t>(data, size), fingerprint);
  if (!grammar) return 0;
  auto again = Grammar::from_binary(grammar->to_binary(fingerprint), fingerprint);
  if (!again || again->entry_count() != grammar->entry_count() || again->bigrams().size() != grammar->bigrams().size() ||
      again->trigrams().size() != grammar->trigrams().size() || again->word_pairs() != grammar->word_pairs()) {
    std::abort();
  }
  for (const auto& e : grammar->bigrams()) {
    if (again->character_score(static_cast<char32_t>(e.key >> 32), static_cast<char32_t>(e.key)) != e.score) std::abort();
  }
  return 0;
}
