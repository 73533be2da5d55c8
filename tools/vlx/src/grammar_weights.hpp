#pragma once
// Deployment rules of the default pinyin table that depend on the default
// grammar: weights re-scaled by each word's in-word character scores, and
// rows of unwanted codes dropped.
#include <cstdint>
#include <string>
#include <vector>

#include "velto/engine/grammar.hpp"
#include "vlx_build.hpp"

namespace vl_vlx_tool {

// The share of a word's in-word grammar score folded into its weight. The
// sentence search keeps only the heaviest rows of a span before it asks the
// grammar, so folding in the whole score pushed common, cohesive words out
// of long sentences; three quarters ranked held-out text best.
inline constexpr double kInWordScoreShare = 0.75;

// round(weight · 2^(9 − kInWordScoreShare · inner / 64)), at most 2^32 − 1.
// The sentence search charges every word a fixed cost and adds the grammar's
// character scores inside the word again; this folds both into the stored
// weight.
std::uint32_t rescale_weight(std::uint32_t weight, std::int64_t inner);

// Re-scales every row by the sum of the grammar's bigram and trigram scores
// inside its text (0 for a single character), then restores the
// heaviest-first order within each code. The table's model digest becomes
// `grammar_digest`, the identity of the grammar text behind the weights.
void rescale_weights(Table& table, const vl_engine::grammar::Grammar& grammar,
                     const vl_index_cache::Digest& grammar_digest);

// Removes the rows whose code is one of `codes`; returns how many. Folded
// into the source digest as "drop-code".
std::size_t drop_codes(Table& table, const std::vector<std::string>& codes);

}  // namespace vl_vlx_tool
