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

// Outside text in an error text: control characters (but tab and line
// feed) and bytes that are not UTF-8 become escapes, every other character
// stays as it is.
TEST(EscapeControls, EscapesControlBytesOnly) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"p11+p12 中文 \"a\"", "p11+p12 中文 \"a\""},
      {std::string("p11\0p12", 7), "p11\\u{0}p12"},
      {"a\tb\nc\r\v", "a\tb\nc\\u{d}\\u{b}"},
      {"\x7F\u0085\x1B", "\\u{7f}\\u{85}\\u{1b}"},  // DEL, a C1 control, ESC
      {"\xFF" "a\xC3", "\\u{ff}a\\u{c3}"},             // bytes that are not UTF-8
      {"e\u0301\u2028\u202E", "e\u0301\u2028\u202E"},    // no controls, though they do not print
  };
  for (const auto& c : cases) EXPECT_EQ(vl_base::escape_controls(c.text), c.shown) << c.shown;
}

}  // namespace
