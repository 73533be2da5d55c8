#pragma once
// The best few of a list in order, for the short selections of the sentence
// search: insertion into the kept front, no heap and no buffer.
#include <cstddef>
#include <iterator>
#include <utility>

namespace vl_engine::index {

// Leaves in [first, middle) the first `middle - first` elements of
// [first, last) as std::stable_sort under `less` would order them, and the
// others in [middle, last) in no set order; `middle` is at most `last`.
// `less` is a strict weak order.
// An element that does not beat the worst one kept costs one comparison;
// one that does is moved into place, so the kept front should be short.
template <typename It, typename Less>
void small_partial_sort(It first, It middle, It last, Less less) {
  if (first == middle) return;
  using Value = typename std::iterator_traits<It>::value_type;
  // Places `value` in the sorted front [first, j], after its equals: they
  // came first.
  const auto place = [&](It j, Value value) {
    while (j != first && less(value, *std::prev(j))) {
      *j = std::move(*std::prev(j));
      --j;
    }
    *j = std::move(value);
  };
  It i = first;
  // Filling the front: each element joins it where it stands.
  for (; i != middle; ++i) place(i, std::move(*i));
  const It worst = std::prev(middle);
  for (; i != last; ++i) {
    if (!less(*i, *worst)) continue;
    Value value = std::move(*i);
    // The evicted element takes the newcomer's place among the others.
    *i = std::move(*worst);
    place(worst, std::move(value));
  }
}

}  // namespace vl_engine::index
