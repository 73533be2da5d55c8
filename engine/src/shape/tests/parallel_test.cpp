/*
 * Checks how work is cut into ranges, run on threads and put back in order, for mapping, gathering
 * and bucketed sorting. Thread ids returned or recorded by the callbacks show whether work ran on
 * the caller or on a worker, and results are compared with the same work done serially. Two scoped
 * guards steer the conditions: ParallelismOverride sets the thread count seen by the current
 * thread, and FailThreadCreation forces work inline. Both act until their scope ends, so their
 * place in a test matters. Failures differ by path: one from a worker surfaces as
 * InvariantFailure, an inline one keeps its own type.
 */
#include "velto/engine/shape/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <compare>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace parallel = vl_engine::parallel;
using parallel::Range;
using parallel::testing::FailThreadCreation;
using parallel::testing::ParallelismOverride;

namespace {

// Drops the ordinals, so that ranges compare and print as plain pairs.
std::vector<std::pair<std::uint64_t, std::uint64_t>> bounds(const std::vector<Range>& ranges) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const Range& r : ranges) out.emplace_back(r.start, r.end);
  return out;
}

struct Ran {
  Range range;
  std::thread::id thread;
};

// Each result records its range and the thread that ran it; the ordinal passed in must equal the
// one stored in the range.
std::vector<Ran> run_ranges(std::uint64_t len, std::size_t n) {
  return parallel::map_ranges(len, n, [](std::size_t ordinal, Range r) {
    EXPECT_EQ(ordinal, r.ordinal);
    return Ran{r, std::this_thread::get_id()};
  });
}

}  // namespace

TEST(ParallelRanges, SplitSpreadsTheLargerRangesAmongTheSmaller) {
  using B = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    std::uint64_t len;
    std::size_t n;
    B expected;
  };
  // Cut i lies at i × len / n rounded down: 10 on 4 cuts at 2, 5 and 7. More ranges than items
  // leave empty ones, and n = 0 counts as one range. In the last case the products reach 3 × 2^62,
  // which still fits in 64 unsigned bits.
  const std::vector<Case> cases = {
      {10, 4, B{{0, 2}, {2, 5}, {5, 7}, {7, 10}}},
      {3, 8, B{{0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}}},
      {0, 8, B(8, {0, 0})},
      {7, 0, B{{0, 7}}},
      {1ULL << 62, 3, B{{0, (1ULL << 62) / 3}, {(1ULL << 62) / 3, (2ULL << 62) / 3}, {(2ULL << 62) / 3, 1ULL << 62}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bounds(parallel::split_ranges(c.len, c.n)), c.expected) << c.len << " on " << c.n;
  }
}

TEST(ParallelRanges, EveryRangeGetsAWorkerAndResultsComeInRangeOrder) {
  const auto caller = std::this_thread::get_id();
  const auto four = run_ranges(10, 4);
  ASSERT_EQ(four.size(), 4U);
  std::vector<Range> ranges;
  for (const Ran& r : four) {
    ranges.push_back(r.range);
    // With several ranges the caller runs none of them itself.
    EXPECT_NE(r.thread, caller);
  }
  EXPECT_EQ(bounds(ranges), bounds(parallel::split_ranges(10, 4)));

  const auto eight = run_ranges(3, 8);
  ASSERT_EQ(eight.size(), 8U);
  std::size_t empty = 0;
  for (std::size_t i = 0; i < eight.size(); ++i) {
    EXPECT_EQ(eight[i].range.ordinal, i);
    EXPECT_NE(eight[i].thread, caller);
    // The comparison adds 0 or 1. Three items over eight ranges leave five empty, and those still
    // get a worker.
    empty += eight[i].range.start == eight[i].range.end;
  }
  EXPECT_EQ(empty, 5U);
}

TEST(ParallelRanges, OneRangeRunsOnTheCallersThread) {
  for (std::size_t n : {0, 1}) {
    const auto one = run_ranges(10, n);
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(bounds({one[0].range}), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 10}}));
    EXPECT_EQ(one[0].thread, std::this_thread::get_id());
  }
}

TEST(ParallelItems, NoItemOrOneItemStartsNoThread) {
  auto none = parallel::map_items(std::vector<int>{}, [](int v) { return v; });
  EXPECT_TRUE(none.empty());
  auto one = parallel::map_items(std::vector<int>{7}, [](int) { return std::this_thread::get_id(); });
  ASSERT_EQ(one.size(), 1U);
  EXPECT_EQ(one[0], std::this_thread::get_id());
}

