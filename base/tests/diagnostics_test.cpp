// Diagnostic lines: one line each, whatever the text they carry holds.
#include "velto/base/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string printed(std::string_view line) {
  testing::internal::CaptureStderr();
  vl_base::diagnostic(line);
  return testing::internal::GetCapturedStderr();
}

TEST(Diagnostic, WritesOneLineWithoutControlBytes) {
  const struct {
    std::string line;
    const char* shown;
  } cases[] = {
      {"缓存命中：6 条", "[velto] 缓存命中：6 条\n"},
      {"a\nb\r\nc\td", "[velto] a b  c d\n"},                              // breaks and tabs
      {"/data/\x1b[2J\x1b]0;t\x07", "[velto] /data/\\u{1b}[2J\\u{1b}]0;t\\u{7}\n"},  // ESC, BEL
      {std::string("a\0b\x7f", 4), "[velto] a\\u{0}b\\u{7f}\n"},           // NUL, DEL
      {"\u009b31m", "[velto] \\u{9b}31m\n"},                                // a C1 control
      {"\xff\xc3", "[velto] \\u{ff}\\u{c3}\n"},                             // bytes that are not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(printed(c.line), c.shown) << c.shown;
}

}  // namespace
