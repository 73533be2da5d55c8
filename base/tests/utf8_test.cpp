#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velto/base/utf8.hpp"

using namespace vl_base;

namespace {

// Random texts of the bytes around every boundary the decoder tests, from a
// fixed seed: the same texts on every run.
class BoundaryBytes {
 public:
  explicit BoundaryBytes(std::uint32_t seed) : state_(seed) {}
  // A text of fewer than `below` bytes.
  std::string text(std::uint32_t below) {
    std::string out(next() % below, 'x');
    for (char& c : out) c = static_cast<char>(kPool[next() % sizeof kPool]);
    return out;
  }

 private:
  static constexpr unsigned char kPool[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                            0xC2, 0xDF, 0xE0, 0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  std::uint32_t state_;
};

}  // namespace

TEST(Utf8, ValidationTable) {
  struct Case { std::string bytes; bool valid; };
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"你好", true},
      {"\xF0\x9F\x98\x80", true},        // U+1F600
      {"\xC0\xAF", false},               // overlong '/'
      {"\xE0\x80\xAF", false},           // overlong
      {"\xED\xA0\x80", false},           // surrogate U+D800
      {"\xF4\x90\x80\x80", false},       // above U+10FFFF
      {"\xE4\xBD", false},               // truncated
      {"\x80", false},                   // lone continuation
      {"a\xFF" "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// The validator decodes inline with an eight-byte ASCII skip; scalar by
// scalar decoding is the reference it must agree with.
TEST(Utf8, ValidationAgreesWithScalarDecoding) {
  auto by_scalars = [](std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      if (!next_scalar(text, pos)) return false;
    }
    return true;
  };
  BoundaryBytes bytes(12345);
  for (int round = 0; round < 200000; ++round) {
    const std::string text = bytes.text(40);
    ASSERT_EQ(is_valid_utf8(text), by_scalars(text)) << round;
  }
  // A bad byte at every offset of long ASCII runs, across the 8-byte steps;
  // a whole and a cut-short character there too, which the step skips to.
  for (std::size_t at = 0; at < 24; ++at) {
    std::string text(24, 'a');
    text[at] = static_cast<char>(0x80);
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    text[at] = 'b';
    EXPECT_TRUE(is_valid_utf8(text + "中")) << at;
    const std::string before(at, 'a');
    const std::string after(24 - at, 'a');
    EXPECT_TRUE(is_valid_utf8(before + "中" + after)) << at;
    EXPECT_TRUE(is_valid_utf8(before + "\xF0\x9F\x98\x80" + after)) << at;
    EXPECT_FALSE(is_valid_utf8(before + "\xE4\xBD" + after)) << at;
    EXPECT_FALSE(is_valid_utf8(before + "\xED\xA0\x80" + after)) << at;
  }
}

// Every lead byte of a three-byte form with every two bytes after it: a
// scalar exactly when the validator takes the bytes, alone or among other
// three-byte characters, and then the one whose encoding they are; else
// refused with the position kept.
TEST(Utf8, EveryThreeByteFormDecodesToWhatEncodesIt) {
  std::size_t scalars = 0;
  for (unsigned b0 = 0xE0; b0 <= 0xEF; ++b0) {
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      for (unsigned b2 = 0; b2 < 256; ++b2) {
        const std::string bytes{static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2)};
        std::size_t pos = 0;
        const auto c = next_scalar(bytes, pos);
        // The same with a byte after it, read in runs of such forms.
        ASSERT_EQ(is_valid_utf8(bytes + "a"), c.has_value()) << b0 << ' ' << b1 << ' ' << b2;
        ASSERT_EQ(is_valid_utf8("中" + bytes + "中"), c.has_value()) << b0 << ' ' << b1 << ' ' << b2;
        if (is_valid_utf8(bytes)) {
          ASSERT_TRUE(c) << b0 << ' ' << b1 << ' ' << b2;
          ASSERT_EQ(pos, 3u);
          ASSERT_EQ(to_utf8(*c), bytes);
          ++scalars;
        } else {
          ASSERT_FALSE(c) << b0 << ' ' << b1 << ' ' << b2;
          ASSERT_EQ(pos, 0u);
        }
      }
    }
  }
  // U+0800..U+FFFF without the 2048 surrogates.
  EXPECT_EQ(scalars, 0x10000u - 0x800u - 0x800u);
}

