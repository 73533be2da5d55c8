#pragma once
// The two-word joins of a query, with an optional memory of what holds from
// one search to the next.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/index/prefix_ranges.hpp"

namespace vl_engine::index::join {

// What the joins of queries without syllable ends keep between searches: the
// ranked left words of each prefix (the rows whose code is query[0, p) depend
// only on that prefix, so a search typed key by key looks each up once), and
// the joins found at each cut of the last query (they depend on the whole
// query, so searches of the same query share them, a session's plain and
// initials searches above all).
class JoinMemory {
 public:
  // Keeps what still holds for `query` under these settings.
  void reset(const Index& index, const grammar::Grammar& grammar, std::string_view query, bool all_characters);
  // The ranked rows of query[0, cut), when known.
  const std::optional<std::vector<RowId>>& left_at(std::size_t cut) const { return left_[cut]; }
  void remember_left(std::size_t cut, std::vector<RowId> rows) { left_[cut] = std::move(rows); }
  // The joins at `cut` in order, without repeated texts, when known.
  const std::vector<SentenceCandidate>* joins_at(std::size_t cut) const {
    return joins_known_[cut] ? &joins_[cut] : nullptr;
  }
  const std::vector<SentenceCandidate>& remember_joins(std::size_t cut, std::vector<SentenceCandidate>& joins);
  void clear() noexcept { index_.clear(); }

 private:
  IndexMark index_;
  const grammar::Grammar* grammar_ = nullptr;
  bool all_characters_ = false;
  std::string query_;
  std::vector<std::optional<std::vector<RowId>>> left_;
  std::vector<std::vector<SentenceCandidate>> joins_;
  std::vector<std::uint8_t> joins_known_;
};

// Appends to `out` the joins of the query whose texts it does not hold yet,
// in order, until it holds `limit`; `plan`, `memory` and `prefixes` may be
// null (a plan with syllable ends must come without `memory`, which is reset
// for the query here).
void append_joins(const Index& index, std::string_view query, bool all_characters, const grammar::Grammar& grammar,
                  const query::PinyinQueryPlan* plan, JoinMemory* memory, PrefixRanges* prefixes,
                  std::vector<SentenceCandidate>& out, std::size_t limit);

}  // namespace vl_engine::index::join
