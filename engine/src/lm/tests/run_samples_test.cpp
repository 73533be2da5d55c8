#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../run_samples.hpp"

namespace vl_engine::grammar {
namespace {

// Runs of every length around the stride and the shortest sampled length,
// starting at every offset from a sample, with and without a run after
// them: every identifier from below the first to above the last narrows to
// a part of the run that holds it exactly when the run does, and a sampled
// run narrows to at most one stride.
template <std::size_t kStride, std::size_t kShortestSampled>
void expect_narrowed_runs_find_what_whole_runs_do() {
  std::vector<std::size_t> lengths = {0, 1, 2, 3 * kStride};
  for (std::size_t around : {kStride, 2 * kStride, kShortestSampled, 4 * kShortestSampled}) {
    for (std::size_t length = around - 2; length <= around + 2; ++length) lengths.push_back(length);
  }
  std::size_t sampled = 0;
  for (std::size_t offset = 0; offset < kStride; ++offset) {
    for (std::size_t length : lengths) {
      for (bool followed : {false, true}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length << " followed " << followed);
        // A run before, ids 1..offset; the run, even ids 2..2·length; a run
        // after, whose small ids would mislead a search running past the end.
        std::vector<std::uint16_t> table;
        for (std::size_t i = 1; i <= offset; ++i) table.push_back(static_cast<std::uint16_t>(i));
        const TableRange run{static_cast<std::uint32_t>(table.size()),
                             static_cast<std::uint32_t>(table.size() + length)};
        for (std::size_t i = 1; i <= length; ++i) table.push_back(static_cast<std::uint16_t>(2 * i));
        if (followed) table.insert(table.end(), {1, 2, 3});
        RunSamples<kStride, kShortestSampled> samples;
        samples.take(std::span<const std::uint16_t>(table), [](std::uint16_t id) { return id; });
        ASSERT_EQ(samples.ids().size(), (table.size() + kStride - 1) / kStride);
        if (length >= kShortestSampled) ++sampled;
        const auto whole_begin = table.begin() + run.start;
        const auto whole_end = table.begin() + run.end;
        for (std::uint32_t id = 0; id <= 2 * length + 1; ++id) {
          const TableRange part = samples.narrow(run, id);
          ASSERT_LE(run.start, part.start) << id;
          ASSERT_LE(part.start, part.end) << id;
          ASSERT_LE(part.end, run.end) << id;
          if (length >= kShortestSampled) {
            ASSERT_LE(part.end - part.start, kStride) << id;
          }
          ASSERT_EQ(std::binary_search(table.begin() + part.start, table.begin() + part.end, id),
                    std::binary_search(whole_begin, whole_end, id))
              << id;
        }
      }
    }
  }
  EXPECT_GT(sampled, 0u);
}

TEST(RunSamples, NarrowedRunsFindWhatWholeRunsDo) {
  expect_narrowed_runs_find_what_whole_runs_do<4, 8>();
  expect_narrowed_runs_find_what_whole_runs_do<4, 16>();
  expect_narrowed_runs_find_what_whole_runs_do<16, 64>();
  expect_narrowed_runs_find_what_whole_runs_do<32, 128>();
}

// Samples of packed entries are taken through the caller's reading of an
// identifier, at every stride-th position of the table.
TEST(RunSamples, SamplesEveryStrideThEntryThroughItsIdentifier) {
  std::vector<std::uint32_t> packed;
  for (std::uint32_t i = 0; i < 9; ++i) packed.push_back(((10 + i) << 16) | (0xFFFF - i));
  RunSamples<4, 8> samples;
  samples.take(std::span<const std::uint32_t>(packed), [](std::uint32_t entry) { return entry >> 16; });
  EXPECT_EQ(std::vector<std::uint16_t>(samples.ids().begin(), samples.ids().end()),
            (std::vector<std::uint16_t>{10, 14, 18}));
}

}  // namespace
}  // namespace vl_engine::grammar
