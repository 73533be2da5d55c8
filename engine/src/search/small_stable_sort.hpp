#pragma once
// Stable sorting tuned for the short lists of the sentence search: insertion
// up to 20 elements (no buffer), a merge sort above.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace vl_engine::index {

inline constexpr std::size_t kInsertionSortLimit = 20;

// `less(a, b)` is a strict weak order; equal elements keep their order.
template <typename It, typename Less>
void small_stable_sort(It first, It last, Less less) {
  const auto n = static_cast<std::size_t>(std::distance(first, last));
  if (n < 2) return;
  if (n > kInsertionSortLimit) {
    std::stable_sort(first, last, less);
    return;
  }
  for (It i = std::next(first); i != last; ++i) {
    if (!less(*i, *std::prev(i))) continue;
    auto value = std::move(*i);
    It j = i;
    do {
      *j = std::move(*std::prev(j));
      --j;
    } while (j != first && less(value, *std::prev(j)));
    *j = std::move(value);
  }
}

}  // namespace vl_engine::index
