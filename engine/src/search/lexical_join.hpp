#pragma once
// The two-word joins of a query, with an optional memory of the left words:
// the rows whose code is query[0, p) depend only on that prefix, so a search
// typed key by key looks each up once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/index/prefix_ranges.hpp"

namespace vl_engine::index::join {

class LeftWords {
 public:
  // Keeps what still holds for `query` under these settings.
  void reset(const Index& index, std::string_view query, bool all_characters);
  // The ranked rows of query[0, cut), when known.
  const std::optional<std::vector<RowId>>& at(std::size_t cut) const { return rows_[cut]; }
  void remember(std::size_t cut, std::vector<RowId> rows) { rows_[cut] = std::move(rows); }
  void clear() noexcept { index_ = nullptr; }

 private:
  const Index* index_ = nullptr;
  bool all_characters_ = false;
  std::string query_;
  std::vector<std::optional<std::vector<RowId>>> rows_;
};

// Appends to `out` the joins of the query whose texts it does not hold yet,
// in order, until it holds `limit`; `plan`, `left` and `prefixes` may be null
// (a plan with syllable ends must come without `left`).
void append_joins(const Index& index, std::string_view query, bool all_characters, const grammar::Grammar& grammar,
                  const query::PinyinQueryPlan* plan, LeftWords* left, PrefixRanges* prefixes,
                  std::vector<SentenceCandidate>& out, std::size_t limit);

}  // namespace vl_engine::index::join
