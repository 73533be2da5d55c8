// Reading the core's user-entry text: the header's counts, entries split at
// their first tab, and what is skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/desktop/session.hpp"
#include "velto/dict/user_entries.hpp"

namespace {

using velto::dict::Entry;
using velto::dict::Listing;
using velto::dict::parseListing;

TEST(ParseListing, HeaderAndEntries) {
  const Listing listing = parseListing("# 10 4 2 1\nnihao\t你好\nzz\t甲\t乙\n");
  EXPECT_EQ(listing.entries, 10u);
  EXPECT_EQ(listing.frequencies, 4u);
  EXPECT_EQ(listing.manualOrders, 2u);
  EXPECT_EQ(listing.truncated, 1);
  // The word keeps everything after the first tab.
  EXPECT_EQ(listing.rows, (std::vector<Entry>{{"nihao", "你好"}, {"zz", "甲\t乙"}}));
}

TEST(ParseListing, Cases) {
  const struct {
    std::string text;
    std::size_t entries, frequencies, manualOrders;
    int truncated;
    std::vector<Entry> rows;
  } cases[] = {
      {"", 0, 0, 0, 0, {}},
      // Empty lines before the header and between rows are skipped; the last
      // line needs no line feed.
      {"\n\n# 2 0 0 0\n\na\t甲\n\nb\t乙", 2, 0, 0, 0, {{"a", "甲"}, {"b", "乙"}}},
      // The first non-empty line is the header even when it is not one, and
      // never an entry.
      {"a\t甲\nb\t乙\n", 0, 0, 0, 0, {{"b", "乙"}}},
      {"#3 1 1 1\nb\t乙\n", 0, 0, 0, 0, {{"b", "乙"}}},
      // Counts that do not read stay 0, and so do those after them.
      {"# 5 x 7 1\n", 5, 0, 0, 0, {}},
      {"# 5 6\n", 5, 6, 0, 0, {}},
      {"#  7  8   9 0\n", 7, 8, 9, 0, {}},
      {"# 99999999999999999999999 1 1 1\n", 0, 0, 0, 0, {}},
      {"# 1 2 3 -1\n", 1, 2, 3, -1, {}},
      // Later lines without a tab are skipped; empty code or word is kept.
      {"# 3 0 0 0\nno tab here\n\t甲\nc\t\n", 3, 0, 0, 0, {{"", "甲"}, {"c", ""}}},
      // A later header-like line with a tab is an entry like any other.
      {"# 1 0 0 0\n# 9\t9\n", 1, 0, 0, 0, {{"# 9", "9"}}},
  };
  for (const auto& c : cases) {
    const Listing listing = parseListing(c.text);
    EXPECT_EQ(listing.entries, c.entries) << c.text;
    EXPECT_EQ(listing.frequencies, c.frequencies) << c.text;
    EXPECT_EQ(listing.manualOrders, c.manualOrders) << c.text;
    EXPECT_EQ(listing.truncated, c.truncated) << c.text;
    EXPECT_EQ(listing.rows, c.rows) << c.text;
  }
}

TEST(UserEntries, WithoutASessionReadsNothing) {
  velto::Session session;
  std::string out = "kept";
  EXPECT_FALSE(velto::dict::userEntries(session, 10, out));
  EXPECT_EQ(out, "kept");
}

}  // namespace
