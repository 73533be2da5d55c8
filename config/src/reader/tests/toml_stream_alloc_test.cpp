// A root value's key is lent to the handler, not copied: a key or table
// name may be as long as the text, and a copy would hold it twice. Counts
// the allocations this thread makes while the text is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocation_count.hpp"
#include "velto/config/toml_stream.hpp"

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
    std::size_t large = 0;
    const auto read = [&] {
      const vl_test::AllocationCount count(key.size());
      auto result = read_toml_stream(text, {}, {1000, 1000}, lent);
      large = count.large();
      return result;
    }();
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_FALSE(lent.lengths.empty());
    EXPECT_EQ(lent.lengths.front(), key.size()) << text.substr(0, 3);
    EXPECT_EQ(large, 1u) << text.substr(0, 3) << ": the key was read once and copied " << large - 1 << " times";
  }
}

}  // namespace
}  // namespace vl_config
