// A root value's key is lent to the handler, not copied: a key or table
// name may be as long as the text, and a copy would hold it twice. Counts
// the allocations this thread makes while the text is read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "velto/config/toml_stream.hpp"

namespace {
thread_local bool counting = false;
thread_local std::size_t at_least = 0;  // the size that counts as large
thread_local std::size_t large = 0;     // allocations of at least that size
}  // namespace

// Every plain and array form, so that allocation and release always pair up
// (also under AddressSanitizer, which checks that they do).
void* operator new(std::size_t size) {
  if (counting && size >= at_least) ++large;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting && size >= at_least) ++large;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vl_config {
namespace {

// Keeps the length of each root key it is lent.
struct KeyLengths final : TomlStreamHandler {
  std::vector<std::size_t> lengths;
  std::expected<void, TomlReadError> entry(const TomlEntry& e) override {
    lengths.push_back(e.key.text.size());
    return {};
  }
  std::expected<void, TomlReadError> element(std::size_t, const TomlValue&) override { return {}; }
};

TEST(TomlStreamAllocation, ARootKeyIsHeldOnce) {
  const std::string key(1 << 20, 'k');
  // A bare and a quoted key, handed over at the end of their line; a table
  // name, at the end of the text, after a later header was checked against
  // it.
  for (const std::string& text : {key + " = 1\n", "\"" + key + "\" = \"v\"\n", "[" + key + "]\na = 1\n[b]\n"}) {
    KeyLengths lent;
    at_least = key.size();
    large = 0;
    counting = true;
    const auto read = read_toml_stream(text, {}, {1000, 1000}, lent);
    counting = false;
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_FALSE(lent.lengths.empty());
    EXPECT_EQ(lent.lengths.front(), key.size()) << text.substr(0, 3);
    EXPECT_EQ(large, 1u) << text.substr(0, 3) << ": the key was read once and copied " << large - 1 << " times";
  }
}

}  // namespace
}  // namespace vl_config
