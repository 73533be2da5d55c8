// Tables with an entry per input position: a table extended to an input's
// length holds at least that many entries, keeps the allocations of a few
// past it, and gives those further out back once a shorter input follows.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "velto/engine/index/position_tables.hpp"

using vl_engine::index::extend_positions;
using vl_engine::index::kSparePositions;

TEST(PositionTables, ExtendedTablesKeepEntriesNearTheInputAndGiveFarOnesBack) {
  struct Step {
    std::size_t size;      // the input's length asked for
    std::size_t expected;  // the table's entries after it
  };
  // Typing up, keys taken back, a prefix a few letters short, a long input,
  // and short ones after it.
  const Step steps[] = {{5, 5},   {12, 12},   {3, 12},   {12, 12}, {40, 40}, {30, 40},
                        {2, 2 + kSparePositions}, {300, 300}, {7, 7 + kSparePositions}, {70, 70}, {0, kSparePositions}};
  std::vector<std::vector<int>> table;
  for (const Step& step : steps) {
    // Each entry filled as a lattice fills its cells: its own buffer, to be
    // reused for as long as the entry is kept.
    std::vector<const int*> buffers;
    for (std::size_t i = 0; i < table.size(); ++i) buffers.push_back(table[i].empty() ? nullptr : table[i].data());
    extend_positions(table, step.size);
    EXPECT_EQ(table.size(), step.expected) << "asked for " << step.size;
    for (std::size_t i = 0; i < buffers.size() && i < table.size(); ++i) {
      EXPECT_EQ(table[i].empty() ? nullptr : table[i].data(), buffers[i]) << "entry " << i << " at " << step.size;
    }
    for (std::size_t i = 0; i < step.size; ++i) {
      if (table[i].empty()) table[i].assign(4, static_cast<int>(i));
    }
  }
}
