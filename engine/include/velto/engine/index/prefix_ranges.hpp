#pragma once
// The row ranges of the pieces of one typed query, kept while it grows.
// Typing asks again after every key for the rows whose code begins with
// query[from, to), for many starts and ends; the range of a piece holds the
// range of every longer piece from the same start, so each new end is
// searched inside the range of the end before it instead of over the whole
// index. Answers are exactly those of Index::prefixed_indexes and
// Index::exact_indexes_with_prefix.
//
// A PrefixRanges serves one index and one thread at a time; it recognises the
// index by identity and forgets what it knew when another one is asked.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velto/engine/index/index.hpp"
#include "velto/engine/index/position_tables.hpp"

namespace vl_engine::index {

class PrefixRanges {
 public:
  // The rows whose code begins with query[from, to) (from < to ≤ size).
  EntryIndexes prefixed(const Index& index, std::string_view query, std::size_t from, std::size_t to);
  // The rows whose code is query[from, to), and whether any code begins with it.
  ExactRun exact(const Index& index, std::string_view query, std::size_t from, std::size_t to);
  void clear() noexcept;

  // A row whose code is a beginning of the query, as the consumable prefix
  // lookups read it.
  struct PrefixRow {
    RowId row = 0;
    std::uint32_t weight = 0;
    std::string_view word;
  };
  // The rows whose code is query[0, to) that Index::passes admits under
  // `all_characters` (and that are one character, with
  // `single_characters`), heaviest first, then lower row. Every key asks
  // for them again for every beginning of the query; each is looked up and
  // ranked once while it lasts.
  const std::vector<PrefixRow>& prefix_rows(const Index& index, std::string_view query, std::size_t to,
                                            bool all_characters, bool single_characters);

 private:
  struct Known {
    PrefixRange prefixed;
    // End of the run of rows whose code equals the piece; npos until asked.
    std::size_t exact_end = static_cast<std::size_t>(-1);
  };
  // Keeps what holds for `query`: pieces that lie inside its common
  // beginning with the last query.
  void sync(const Index& index, std::string_view query);
  // The piece's entry, searched from the longest known piece of its start;
  // null when the piece holds a byte outside the alphabet (the narrowing
  // holds only for letters of the code order).
  Known* known(const Index& index, std::string_view query, std::size_t from, std::size_t to);

  IndexMark index_;
  std::string query_;
  // The alphabet outside_before_ was counted under.
  vl_index_cache::RankTable ranks_{};
  // outside_before_[i]: how many of query_'s first i bytes lie outside the
  // index's alphabet.
  std::vector<std::size_t> outside_before_;
  // known_[from][k]: the piece query[from, from + k + 1); a start's pieces
  // end at its first piece without rows, which stands for every longer one.
  std::vector<std::vector<Known>> known_;
  // prefix_rows_[to][kind]: the prefix rows of query[0, to) of each kind
  // (all_characters + 2 * single_characters), once looked up.
  struct PrefixRows {
    bool known[4] = {};
    std::vector<PrefixRow> rows[4];
  };
  std::vector<PrefixRows> prefix_rows_;
  // Outside these every start holds no pieces, and past rows_to_ no prefix
  // rows are known: a new answer on every key clears what the searches near
  // the input's end looked up, not every position.
  TouchedPositions known_starts_;
  std::size_t rows_to_ = 0;
};

}  // namespace vl_engine::index
