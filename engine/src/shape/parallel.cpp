// The thread facility of the parallel routines: pthreads with 2 MiB stacks
// (std::thread cannot set a stack size) and the processor count.
#include "velto/engine/shape/parallel.hpp"

#include <sched.h>

namespace vl_engine::parallel {
namespace {

// Starts and joins worker threads and works out how to divide a number of items among them. A
// Worker runs its body on a pthread and keeps an escaping exception until join hands it back,
// while a WorkerScope owns the workers it has started. The per-thread overrides let tests set the
// processor count or make starts fail.
constexpr std::size_t kStackBytes = std::size_t{2} << 20;

// Test switches; each thread has its own, so tests cannot disturb callers on
// other threads.
thread_local std::optional<std::size_t> parallelism_override;
thread_local bool fail_thread_creation = false;

}  // namespace

// The result is at least 1: an override of 0 is raised, and a failed or empty affinity query falls
// back to one processor.
std::size_t available_parallelism() noexcept {
  if (parallelism_override) return *parallelism_override == 0 ? 1 : *parallelism_override;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<std::size_t>(count) : 1;
}

// Gives exactly n adjoining ranges, some of them empty when len is below n. 10 items in 3 ranges
// are cut at 0, 3, 6 and 10.
std::vector<Range> split_ranges(std::uint64_t len, std::size_t n) {
  if (n == 0) n = 1;
  std::vector<Range> out;
  out.reserve(n);
  // The product is taken in 128 bits so that no length can overflow it.
  auto bound = [&](std::size_t i) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(i) * len / n);
  };
  for (std::size_t i = 0; i < n; ++i) out.push_back(Range{i, bound(i), bound(i + 1)});
  return out;
}

// The chunk size is rounded up, so no chunk is empty and there can be fewer chunks than threads: 5
// items for 4 threads give size 2 and three chunks.
std::vector<Range> gather_chunks(std::uint64_t count, std::size_t threads) {
  if (threads == 0) threads = 1;
  std::uint64_t size = (count + threads - 1) / threads;
  if (size == 0) size = 1;
  std::vector<Range> out;
  for (std::uint64_t start = 0; start < count; start += size) {
    out.push_back(Range{out.size(), start, std::min(start + size, count)});
  }
  return out;
}

namespace testing {

ParallelismOverride::ParallelismOverride(std::size_t count) noexcept : previous_(parallelism_override) {
  parallelism_override = count;
}
ParallelismOverride::~ParallelismOverride() { parallelism_override = previous_; }

FailThreadCreation::FailThreadCreation() noexcept : previous_(fail_thread_creation) { fail_thread_creation = true; }
FailThreadCreation::~FailThreadCreation() { fail_thread_creation = previous_; }

}  // namespace testing

namespace detail {

void* Worker::run(void* self) noexcept {
  auto* worker = static_cast<Worker*>(self);
  try {
    worker->body_();
  } catch (...) {
    // An exception leaving this noexcept entry point would end the process, so it is stored for
    // join.
    worker->failure_ = std::current_exception();
  }
  return nullptr;
}

bool Worker::start() noexcept {
  if (running_ || fail_thread_creation) return false;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  // The new thread receives this pointer, so the Worker must stay at its address while it runs.
  bool started = ::pthread_attr_setstacksize(&attr, kStackBytes) == 0 &&
                 ::pthread_create(&thread_, &attr, &Worker::run, this) == 0;
  ::pthread_attr_destroy(&attr);
  running_ = started;
  return started;
}

std::exception_ptr Worker::join() noexcept {
  if (running_) {
    ::pthread_join(thread_, nullptr);
    // Clearing the flag keeps a second call from joining the same thread twice.
    running_ = false;
  }
  return failure_;
}

// Null means that no thread started and the body was destroyed unrun. Otherwise the scope keeps
// ownership, and the pointer stays valid as the list grows because each worker has its own heap
// allocation.
Worker* WorkerScope::spawn(std::move_only_function<void()> body) {
  auto worker = std::make_unique<Worker>(std::move(body));
  if (!worker->start()) return nullptr;
  workers_.push_back(std::move(worker));
  return workers_.back().get();
}

void invariant_failure(std::string_view what) { throw index::InvariantFailure(std::string(what)); }

}  // namespace detail
}  // namespace vl_engine::parallel
