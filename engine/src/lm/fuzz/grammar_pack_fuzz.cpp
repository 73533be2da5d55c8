// Grammar pack reader: the input is a pack without its digest, which is
// appended here so that the fuzzer reaches the decoder. An accepted pack
// must map, reopen and answer every stored lookup as the decoded grammar.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "velto/base/sha256.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/grammar_mapped.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vl_engine::grammar::Grammar;
  std::vector<std::uint8_t> pack(data, data + size);
  const auto digest = vl_base::sha256(std::span<const std::uint8_t>(data, size));
  pack.insert(pack.end(), digest.begin(), digest.end());
  auto decoded = Grammar::from_pack(pack);
  if (!decoded) return 0;
  const Grammar& g = decoded->grammar;
  auto file = g.to_mapped(decoded->info);
  if (!file) std::abort();  // anything a pack holds can be mapped
  auto mapped = vl_engine::grammar::mapped::mapped_grammar_from_bytes(std::move(*file));
  if (!mapped || mapped->entry_count() != g.entry_count() || mapped->mapped_info() != decoded->info) std::abort();
  for (const auto& e : g.bigrams()) {
    const auto a = static_cast<char32_t>(e.key >> 32);
    const auto b = static_cast<char32_t>(e.key);
    if (mapped->character_score(a, b) != e.score) std::abort();
  }
  for (const auto& e : g.trigrams()) {
    const auto b = static_cast<char32_t>(e.low >> 32);
    const auto c = static_cast<char32_t>(e.low);
    if (mapped->character_trigram_score(e.first, b, c) != e.score) std::abort();
  }
  for (const auto& [previous, nexts] : g.word_pairs()) {
    for (const auto& [next, score] : nexts) {
      if (mapped->word_score(previous, next) != score) std::abort();
    }
  }
  return 0;
}
