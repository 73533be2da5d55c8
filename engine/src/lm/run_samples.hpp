#pragma once
// Samples that shorten searches over the long runs of a table sorted run by
// run (the compact grammar's bigrams after one character, the trigram
// seconds after one first character). A binary search over a run of
// thousands of entries reads a new cache line at nearly every step; the
// samples, every kStride-th identifier of the whole table in a dense array,
// are searched first, so that the table itself is read only within the
// kStride entries after the last sample not above the identifier sought.
// The samples lie at the same positions whatever the runs, so a run needs
// no index of its own: those inside it are the ones it uses. Runs shorter
// than kShortestSampled are searched whole.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velto/engine/grammar.hpp"

namespace vl_engine::grammar {

template <std::size_t kStride, std::size_t kShortestSampled>
class RunSamples {
  // A sampled run holds at least two samples, and its first sample lies
  // under kStride entries from its start.
  static_assert(std::has_single_bit(kStride) && kShortestSampled >= 2 * kStride);

 public:
  // Samples `table`, whose runs are sorted by `id_of(entry)`.
  template <typename T, typename IdOf>
  void take(std::span<const T> table, IdOf id_of) {
    ids_.resize((table.size() + kStride - 1) / kStride);
    for (std::size_t k = 0; k < ids_.size(); ++k) ids_[k] = static_cast<std::uint16_t>(id_of(table[k * kStride]));
    ids_.shrink_to_fit();
  }

  // The part of `run` that holds `id` if the run does. `run` lies within
  // the sampled table; a short or empty run is returned as it is.
  TableRange narrow(TableRange run, std::uint32_t id) const noexcept {
    if (std::size_t{run.end} < std::size_t{run.start} + kShortestSampled) return run;
    const std::size_t first = (run.start + kStride - 1) / kStride;
    std::size_t base = first;
    std::size_t size = (run.end - 1) / kStride - first + 1;
    // Halving without a branch on the comparison: the comparisons of a
    // search go either way at random.
    while (size > 1) {
      const std::size_t half = size / 2;
      if (ids_[base + half] <= id) base += half;
      size -= half;
    }
    if (ids_[base] > id) return {run.start, static_cast<std::uint32_t>(first * kStride)};
    const std::size_t from = base * kStride;
    return {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(std::min<std::size_t>(from + kStride, run.end))};
  }

  std::span<const std::uint16_t> ids() const noexcept { return ids_; }

 private:
  std::vector<std::uint16_t> ids_;
};

}  // namespace vl_engine::grammar
