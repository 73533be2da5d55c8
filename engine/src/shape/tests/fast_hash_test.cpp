#include "velto/engine/shape/fast_hash.hpp"

#include <gtest/gtest.h>

using vl_engine::fast_hash::hash_bytes;

TEST(FxHasher, KnownValuesThroughEachStepWidth) {
  struct Case {
    std::string_view text;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 0xe0456665d3e60275ULL},                  // one 1-byte step
      {"中国", 0xce05854bf5656cabULL},               // 6 bytes: a 4-byte step, then two single bytes
      {"中华人民共和国", 0x3193168a6e4ab80dULL},   // 21 bytes: two 8-byte steps, a 4-byte step, one byte
  };
  for (const auto& c : cases) EXPECT_EQ(hash_bytes(c.text), c.hash) << c.text;
}

TEST(FxHasher, PairsOfTextsKeepTheirBoundary) {
  vl_engine::fast_hash::FxHash hash;
  EXPECT_NE(hash(std::pair<std::string_view, std::string_view>("ab", "c")),
            hash(std::pair<std::string_view, std::string_view>("a", "bc")));
  EXPECT_EQ(hash(std::pair<std::string, std::string>("ab", "c")),
            hash(std::pair<std::string_view, std::string_view>("ab", "c")));
}
