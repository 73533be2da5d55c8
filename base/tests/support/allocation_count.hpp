#pragma once
// Counting what a piece of code allocates, for tests that pin that a path
// allocates nothing, or copies nothing large. A test program that uses it
// compiles allocation_count.cpp, which replaces the global operator new and
// delete: while an AllocationCount lives, each allocation its thread makes
// is counted.
#include <cstddef>
#include <limits>

namespace vl_test {

class AllocationCount {
 public:
  // Counts from now on; `large_from` is the size from which an allocation
  // also counts as large.
  explicit AllocationCount(std::size_t large_from = std::numeric_limits<std::size_t>::max());
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  std::size_t allocations() const noexcept { return allocations_; }
  std::size_t large() const noexcept { return large_; }
  std::size_t largest() const noexcept { return largest_; }

  // Called by the replaced operator new.
  void note(std::size_t size) noexcept;

 private:
  AllocationCount* outer_;
  std::size_t large_from_;
  std::size_t allocations_ = 0;
  std::size_t large_ = 0;
  std::size_t largest_ = 0;
};

}  // namespace vl_test
