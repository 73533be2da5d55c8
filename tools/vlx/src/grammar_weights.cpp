/*
 * Edits a Table in place, either by folding grammar scores into its weights or by dropping the
 * rows of given codes. Rescaling can change which row of a code is heaviest, so it ends by
 * ordering the rows again.
 */
#include "grammar_weights.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vl_vlx_tool {

std::uint32_t rescale_weight(std::uint32_t weight, std::int64_t inner) {
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (weight == 0) return 0;  // 0 · 2^x stays 0, also where 2^x overflows
  // A higher inner score lowers the result: weight 100 gives 51200 at inner 0, but 6400 at inner
  // 256, where the exponent is 9 − 3.
  const double scaled = static_cast<double>(weight) * std::exp2(9.0 - kInWordScoreShare * static_cast<double>(inner) / 64.0);
  if (!(scaled < kMax)) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::llround(scaled));
}

void rescale_weights(Table& table, const vl_engine::grammar::Grammar& grammar,
                     const vl_index_cache::Digest& grammar_digest) {
  table.model_digest = grammar_digest;
  for (TableRow& row : table.rows) {
    row.weight = rescale_weight(row.weight, grammar.prepare_segment(row.text).inner_score);
  }
  order_rows(table);
}

std::size_t drop_codes(Table& table, const std::vector<std::string>& codes) {
  fold_filter(table, "drop-code", codes);
  return std::erase_if(table.rows, [&](const TableRow& row) {
    return std::find(codes.begin(), codes.end(), row.code) != codes.end();
  });
}

}  // namespace vl_vlx_tool
