#pragma once
// Scoped worker threads for the builders of the shape lexicons and the shape
// sentence index: map over ranges or items, a bucketed parallel sort and a
// parallel gather. They are the only code of the core that starts threads.
// Every worker may borrow the caller's data and has finished before the
// routine returns, whether it succeeds or throws; there is no pool and no
// setting. Results never depend on timing or on the number of threads.
//
// The thread count follows the processors this process may run on
// (sched_getaffinity; 1 when unreadable) and never exceeds 8 per call. A
// worker that cannot be started is no error: its work runs on the caller's
// thread. A worker's failure reaches the caller as
// index::InvariantFailure("并行任务出错") once every started worker has
// finished; a failure on the caller's own thread propagates unchanged.
#include <pthread.h>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "velto/base/checksum.hpp"

#include "velto/engine/index/index.hpp"

namespace vl_engine::parallel {

inline constexpr std::size_t kMaxThreads = 8;
inline constexpr std::string_view kWorkerFailed = "并行任务出错";

// A half-open interval of item positions and its ordinal among the ranges
// of one call.
struct Range {
  std::size_t ordinal = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Range&) const = default;
};

// Processors available to this process; 1 when they cannot be read.
std::size_t available_parallelism() noexcept;

// min(available parallelism, 8): the worker count of the callers that cut
// their input into ranges.
inline std::size_t worker_count() noexcept { return std::min(available_parallelism(), kMaxThreads); }

// [0, len) cut into max(n, 1) contiguous ranges whose sizes differ by at most
// one: range i is [i·len/n, (i+1)·len/n).
std::vector<Range> split_ranges(std::uint64_t len, std::size_t n);

// The chunks of `gather` for `count` records on `threads` threads: chunk
// size ceil(count / threads) (at least 1), the last chunk possibly shorter.
std::vector<Range> gather_chunks(std::uint64_t count, std::size_t threads);

namespace testing {
// While alive, available_parallelism() on this thread answers `count`
// (0 stands for "cannot be read"). For tests only.
class ParallelismOverride {
 public:
  explicit ParallelismOverride(std::size_t count) noexcept;
  ~ParallelismOverride();
  ParallelismOverride(const ParallelismOverride&) = delete;
  ParallelismOverride& operator=(const ParallelismOverride&) = delete;

 private:
  std::optional<std::size_t> previous_;
};

// While alive, no worker thread can be started from this thread. For tests.
class FailThreadCreation {
 public:
  FailThreadCreation() noexcept;
  ~FailThreadCreation();
  FailThreadCreation(const FailThreadCreation&) = delete;
  FailThreadCreation& operator=(const FailThreadCreation&) = delete;

 private:
  bool previous_;
};
}  // namespace testing

namespace detail {

// One worker thread with a 2 MiB stack running a body that may borrow the
// caller's data. The body's failure is kept for the caller.
class Worker {
 public:
  explicit Worker(std::move_only_function<void()> body) : body_(std::move(body)) {}
  ~Worker() { (void)join(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // False when no thread could be started; the body has not run then.
  bool start() noexcept;
  // Waits for the thread (once); the body's failure, or null.
  std::exception_ptr join() noexcept;

 private:
  static void* run(void* self) noexcept;
  std::move_only_function<void()> body_;
  std::exception_ptr failure_;
  pthread_t thread_{};
  bool running_ = false;
};

// Owns the workers of one call and joins every one still running when it
// ends, so that no thread outlives a caller that throws.
class WorkerScope {
 public:
  WorkerScope() = default;
  ~WorkerScope() = default;
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;

  // The started worker, or null when the thread could not be started.
  Worker* spawn(std::move_only_function<void()> body);

 private:
  std::vector<std::unique_ptr<Worker>> workers_;
};

[[noreturn]] void invariant_failure(std::string_view what);

}  // namespace detail

// One body on a worker beside the caller, for a reader whose next steps do
// not need its result: start() (false when no thread could be started: the
// body has not run, run it on the caller's thread), join() before reading
// what it wrote.
using Worker = detail::Worker;

// The checksum of bytes a reader goes on checking meanwhile: summed on a
// worker (on the caller's thread when none could be started) and waited for
// the first time it is asked for.
class BackgroundChecksum {
 public:
  explicit BackgroundChecksum(std::span<const std::uint8_t> bytes)
      : bytes_(bytes), worker_([this] { sum_ = vl_base::lane_checksum(bytes_); }), in_background_(worker_.start()) {}
  BackgroundChecksum(const BackgroundChecksum&) = delete;
  BackgroundChecksum& operator=(const BackgroundChecksum&) = delete;

