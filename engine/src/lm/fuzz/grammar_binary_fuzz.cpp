// Grammar cache reader: any bytes must load or be refused cleanly. The
// fingerprint is taken from the input so that the fuzzer gets past it; an
// accepted file must come back the same through the writer, and the compact
// reader must accept exactly the same files and answer alike.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velto/base/cursor.hpp"
#include "velto/engine/grammar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vl_engine::grammar::Grammar;
  const std::uint64_t fingerprint = size >= 20 ? vl_base::load_le<std::uint64_t>(data + 12) : 0;
  auto grammar = Grammar::from_binary(std::span<const std::uint8_t>(data, size), fingerprint);
  auto compact = Grammar::from_binary_compact(std::span<const std::uint8_t>(data, size), fingerprint);
  if (grammar.has_value() != compact.has_value()) std::abort();
  if (!grammar) return 0;
  auto again = Grammar::from_binary(grammar->to_binary(fingerprint), fingerprint);
  if (!again || again->entry_count() != grammar->entry_count() || again->bigrams().size() != grammar->bigrams().size() ||
      again->trigrams().size() != grammar->trigrams().size() || again->word_pairs() != grammar->word_pairs()) {
    std::abort();
  }
  if (compact->entry_count() != grammar->entry_count()) std::abort();
  for (const auto& e : grammar->bigrams()) {
    const auto a = static_cast<char32_t>(e.key >> 32);
    const auto b = static_cast<char32_t>(e.key);
    if (again->character_score(a, b) != e.score || compact->character_score(a, b) != e.score) std::abort();
    if (compact->character_score(b, a) != grammar->character_score(b, a)) std::abort();
  }
  for (const auto& e : grammar->trigrams()) {
    const auto b = static_cast<char32_t>(e.low >> 32);
    const auto c = static_cast<char32_t>(e.low);
    if (compact->character_trigram_score(e.first, b, c) != e.score) std::abort();
    if (compact->character_trigram_score(e.first, c, b) != grammar->character_trigram_score(e.first, c, b)) {
      std::abort();
    }
  }
  for (const auto& [previous, nexts] : grammar->word_pairs()) {
    if (!compact->prepare_context(previous, "x").previous_word) std::abort();
    for (const auto& [next, score] : nexts) {
      if (compact->word_score(previous, next) != score) std::abort();
      if (compact->word_score(next, previous) != grammar->word_score(next, previous)) std::abort();
    }
  }
  return 0;
}
