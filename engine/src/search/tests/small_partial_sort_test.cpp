// The best few of a list must come out as a stable sort orders them, ties
// by the order they came in, whatever order the list is in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "../small_partial_sort.hpp"

using vl_engine::index::small_partial_sort;

namespace {

// arrival is the item's place in the input, so two items of one key still differ under ==, and
// ties that come out swapped are noticed when results are compared.
struct Item {
  int key = 0;
  int arrival = 0;
  bool operator==(const Item&) const = default;
};

// Orders by key alone: items of one key are ties.
bool lower_key(const Item& a, const Item& b) { return a.key < b.key; }

enum class Shape { Ascending, Descending, FewKeys, AllTied, Shuffled };

// Ascending and Descending give distinct keys, the latter from n down to 1. FewKeys draws from 0
// to 2, so 40 items are bound to hold long runs of ties.
std::vector<Item> make(Shape shape, int n, std::mt19937& random) {
  std::vector<Item> items;
  for (int i = 0; i < n; ++i) {
    int key = 0;
    switch (shape) {
      case Shape::Ascending: key = i; break;
      case Shape::Descending: key = n - i; break;
      case Shape::FewKeys: key = static_cast<int>(random() % 3); break;
      case Shape::AllTied: key = 7; break;
      case Shape::Shuffled: key = static_cast<int>(random() % 1000); break;
    }
    items.push_back({key, i});
  }
  return items;
}

}  // namespace

TEST(SmallPartialSort, KeepsTheFrontOfAStableSort) {
  struct Case {
    Shape shape;
    int n;
    int keep;
  };
  // keep must not exceed n, as it is added to begin(). The table covers an empty list, keep 0,
  // keep equal to n, and 8 kept of 9.
  const Case cases[] = {
      {Shape::Ascending, 0, 0},  {Shape::Ascending, 1, 1},   {Shape::Ascending, 40, 8},
      {Shape::Descending, 40, 8}, {Shape::Descending, 8, 8}, {Shape::FewKeys, 40, 8},
      {Shape::FewKeys, 100, 32}, {Shape::AllTied, 20, 5},    {Shape::Shuffled, 300, 32},
      {Shape::Shuffled, 9, 8},   {Shape::Shuffled, 30, 0},   {Shape::FewKeys, 5, 5},
  };
  std::mt19937 random(64);
  for (const Case& c : cases) {
    for (int round = 0; round < 20; ++round) {
      const std::vector<Item> input = make(c.shape, c.n, random);
      std::vector<Item> expected = input;
      std::stable_sort(expected.begin(), expected.end(), lower_key);
      std::vector<Item> got = input;
      small_partial_sort(got.begin(), got.begin() + c.keep, got.end(), lower_key);
      const auto where = ::testing::Message() << "shape " << static_cast<int>(c.shape) << " n " << c.n << " keep "
                                              << c.keep << " round " << round;
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + c.keep, expected.begin())) << where;
      // The others are all still there.
      const auto by_arrival = [](const Item& a, const Item& b) { return a.arrival < b.arrival; };
      // Arrivals are unique and input was built in their order, so sorting by arrival must give
      // input back; a lost or doubled item breaks the match. This has to follow the check of the
      // front, whose order it destroys.
      std::sort(got.begin(), got.end(), by_arrival);
      ASSERT_EQ(got, input) << where;
    }
  }
}
