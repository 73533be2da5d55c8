// The replaced global operator new and delete behind AllocationCount: every
// plain and array form, so that allocation and release always pair up (also
// under AddressSanitizer, which checks that they do).
#include "allocation_count.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace vl_test {
namespace {
thread_local AllocationCount* counting = nullptr;
}  // namespace

AllocationCount::AllocationCount(std::size_t large_from) : outer_(counting), large_from_(large_from) {
  counting = this;
}

AllocationCount::~AllocationCount() { counting = outer_; }

void AllocationCount::note(std::size_t size) noexcept {
  ++allocations_;
  if (size >= large_from_) ++large_;
  largest_ = std::max(largest_, size);
}

}  // namespace vl_test

void* operator new(std::size_t size) {
  if (vl_test::counting != nullptr) vl_test::counting->note(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (vl_test::counting != nullptr) vl_test::counting->note(size);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