TEST(Utf8, Utf16LengthCountsSurrogatePairs) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("ab"), 2u);
  EXPECT_EQ(utf16_length("你好"), 2u);
  EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(utf16_length("\xF0\xA0\x80\x80\xE4\xBD\xA0"), 3u);  // U+20000 then 你
}

TEST(Utf8, RoundTripAndIteration) {
  std::u32string scalars = {U'a', U'\u00E9', U'\u4F60', U'\U0001F600', U'\U0010FFFF'};
  std::string text;
  for (char32_t c : scalars) append_utf8(text, c);
  EXPECT_TRUE(is_valid_utf8(text));
  std::u32string back;
  for (char32_t c : Scalars(text)) back.push_back(c);
  EXPECT_EQ(back, scalars);
  EXPECT_EQ(scalar_count(text), scalars.size());
  EXPECT_EQ(to_utf8(0xD800), "\xEF\xBF\xBD");
}

// Every malformed byte counts as one scalar, as stepping over it after
// next_scalar refuses it does.
TEST(Utf8, ScalarCountStepsOverEachMalformedByte) {
  const struct {
    std::string_view text;
    std::size_t count;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"你好", 2},
      {"a\xF0\x9F\x98\x80" "b", 3},
      {"\xE4\xBD", 2},                  // cut short: two stray bytes
      {"\xE4\xBD\xA0\xE4", 2},          // 你 and a stray lead byte
      {"\xC0\x80", 2},                  // overlong NUL
      {"\xED\xA0\x80", 3},              // a surrogate
      {"\xF4\x90\x80\x80", 4},          // beyond U+10FFFF
      {"\x80\xBF", 2},                  // lone continuation bytes
      {"\xF8\x88\x80\x80\x80", 5},      // a five-byte form
      {"\xE4\xBDx", 3},                 // a lead and continuation, then ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scalar_count(c.text), c.count) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(several_scalars(c.text), c.count > 1) << testing::PrintToString(std::string(c.text));
    std::size_t stepped = 0;
    for (std::size_t pos = 0; pos < c.text.size(); ++stepped) {
      if (!next_scalar(c.text, pos)) ++pos;
    }
    EXPECT_EQ(stepped, c.count);
  }
}

// Iterating reads each malformed byte as U+FFFD and steps over it alone;
// every well-formed scalar as next_scalar decodes it, at the same offsets.
TEST(Utf8, IterationAgreesWithNextScalarOnAnyBytes) {
  BoundaryBytes bytes(777);
  for (int round = 0; round < 50000; ++round) {
    const std::string text = bytes.text(16);
    std::vector<std::pair<std::size_t, char32_t>> stepped;
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t at = pos;
      const auto c = next_scalar(text, pos);
      stepped.emplace_back(at, c ? *c : char32_t{0xFFFD});
      if (!c) ++pos;
    }
    std::vector<std::pair<std::size_t, char32_t>> iterated;
    const Scalars scalars(text);
    for (auto it = scalars.begin(); it != scalars.end(); ++it) iterated.emplace_back(it.offset(), *it);
    ASSERT_EQ(iterated, stepped) << round;
    ASSERT_EQ(scalar_count(text), stepped.size()) << round;
  }
}

