// The shape table's own multi-character words whose codes already have the
// sentence-code form join the derived rows.
#include <algorithm>
#include <unordered_set>

#include "shape/code_text.hpp"
#include "velto/engine/shape/sentence_derivation.hpp"

namespace vl_engine::shape_sentence {

// Works in two passes: rows are first gathered in pending, then appended once the totals are known
// to fit, so a TooLarge result leaves derived unchanged.
vl_index_cache::Result<void> merge_table_words(const index::Index& table, std::uint64_t n, Derived& derived,
                                               const DerivationLimits& limits) {
  const shape_text::AlphabetSet alphabet(table);
  struct Pending {
    std::string_view code;
    std::string_view word;
    std::uint32_t weight;
  };
  std::vector<Pending> pending;
  std::unordered_set<std::pair<std::string_view, std::string_view>, fast_hash::FxHash> seen;
  const std::size_t rows = table.row_count();
  for (std::size_t i = 0; i < rows; ++i) {
    const auto e = table.entry(i);
    const std::uint64_t characters = vl_base::scalar_count(e.word);
    // Dropping empty codes here also keeps the front() call below valid.
    if (characters < 2 || e.code.empty()) continue;
    // The product is taken in 128 bits so that a huge n cannot wrap round to a matching length.
    // With n = 2, a two-character word needs a code of exactly 4 characters.
    const auto wanted = static_cast<unsigned __int128>(n) * characters;
    if (vl_base::scalar_count(e.code) != wanted) continue;
    if (!shape_text::is_lower_ascii(e.code.front()) || alphabet.empty() || !alphabet.holds_all(e.code)) continue;
    // In UTF-8 a byte below 0x80 is always an ASCII character, so a word mixing Han and ASCII is
    // left out.
    if (std::any_of(e.word.begin(), e.word.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
      continue;
    }
    const std::uint64_t hash = fast_hash::hash_bytes(e.word);
    const Shard& shard = derived.shards[shard_of(hash, derived.bits)];
    const Rendered* first = shard.first_row(e.word, hash);
    // A word already derived joins only under a code it does not have yet.
    if (first) {
      if (first->code(derived.text) == e.code) continue;
      if (shard.other_codes.contains({e.word, std::string(e.code)})) continue;
    }
    // The new row takes the weight of the word's first derived row, raised to 1 if that is 0; an
    // underived word gets 1.
    const std::uint32_t weight = first ? std::max<std::uint32_t>(first->weight, 1) : 1;
    // A code and word pair repeated in the table joins once.
    if (!seen.emplace(e.code, e.word).second) continue;
    pending.push_back(Pending{e.code, e.word, weight});
  }

  std::uint64_t total_rows = derived.table_rows.size() + pending.size();
  std::uint64_t added_text = 0;
  for (const Shard& shard : derived.shards) total_rows += shard.rows.size();
  for (const Pending& p : pending) added_text += p.code.size();
  if (total_rows > limits.rows || derived.text.size() + added_text > limits.text_bytes) {
    return std::unexpected(vl_index_cache::Error{vl_index_cache::ErrorKind::TooLarge, {}});
  }
  derived.table_rows.reserve(derived.table_rows.size() + pending.size());
  for (const Pending& p : pending) {
    // Taken before the append, so start and end enclose this code: with 10 bytes of text, a 4-byte
    // code gets 10 and 14. Both are 32-bit, so limits.text_bytes must fit that range.
    const auto start = static_cast<std::uint32_t>(derived.text.size());
    derived.text += p.code;
    derived.table_rows.push_back(Rendered{p.word, start, static_cast<std::uint32_t>(derived.text.size()), p.weight});
  }
  return {};
}

}  // namespace vl_engine::shape_sentence
