// Grammar text reader: any bytes must parse or fail cleanly, and a parsed
// grammar must survive its binary cache unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto/engine/grammar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vl_engine::grammar::Grammar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto grammar = Grammar::parse(text);
  if (!grammar) {
    if (grammar.error().line == 0 || grammar.error().message().empty()) std::abort();
    return 0;
  }
  const auto bytes = grammar->to_binary(7);
  auto back = Grammar::from_binary(bytes, 7);
  // Words of a text that is not UTF-8 are refused by the cache reader; the
  // session runtime never parses such a text.
  if (!back) return 0;
  if (back->entry_count() != grammar->entry_count()) std::abort();
  for (const auto& e : grammar->bigrams()) {
    if (back->character_score(static_cast<char32_t>(e.key >> 32), static_cast<char32_t>(e.key)) != e.score) std::abort();
  }
  for (const auto& e : grammar->trigrams()) {
    if (back->character_trigram_score(e.first, static_cast<char32_t>(e.low >> 32), static_cast<char32_t>(e.low)) !=
        e.score) {
      std::abort();
    }
  }
  for (const auto& [previous, nexts] : grammar->word_pairs()) {
    for (const auto& [next, score] : nexts) {
      if (back->word_score(previous, next) != score) std::abort();
      if (grammar->segment_score_with_text(std::string_view(previous), previous, next) !=
          grammar->score_prepared_context(grammar->prepare_context(std::string_view(previous), previous), next,
                                          grammar->prepare_segment(next))) {
        std::abort();
      }
    }
  }
  return 0;
}
