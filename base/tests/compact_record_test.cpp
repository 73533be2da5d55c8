/*
 * Pins the bytes CompactWriter produces and the errors CompactReader reports. Values go into a
 * fresh writer, the bytes come out through std::move(w).finish(), and a reader over them must give
 * the same values back. The reader's own finish() then confirms that no byte is left over.
 * Refusals arrive as error values whose full message is compared, so a change of wording fails
 * here as well.
 */
#include "velto/base/compact_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace vl_base {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a plain function pointer, so the lambdas passed in cannot capture. A writer that failed
// makes value() throw, which fails the test instead of comparing wrong bytes.
Bytes written(void (*fill_in)(CompactWriter&)) {
  CompactWriter w;
  fill_in(w);
  return std::move(w).finish().value();
}

TEST(CompactRecord, VariableLengthFormIsTheShortest) {
  struct Case {
    std::uint64_t value;
    Bytes bytes;
  };
  // Values on both sides of each change of width: 250 is the last to fit one byte. From 251 on a
  // marker comes first, then the value in little-endian order: 251 precedes two bytes, 252 four
  // and 253 eight, so 65536 is 252, 0, 0, 1, 0.
  const Case cases[] = {
      {0, {0}},
      {250, {250}},
      {251, {251, 251, 0}},
      {65535, {251, 0xFF, 0xFF}},
      {65536, {252, 0, 0, 1, 0}},
      {0xFFFFFFFFULL, {252, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x100000000ULL, {253, 0, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    CompactWriter w;
    w.varint(c.value);
    EXPECT_EQ(std::move(w).finish().value(), c.bytes) << c.value;
    CompactReader r(c.bytes);
    EXPECT_EQ(r.u64(), c.value);
    EXPECT_TRUE(r.finish().has_value());
  }
}

TEST(CompactRecord, ReaderAcceptsLongFormsAndNarrowsPerField) {
  // Marker 0xFB (251) with two bytes for a 5 that would fit in one: longer than the writer makes
  // it, yet accepted.
  const Bytes five = {0xFB, 0x05, 0x00};
  EXPECT_EQ(CompactReader(five).u16(), 5);
  const Bytes seventy_thousand = {0xFC, 0x70, 0x11, 0x01, 0x00};
  EXPECT_EQ(CompactReader(seventy_thousand).u32(), 70000u);
  // The same bytes hold 0x00011170. The range check sees the whole value, so the message names
  // 70000 and not the 4464 left after cutting it to 16 bits.
  auto narrow = CompactReader(seventy_thousand).u16();
  ASSERT_FALSE(narrow.has_value());
  EXPECT_EQ(narrow.error().message(), "Invalid u16 70000: you may have a version disagreement?");
  const Bytes wide = {0xFD, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(CompactReader(wide).u32().error().message(),
            "Invalid u32 4294967296: you may have a version disagreement?");
}

TEST(CompactRecord, SignedValuesAreZigzagCoded) {
  // Zigzag turns n >= 0 into 2n and n < 0 into -2n - 1, so small negatives stay short: -125
  // becomes 249, still one byte. The smallest int64 becomes the largest uint64.
  EXPECT_EQ(written([](CompactWriter& w) { w.i64(-1); }), Bytes{1});
  EXPECT_EQ(written([](CompactWriter& w) { w.i64(1); }), Bytes{2});
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{-125}, std::int64_t{1} << 40,
                         std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    CompactWriter w;
    w.i64(v);
    const Bytes bytes = std::move(w).finish().value();
    EXPECT_EQ(CompactReader(bytes).i64(), v);
  }
}

// Drops the value's type but keeps the error, so that readers of different types fit the one
// function pointer type in the table of cases.
template <typename T>
CompactResult<void> dropped(CompactResult<T> result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

TEST(CompactRecord, RefusalsAndTheirMessages) {
  struct Case {
    const char* what;
    Bytes bytes;
    CompactResult<void> (*read)(CompactReader&);
    std::string message;
  };
  const Case cases[] = {
      {"u128 marker", {254}, [](CompactReader& r) { return dropped(r.u64()); },
       "Invalid value (u128 range): you may have a version or configuration disagreement?"},
      {"reserved marker", {255}, [](CompactReader& r) { return dropped(r.u64()); },
       "byte 255 is reserved as an extension point and must not encode anything"},
      {"cut-off integer", {252, 1, 2}, [](CompactReader& r) { return dropped(r.u32()); },
       "io error: unexpected end of input"},
      {"option tag 2", {2}, [](CompactReader& r) { return dropped(r.present()); },
       "tag for enum is not valid, found 2"},
      {"string past the end", {5, 'a', 'b'}, [](CompactReader& r) { return dropped(r.string()); },
       "io error: unexpected end of input"},
      {"string not UTF-8", {2, 0xC3, 0x28}, [](CompactReader& r) { return dropped(r.string()); },
       "string is not valid utf8: invalid utf-8 sequence in a string of 2 bytes"},
      {"surrogate char", {0xED, 0xA0, 0x80}, [](CompactReader& r) { return dropped(r.character()); },
       "char is not valid"},
      {"truncated char", {0xE4, 0xB8}, [](CompactReader& r) { return dropped(r.character()); },
       "char is not valid"},
      {"trailing byte", {7, 0}, [](CompactReader& r) -> CompactResult<void> {
         (void)r.u8();
         // Reading the 7 succeeds; only finish() notices the 0 behind it.
         return r.finish();
       },
       "Slice had bytes remaining after deserialization"},
  };
  for (const auto& c : cases) {
    CompactReader r(c.bytes);
    auto result = c.read(r);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().message(), c.message) << c.what;
  }
}

TEST(CompactRecord, CharactersStringsAndOptionalsRoundTrip) {
  CompactWriter w;
  w.character(U'中');
  w.character(U'a');
  w.character(U'😀');
  w.string("nǐ hǎo");
  w.present(false);
  w.present(true);
  w.u8(200);
  const Bytes bytes = std::move(w).finish().value();
  CompactReader r(bytes);
  EXPECT_EQ(r.character(), U'中');
  EXPECT_EQ(r.character(), U'a');
  EXPECT_EQ(r.character(), U'😀');
  EXPECT_EQ(r.string(), "nǐ hǎo");
  EXPECT_EQ(r.present(), false);
  EXPECT_EQ(r.present(), true);
  EXPECT_EQ(r.u8(), 200);  // a raw byte, never the variable-length form
  EXPECT_TRUE(r.finish().has_value());
}

TEST(CompactRecord, DeclaredCountsReserveAtMostAboutOneMebibyte) {
  EXPECT_EQ(CompactReader::reserve_ahead(10, 8), 10u);
  // 2^40 elements of 8 bytes are cut to 131072, which is one mebibyte's worth. An element larger
  // than the bound still gets room for one, not zero.
  EXPECT_EQ(CompactReader::reserve_ahead(std::uint64_t{1} << 40, 8), (1u << 20) / 8);
  EXPECT_EQ(CompactReader::reserve_ahead(std::uint64_t{1} << 40, 1u << 21), 1u);
}

TEST(CompactRecord, WriterStopsAtTheBound) {
  CompactWriter w;
  const Bytes mebibyte(1u << 20, 7);
  // The raw() calls report nothing themselves; passing the limit shows only in the result of
  // finish().
  for (int i = 0; i < 129; ++i) w.raw(mebibyte);
  auto out = std::move(w).finish();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "the size limit has been reached");
}

}  // namespace
}  // namespace vl_base