// Long texts too: runs of ASCII letters (codes), Han and other characters,
// and the stray bytes between them are counted as stepping counts them.
TEST(Utf8, CountAgreesWithSteppingOverLongMixedTexts) {
  const std::string pieces[] = {"abcdefgh", "abcdefghijklmnop", "xyz", "a", "你", "好", "\xEF\xBC\x8C", "\xE1\x80\x80",
                                "\xE0\xA0\x80", "\xE0\x80\x80", "\xED\x9F\xBF", "\xED\xA0\x80", "\xF0\x9F\x98\x80",
                                "\xC3\xA9", "\xE4\xBD", "\x80", "\xFF", "\x7F"};
  std::uint32_t state = 4242;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::uint32_t count = next() % 12;
    for (std::uint32_t i = 0; i < count; ++i) text += pieces[next() % std::size(pieces)];
    std::size_t stepped = 0;
    for (std::size_t pos = 0; pos < text.size(); ++stepped) {
      if (!next_scalar(text, pos)) ++pos;
    }
    ASSERT_EQ(scalar_count(text), stepped) << testing::PrintToString(text);
    ASSERT_EQ(several_scalars(text), stepped > 1) << testing::PrintToString(text);
  }
}

// The last scalar is told from the text's end only when its last bytes are
// one well-formed sequence, and it is then the one iterating ends with.
TEST(Utf8, LastScalarIsTheOneIterationEndsWith) {
  EXPECT_EQ(last_scalar(""), std::nullopt);
  EXPECT_EQ(last_scalar("a\xE4\xBD\xA0"), U'\u4F60');
  EXPECT_EQ(last_scalar("\xF0\x9F\x98\x80"), U'\U0001F600');
  EXPECT_EQ(last_scalar("\xE4\xBD"), std::nullopt) << "cut short";
  EXPECT_EQ(last_scalar("\xE4\xBD\xA0\xBD"), std::nullopt) << "a stray continuation byte";
  BoundaryBytes bytes(778);
  std::size_t told = 0;
  for (int round = 0; round < 50000; ++round) {
    const std::string text = bytes.text(16);
    const auto last = last_scalar(text);
    if (!last) continue;
    ++told;
    char32_t iterated = 0;
    for (const char32_t c : Scalars(text)) iterated = c;
    ASSERT_EQ(iterated, *last) << round;
  }
  EXPECT_GT(told, 1000U);
}

TEST(Utf8, NextScalarLeavesPositionOnError) {
  std::string bad = "\xE4\xBD";
  std::size_t pos = 0;
  EXPECT_FALSE(next_scalar(bad, pos).has_value());
  EXPECT_EQ(pos, 0u);
}

#include "velto/base/text_format.hpp"

TEST(Utf8, LossyReplacesEachMalformedByte) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"tables/中.vlx", "tables/中.vlx"},
      {"a\xFF" "b", "a\uFFFDb"},
      // A cut-off three-byte sequence: each byte on its own is malformed.
      {"\xE4\xB8", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80x", "\uFFFD\uFFFD\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.shown);
}

TEST(Fill, PlaceholdersInOrder) {
  EXPECT_EQ(vl_base::fill("输出缓冲区不足，需要 {} 字节", 300), "输出缓冲区不足，需要 300 字节");
  EXPECT_EQ(vl_base::fill("{}-{}-{}", std::string("a"), -7, 'c'), "a--7-c");
  EXPECT_EQ(vl_base::fill("{} {}", 1), "1 {}");
  EXPECT_EQ(vl_base::fill("x", 1, 2), "x");
  EXPECT_EQ(vl_base::fill("{}", 18446744073709551615ull), "18446744073709551615");
}

TEST(Join, SeparatorOnlyBetweenItems) {
  const std::vector<std::string> none;
  const std::vector<std::string> one{"a"};
  const std::vector<std::string> three{"a", "", "c"};
  EXPECT_EQ(vl_base::join(none, "、"), "");
  EXPECT_EQ(vl_base::join(one, "、"), "a");
  EXPECT_EQ(vl_base::join(three, "、"), "a、、c");
}