  std::uint64_t get() noexcept {
    if (!known_) {
      // lane_checksum throws nothing: the worker has no failure to pass on.
      if (in_background_) {
        (void)worker_.join();
      } else {
        sum_ = vl_base::lane_checksum(bytes_);
      }
      known_ = true;
    }
    return sum_;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t sum_ = 0;
  Worker worker_;
  bool in_background_;
  bool known_ = false;
};

// Applies `operation` to every item and returns the results in item order.
// Zero or one item runs on the caller's thread; otherwise every item gets
// its own worker, all started before any is waited for.
template <typename T, typename Operation>
auto map_items(std::vector<T> items, const Operation& operation)
    -> std::vector<std::invoke_result_t<const Operation&, T>> {
  using R = std::invoke_result_t<const Operation&, T>;
  std::vector<R> results;
  results.reserve(items.size());
  if (items.size() <= 1) {
    for (T& item : items) results.push_back(operation(std::move(item)));
    return results;
  }
  // The item travels through its slot exactly once: to the worker, or back
  // to the caller when the worker could not be started.
  struct Slot {
    std::mutex lock;
    std::optional<T> item;
    std::optional<R> result;
  };
  std::vector<std::shared_ptr<Slot>> slots;
  slots.reserve(items.size());
  std::vector<detail::Worker*> workers(items.size(), nullptr);
  std::vector<std::optional<T>> kept(items.size());
  detail::WorkerScope scope;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto slot = std::make_shared<Slot>();
    slot->item.emplace(std::move(items[i]));
    workers[i] = scope.spawn([slot, &operation] {
      std::optional<T> item;
      {
        std::lock_guard guard(slot->lock);
        if (!slot->item) detail::invariant_failure("每项只取一次");
        item.swap(slot->item);
      }
      slot->result.emplace(operation(std::move(*item)));
    });
    if (!workers[i]) {
      std::lock_guard guard(slot->lock);
      if (!slot->item) detail::invariant_failure("开线程失败时这项还在");
      kept[i].swap(slot->item);
    }
    slots.push_back(std::move(slot));
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (workers[i]) {
      if (workers[i]->join()) detail::invariant_failure(kWorkerFailed);
      results.push_back(std::move(*slots[i]->result));
    } else {
      results.push_back(operation(std::move(*kept[i])));
    }
  }
  return results;
}

// Cuts [0, len) into max(n, 1) ranges (split_ranges) and returns
// operation(ordinal, range) for each, in range order. One range runs on the
// caller's thread; otherwise every range, empty ones included, gets a worker.
template <typename Operation>
auto map_ranges(std::uint64_t len, std::size_t n, const Operation& operation)
    -> std::vector<std::invoke_result_t<const Operation&, std::size_t, Range>> {
  std::vector<Range> ranges = split_ranges(len, n);
  if (ranges.size() == 1) {
    std::vector<std::invoke_result_t<const Operation&, std::size_t, Range>> one;
    one.push_back(operation(std::size_t{0}, ranges.front()));
    return one;
  }
  return map_items(std::move(ranges), [&operation](Range r) { return operation(r.ordinal, r); });
}

// Sorts every sub-array of the worklist with `compare` (three-way), longest
// first, on up to min(available parallelism, entries, 8) threads of which
// the caller's is one. The sub-arrays must be disjoint.
template <typename T, typename Compare>
void sort_buckets(std::vector<std::span<T>> worklist, const Compare& compare) {
  std::stable_sort(worklist.begin(), worklist.end(),
                   [](const std::span<T>& a, const std::span<T>& b) { return a.size() < b.size(); });
  const std::size_t threads = std::min(available_parallelism(), worklist.size());
  std::mutex lock;
  auto drain = [&] {
    for (;;) {
      std::span<T> next;
      {
        std::lock_guard guard(lock);
        if (worklist.empty()) return;
        next = worklist.back();
        worklist.pop_back();
      }
      if (next.size() >= 2) {
        std::sort(next.begin(), next.end(), [&compare](const T& a, const T& b) { return compare(a, b) < 0; });
      }
    }
  };
  std::vector<detail::Worker*> workers;
  {
    detail::WorkerScope scope;
    if (threads > 1) {
      for (std::size_t i = 0; i + 1 < std::min(threads, kMaxThreads); ++i) {
        if (auto* w = scope.spawn(drain)) workers.push_back(w);
      }
    }
    drain();
    bool worker_failed = false;
    for (detail::Worker* w : workers) worker_failed = static_cast<bool>(w->join()) || worker_failed;
    if (worker_failed) detail::invariant_failure(kWorkerFailed);
  }
}

// Sorts `items` in place: counted into `bucket_count` buckets by `key`, then
// every bucket sorted by `compare` in parallel (sort_buckets). An item of a
// lower bucket must compare less than one of a higher bucket; the result is
// then the array sorted by `compare`. Not stable.
template <typename T, typename Key, typename Compare>
void sort_bucketed(std::span<T> items, std::size_t bucket_count, const Key& key, const Compare& compare) {
  if (items.empty()) return;
  std::vector<std::uint64_t> bounds(bucket_count + 1, 0);
  for (const T& item : items) {
    const std::size_t b = key(item);
    if (b >= bucket_count) detail::invariant_failure("桶号越界");
    ++bounds[b + 1];
  }
  for (std::size_t b = 0; b < bucket_count; ++b) bounds[b + 1] += bounds[b];
  std::vector<std::uint64_t> fill(bounds.begin(), bounds.end() - 1);
  for (std::size_t b = 0; b < bucket_count; ++b) {
    while (fill[b] < bounds[b + 1]) {
      const std::uint64_t p = fill[b];
      const std::size_t k = key(items[p]);
      if (k == b) {
        ++fill[b];
      } else {
        std::swap(items[p], items[fill[k]]);
        ++fill[k];
      }
    }
  }
  std::vector<std::span<T>> worklist;
  for (std::size_t b = 0; b < bucket_count; ++b) {
    const std::uint64_t size = bounds[b + 1] - bounds[b];
    if (size >= 2) worklist.push_back(items.subspan(bounds[b], size));
  }
  bounds = {};
  fill = {};
  sort_buckets(std::move(worklist), compare);
}

// A new array of `count` records in which record i is source[index_of(i)],
// copied in up to min(available parallelism, 8) chunks on worker threads.
template <typename T, typename IndexOf>
std::vector<T> gather(std::uint64_t count, const IndexOf& index_of, std::span<const T> source) {
  static_assert(std::is_trivially_copyable_v<T>, "gather copies plain records");
  std::vector<T> out(count);
  T* target = out.data();
  map_items(gather_chunks(count, std::min(available_parallelism(), kMaxThreads)), [&](Range chunk) {
    for (std::uint64_t i = chunk.start; i < chunk.end; ++i) {
      const std::uint64_t from = index_of(i);
      if (from >= source.size()) detail::invariant_failure("取数越界");
      target[i] = source[from];
    }
    return true;
  });
  return out;
}

}  // namespace vl_engine::parallel
