/*
 * Pins down both Base64 forms with tables of accepted and refused texts, then with round trips of
 * generated bytes. An accepted text must decode to the given bytes and also encode back to itself,
 * so the tables check that the decoders take only the spelling the encoders write.
 */
#include "velto/sync_core/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vl_sync_core {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, StandardFormIsPaddedAndStrict) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;  // none: refused
  };
  // In "QR==" the letters stand for 16 and 17, bits 010000 010001. The first eight make "A" and
  // the last four, 0001, are left over; a lax decoder would read it as "QQ==".
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/8=", "\xfb\xff"},
      {"QR==", std::nullopt},     // the spare bits of "R" are not zero
      {"QUJ=", std::nullopt},     // nor those of "J"
      {"QQ", std::nullopt},       // padding missing
      {"QQ=", std::nullopt},
      {"QQ==\n", std::nullopt},   // white space is not skipped
      {" QQ==", std::nullopt},
      {"Q===", std::nullopt},
      {"====", std::nullopt},
      {"QQ==QQ==", std::nullopt}, // padding inside the text
      {"Q=Q=", std::nullopt},
      {"-_8=", std::nullopt},     // the URL-safe alphabet
      {"QUJD\xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_base64(c.text);
    if (c.bytes) {
      // ASSERT, not EXPECT: the next lines dereference the result.
      ASSERT_TRUE(decoded.has_value()) << c.text;
      EXPECT_EQ(*decoded, bytes_of(*c.bytes)) << c.text;
      EXPECT_EQ(encode_base64(*decoded), c.text);
    } else {
      EXPECT_FALSE(decoded.has_value()) << c.text;
    }
  }
}

TEST(Base64, UrlSafeFormIsUnpaddedAndStrict) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
  };
  // "QR" is refused for its spare bits as in the standard form, and each form refuses the other's
  // two special characters.
  const Case cases[] = {
      {"", ""},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"QUJD", "ABC"},
      {"-_8", "\xfb\xff"},
      {"QR", std::nullopt},
      {"QQ==", std::nullopt},  // never padded
      {"QQ=", std::nullopt},
      {"Q", std::nullopt},     // no byte ends after one character
      {"+/8", std::nullopt},   // the standard alphabet
      {"QQ\t", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_base64url(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded.has_value()) << c.text;
      EXPECT_EQ(std::vector<std::uint8_t>(decoded->bytes().begin(), decoded->bytes().end()), bytes_of(*c.bytes))
          << c.text;
      EXPECT_EQ(encode_base64url(decoded->bytes()), c.text);
    } else {
      EXPECT_FALSE(decoded.has_value()) << c.text;
    }
  }
}

// Every length and many byte values read back as themselves in both forms.
TEST(Base64, RoundTripsRandomBytes) {
  // The fixed seed gives the same bytes on each run, so a failing length can be repeated.
  std::mt19937 rng(5);
  for (std::size_t length = 0; length < 70; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string standard = encode_base64(bytes);
    const std::string url_safe = encode_base64url(bytes);
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(standard.size(), (length + 2) / 3 * 4);
    // Without padding the same 4 bytes take (16 + 2) / 3 = 6 characters.
    EXPECT_EQ(url_safe.size(), (length * 4 + 2) / 3);
    EXPECT_EQ(decode_base64(standard), std::optional(bytes)) << length;
    const auto back = decode_base64url(url_safe);
    ASSERT_TRUE(back.has_value()) << length;
    // With both end iterators std::equal compares the lengths too.
    EXPECT_TRUE(std::equal(back->bytes().begin(), back->bytes().end(), bytes.begin(), bytes.end())) << length;
  }
}

}  // namespace
}  // namespace vl_sync_core
