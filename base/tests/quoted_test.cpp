// Quoted texts in messages: every character that would not show is escaped.
#include "velto/base/quoted.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Quoted, EscapesWhatDoesNotPrint) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"", "\"\""},
      {"wqvb", "\"wqvb\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\t\n\r\0", 4), "\"\\t\\n\\r\\0\""},
      {"\x7F\x1B", "\"\\u{7f}\\u{1b}\""},             // other controls
      {"e\u0301", "\"e\\u{301}\""},                   // combining mark
      {"a\u2028b\u00AD", "\"a\\u{2028}b\\u{ad}\""},   // line separator, soft hyphen
      {"\uE000", "\"\\u{e000}\""},                    // private use
      {"\U000E0001\U0010FFFF", "\"\\u{e0001}\\u{10ffff}\""},  // format char, unassigned
      {"\xFF" "a\xC3", "\"\\u{ff}a\\u{c3}\""},          // bytes that are not UTF-8
      {"中文　𠛈 ,./;", "\"中文　𠛈 ,./;\""},            // shown as they are
  };
  for (const auto& c : cases) EXPECT_EQ(vl_base::quoted(c.text), c.shown) << c.shown;
}

}  // namespace