// A unique_ptr cannot be copied, so this compiles only if items and results are moved all the way
// through.
TEST(ParallelItems, MoveOnlyItemsAndResultsArriveInItemOrder) {
  std::vector<std::unique_ptr<int>> items;
  for (int i = 0; i < 6; ++i) items.push_back(std::make_unique<int>(i));
  auto out = parallel::map_items(std::move(items), [](std::unique_ptr<int> v) { return std::make_unique<int>(*v * 10); });
  ASSERT_EQ(out.size(), 6U);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(*out[i], i * 10);
}

TEST(ParallelItems, WithoutThreadsTheSameResultsAreComputedInline) {
  const std::vector<int> items = {3, 1, 4, 1, 5};
  auto square = [](int v) { return std::pair(v * v, std::this_thread::get_id()); };
  auto threaded = parallel::map_items(items, square);
  std::vector<std::pair<int, std::thread::id>> inline_results;
  {
    // The inner block ends the guard before the results are compared; the threaded run above had
    // to come before it.
    FailThreadCreation no_threads;
    inline_results = parallel::map_items(items, square);
  }
  ASSERT_EQ(threaded.size(), inline_results.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(threaded[i].first, inline_results[i].first);
    EXPECT_NE(threaded[i].second, std::this_thread::get_id());
    EXPECT_EQ(inline_results[i].second, std::this_thread::get_id());
  }
}

TEST(ParallelItems, AWorkersFailureIsRaisedAfterEveryWorkerFinished) {
  std::array<std::atomic<bool>, 4> finished{};
  try {
    // Item 1 fails at once while items 2 and 3 sleep for 100 and 150 ms. Raising the failure
    // before joining them would leave their flags unset, and they would go on using locals of this
    // test.
    parallel::map_items(std::vector<int>{0, 1, 2, 3}, [&](int i) {
      if (i == 1) throw std::runtime_error("own text of the worker");
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * i));
      finished[i] = true;
      return i;
    });
    FAIL() << "no failure";
  } catch (const vl_engine::index::InvariantFailure& e) {
    // The worker's own text is replaced by a fixed message.
    EXPECT_STREQ(e.what(), "并行任务出错");
  }
  EXPECT_TRUE(finished[0] && finished[2] && finished[3]);
}

TEST(ParallelItems, AnInlineFailurePropagatesUnchangedAndLaterItemsDoNotRun) {
  std::array<std::atomic<bool>, 3> finished{};
  FailThreadCreation no_threads;
  try {
    parallel::map_items(std::vector<int>{0, 1, 2}, [&](int i) {
      // Inline items run in order on the caller, so item 0 is finished and item 2 is never
      // reached.
      if (i == 1) throw std::runtime_error("inline failure");
      finished[i] = true;
      return i;
    });
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "inline failure");
  }
  EXPECT_TRUE(finished[0]);
  EXPECT_FALSE(finished[2]);
}

TEST(ParallelGather, ChunksFollowTheThreadCount) {
  using B = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // The chunk size is the length divided by the threads, rounded up: 17 on 8 gives 3, hence six
  // chunks with 2 in the last. There can be fewer chunks than threads, but no empty ones.
  EXPECT_EQ(bounds(parallel::gather_chunks(17, 8)), (B{{0, 3}, {3, 6}, {6, 9}, {9, 12}, {12, 15}, {15, 17}}));
  EXPECT_EQ(bounds(parallel::gather_chunks(17, 4)), (B{{0, 5}, {5, 10}, {10, 15}, {15, 17}}));
  EXPECT_EQ(bounds(parallel::gather_chunks(10, 8)), (B{{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}}));
  EXPECT_EQ(bounds(parallel::gather_chunks(1, 8)), (B{{0, 1}}));
  EXPECT_TRUE(parallel::gather_chunks(0, 8).empty());
}

TEST(ParallelGather, CopiesThePermutedRecordsWhateverTheThreadCount) {
  std::vector<std::uint64_t> source(1000);
  // The values are distinct and never zero, so a misplaced record or an unfilled zero slot would
  // show.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = i * 7 + 1;
  // 37 shares no factor with 1000, so each source index is hit exactly once; 28 maps to 1036 −
  // 1000 = 36.
  auto index_of = [](std::uint64_t i) { return (i * 37) % 1000; };
  for (std::size_t threads : {1, 2, 8, 16}) {
    ParallelismOverride count(threads);
    auto out = parallel::gather<std::uint64_t>(1000, index_of, source);
    ASSERT_EQ(out.size(), 1000U);
    for (std::uint64_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], source[index_of(i)]) << threads;
  }
  EXPECT_TRUE(parallel::gather<std::uint64_t>(0, index_of, source).empty());
}

