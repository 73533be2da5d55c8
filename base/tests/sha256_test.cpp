/*
 * Checks SHA-256 against known digests, and hashing in pieces against hashing at once.
 */
#include <gtest/gtest.h>

#include "velto/base/sha256.hpp"

using namespace vl_base;

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, IncrementalEqualsOneShot) {
  std::string text(1000, 'x');
  text += "你好";
  Sha256 h;
  // Seven bytes do not fill a 64-byte block, so the second update has to continue a partly filled
  // one.
  h.update(std::string_view(text).substr(0, 7));
  h.update(std::string_view(text).substr(7));
  auto digest = h.finish();
  EXPECT_EQ(to_hex(digest), sha256_hex(text));
  // The hasher is reusable after finish.
  h.update("abc");
  EXPECT_EQ(to_hex(h.finish()), sha256_hex("abc"));
}
