// The system dictionary page text, read as the window reads it: one table
// of well-formed and malformed pages with what each gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velto/settings/system_dictionary.hpp"

namespace {

using velto::parseSystemPage;

// "nihao" / "你好" and "ni" / "你" in lower-case hexadecimal.
constexpr const char* kNihao = "6e6968616f\te4bda0e5a5bd";
// The digits are the UTF-8 bytes in order: 6e 69 is "ni" and e4 bd a0 is the single character 你.
// Each case appends the flag field itself.
constexpr const char* kNi = "6e69\te4bda0";

std::string rows(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::string(kNi) + "\t0\n";
  return out;
}

TEST(SystemPage, WellFormedPages) {
  struct Case {
    const char* name;
    std::string text;
    // Empty stands for the header "# -", which means no further page. A cursor of 0 is a real
    // value and must not be confused with it.
    std::optional<std::uint64_t> next;
    std::vector<velto::SystemRow> rows;
  };
  const std::vector<Case> cases = {
      {"last page, nothing", "# -", std::nullopt, {}},
      {"final line feed", "# -\n", std::nullopt, {}},
      {"two rows", "# 52\n" + std::string(kNihao) + "\t0\n" + kNi + "\t1\n", 52,
       {{"nihao", "你好", false}, {"ni", "你", true}}},
      {"no final line feed", "# 7\n" + std::string(kNi) + "\t1", 7, {{"ni", "你", true}}},
      {"empty texts", "# 0\n\t\t0\n", 0, {{"", "", false}}},
      {"largest cursor", "# 18446744073709551615\n", 18446744073709551615ULL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = parseSystemPage(c.text);
    // Stops the test on an error, since reading page-> without a value is undefined; error() is
    // evaluated only when the assertion fails.
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->nextCursor, c.next);
    ASSERT_EQ(page->rows.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(page->rows[i].code, c.rows[i].code);
      EXPECT_EQ(page->rows[i].word, c.rows[i].word);
      EXPECT_EQ(page->rows[i].hidden, c.rows[i].hidden);
    }
  }
}

TEST(SystemPage, FiftyRowsMakeAPageAndFiftyOneDoNot) {
  const auto full = parseSystemPage("# -\n" + rows(50));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->rows.size(), 50u);
  // The limit counts rows, not bytes, and a longer page is refused as a whole instead of being cut
  // to 50.
  EXPECT_EQ(parseSystemPage("# -\n" + rows(51)).error(), "词库结果超限");
}

TEST(SystemPage, MalformedPagesGiveTheirMessage) {
  const std::string invalid = "无效词库结果";
  const std::string badFlag = "无效隐藏状态";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Which message appears depends on where a row breaks. Wrong hexadecimal or a missing second tab
  // gives the general text; with two good fields, everything after the second tab counts as the
  // flag, so "0\textra" and "0\r" are bad flags.
  const std::vector<Case> cases = {
      {"empty text", "", invalid},
      {"no blank after #", "#-\n", invalid},
      {"header is a row", std::string(kNi) + "\t0\n", invalid},
      {"upper-case hex", "# -\n6E69\te4bda0\t0\n", invalid},
      {"odd digit count", "# -\n6e6\te4bda0\t0\n", invalid},
      {"not hex", "# -\nnihao\te4bda0\t0\n", invalid},
      {"one tab", "# -\n6e69\te4bda0\n", invalid},
      {"empty line inside", "# -\n\n" + std::string(kNi) + "\t0\n", invalid},
      {"flag 2", "# -\n" + std::string(kNi) + "\t2\n", badFlag},
      {"flag 01", "# -\n" + std::string(kNi) + "\t01\n", badFlag},
      {"empty flag", "# -\n" + std::string(kNi) + "\t\n", badFlag},
      {"a fourth field", "# -\n" + std::string(kNi) + "\t0\textra\n", badFlag},
      {"carriage return", "# -\n" + std::string(kNi) + "\t0\r\n", badFlag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = parseSystemPage(c.text);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), c.error);
  }
}

TEST(SystemPage, ACursorThatIsNoNumberIsRefused) {
  // Covers no digits, trailing text, signs, a trailing blank and 18446744073709551616, which is
  // 2^64 and so one more than the largest cursor accepted above.
  for (const char* header : {"# ", "# abc", "# 12abc", "# -1", "# +1", "# 18446744073709551616", "# 1 "}) {
    SCOPED_TRACE(header);
    const auto page = parseSystemPage(header);
    ASSERT_FALSE(page.has_value());
    // Only the beginning is compared, so the message may go on with details.
    EXPECT_TRUE(page.error().starts_with("无效词库结果")) << page.error();
  }
}

}  // namespace
