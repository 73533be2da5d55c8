/*
 * Checks that ByteCursor reads back what put_le wrote, and that a read past the end fails without
 * moving it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/base/cursor.hpp"

using namespace vl_base;

TEST(ByteCursor, ReadsLittleEndianAndStopsAtTheEnd) {
  std::vector<std::uint8_t> out;
  put_le<std::uint32_t>(out, 0x11223344u);
  put_le<std::uint16_t>(out, 0xBEEF);
  put_le<std::int64_t>(out, -2);
  ByteCursor c(out);
  EXPECT_EQ(c.u32(), 0x11223344u);
  EXPECT_EQ(c.u16(), 0xBEEF);
  EXPECT_EQ(c.i64(), -2);
  EXPECT_TRUE(c.at_end());
  EXPECT_FALSE(c.u8().has_value());
}

TEST(ByteCursor, ShortReadsConsumeNothing) {
  std::string bytes = "abc";
  ByteCursor c(bytes);
  EXPECT_FALSE(c.u32().has_value());
  EXPECT_EQ(c.offset(), 0u);
  EXPECT_FALSE(c.text(4).has_value());
  EXPECT_EQ(c.text(3), "abc");
}

TEST(ByteCursor, FitsGuardsHugeCountsWithoutOverflow) {
  std::string bytes(16, '\0');
  ByteCursor c(bytes);
  EXPECT_TRUE(c.fits(4, 4));
  EXPECT_FALSE(c.fits(5, 4));
  EXPECT_FALSE(c.fits(UINT64_MAX, 8));
  // 2^63 times 2 wraps to 0 in 64 bits, so a check that multiplied count by size would wrongly
  // find room here.
  EXPECT_FALSE(c.fits(UINT64_MAX / 2 + 1, 2));
}
