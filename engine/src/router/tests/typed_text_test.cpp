// The automatic-English probe and the committed-text record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/engine/router/typed_text.hpp"

using namespace vl_engine::router;

namespace {

// Checks two texts that are shortened from the front by whole characters: the probe for automatic
// English and the record of committed text. The probe keeps as many characters as the longest
// prefix has, so a longest prefix of five turns "xyzabcde" into "abcde".
TEST(TypedText, ProbeKeepsTheLongestPrefixLength) {
  struct Case {
    std::vector<std::string> prefixes;
    std::string probe;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "abc", ""},
      {{"abc", "abcde"}, "xyzabcde", "abcde"},
      {{"abc", "abcde"}, "abcd", "abcd"},
      {{"中文"}, "a中文", "中文"},  // characters, not bytes
      {{"ab"}, "中文字", "文字"},
      {{"abcd"}, "", ""},
  };
  for (const auto& c : cases) {
    // The trimming edits its argument in place, so a copy is used and the original stays for the
    // message.
    std::string probe = c.probe;
    trim_auto_english_probe(c.prefixes, probe);
    EXPECT_EQ(probe, c.expected) << c.probe;
  }
}

TEST(TypedText, CommittedTextKeepsTheLast128Characters) {
  CommittedText committed;
  committed.append("");
  EXPECT_TRUE(committed.empty());
  for (int i = 0; i < 100; ++i) committed.append("字a");
  // 200 characters were committed; the last 128 are 64 pairs.
  std::string last;
  for (int i = 0; i < 64; ++i) last += "字a";
  EXPECT_EQ(committed.text(), last);
  committed.append("b");
  // "字" takes three bytes in UTF-8, hence substr(3).
  EXPECT_EQ(committed.text(), last.substr(3) + "b");  // one character ("字") dropped
  committed.clear();
  EXPECT_TRUE(committed.empty());
}

}  // namespace