TEST(ParallelSort, BucketedOrderEqualsAFullSort) {
  std::mt19937_64 random(75);
  struct Item {
    std::uint64_t key;
    std::uint32_t id;
  };
  std::vector<Item> items(50'000);
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    // A few hot buckets among many sparse ones.
    const std::uint64_t top = (i % 3 == 0) ? (random() % 4) : (random() % 0x10000);
    // The top 16 bits choose the bucket. About 16,667 items fall into four hot buckets, the rest
    // spread over 65,536. The id is the item's first position.
    items[i] = Item{(top << 48) | (random() & 0xFFFF'FFFF'FFFF) , i};
  }
  auto compare = [](const Item& a, const Item& b) {
    if (auto c = a.key <=> b.key; c != 0) return c;
    // Ids are unique, so no two items tie and there is just one correct order, even for an
    // unstable sort.
    return a.id <=> b.id;
  };
  auto expected = items;
  std::sort(expected.begin(), expected.end(), [&](const Item& a, const Item& b) { return compare(a, b) < 0; });
  for (std::size_t threads : {1, 8}) {
    ParallelismOverride count(threads);
    auto sorted = items;
    // The bucket number must rise with the order of compare; here it is the high part of the key,
    // so sorting inside buckets completes the full order.
    parallel::sort_bucketed(std::span<Item>(sorted), 0x10000, [](const Item& x) { return x.key >> 48; }, compare);
    for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i].id, expected[i].id) << threads;
  }
}

TEST(ParallelSort, OneBucketIsSortedByTheCallerAlone) {
  ParallelismOverride count(8);
  std::vector<int> items = {5, 3, 9, 1, 7, 2};
  std::set<std::thread::id> threads;
  // The comparison may run on several threads if the sort uses them, so the set needs the lock.
  std::mutex lock;
  // All items share bucket 4 of 16, which leaves nothing to divide although eight threads are
  // offered.
  parallel::sort_bucketed(std::span<int>(items), 16, [](int) { return 4; }, [&](int a, int b) {
    std::lock_guard guard(lock);
    threads.insert(std::this_thread::get_id());
    return a <=> b;
  });
  EXPECT_EQ(items, (std::vector<int>{1, 2, 3, 5, 7, 9}));
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ParallelSort, SingleItemBucketsEndInBucketOrderWithoutComparing) {
  std::vector<int> items = {9, 0, 4, 2};
  bool compared = false;
  // Each value is its own bucket, so placing the items already sorts them.
  parallel::sort_bucketed(std::span<int>(items), 16, [](int v) { return std::size_t(v); }, [&](int a, int b) {
    compared = true;
    return a <=> b;
  });
  EXPECT_EQ(items, (std::vector<int>{0, 2, 4, 9}));
  EXPECT_FALSE(compared);
}

TEST(ParallelSort, AFailingComparisonOnAWorkerIsRaisedAfterAllThreadsStopped) {
  ParallelismOverride count(4);
  std::vector<int> items;
  for (int b = 0; b < 8; ++b) {
    // 17 shares no factor with 50, so each bucket holds 50 distinct values out of order and cannot
    // be sorted without comparisons.
    for (int i = 0; i < 50; ++i) items.push_back(b * 100 + (i * 17) % 50);
  }
  const auto caller = std::this_thread::get_id();
  // Workers set this while the caller polls it, so it must be atomic.
  std::atomic<bool> worker_failed = false;
  bool raised = false;
  try {
    parallel::sort_bucketed(std::span<int>(items), 8, [](int v) { return std::size_t(v / 100); }, [&](int a, int b) {
      if (std::this_thread::get_id() != caller) {
        worker_failed = true;
        throw std::runtime_error("worker comparison");
      }
      // The caller holds its first bucket until a worker has failed on one
      // of the others, so the failure cannot be missed by draining fast.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!worker_failed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      return a <=> b;
    });
  } catch (const vl_engine::index::InvariantFailure& e) {
    raised = true;
    EXPECT_STREQ(e.what(), "并行任务出错");
  }
  // Without this check a sort that swallowed the failure would pass, since the catch block would
  // simply not run.
  EXPECT_TRUE(raised);
}

TEST(ParallelThreads, AvailableParallelismFollowsTheOverrideOnThisThreadOnly) {
  const std::size_t real = parallel::available_parallelism();
  EXPECT_GE(real, 1U);
  {
    ParallelismOverride eight(8);
    EXPECT_EQ(parallel::available_parallelism(), 8U);
    std::size_t elsewhere = 0;
    // A new thread does not inherit the override and sees the real count.
    std::thread([&] { elsewhere = parallel::available_parallelism(); }).join();
    EXPECT_EQ(elsewhere, real);
    // Overrides nest: this one hides the 8, and a count of 0 is reported as 1. Leaving the block
    // undoes both.
    ParallelismOverride unreadable(0);
    EXPECT_EQ(parallel::available_parallelism(), 1U);
  }
  EXPECT_EQ(parallel::available_parallelism(), real);
  // The worker count is the available parallelism capped at 8.
  EXPECT_EQ(parallel::worker_count(), std::min<std::size_t>(real, 8));
}
