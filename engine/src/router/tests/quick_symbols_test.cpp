// Quick-symbol codes, their pages and their preedit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/engine/router/quick_symbols.hpp"

using namespace vl_engine::router;

namespace {

// Drives quick-symbol input from its start through the letters of a code, the pages of texts found
// for it, and backspacing out again. Dictionaries are given as lines of code, tab and text, and an
// empty argument leaves the one the configuration already has. Code, page position and active
// state last from call to call, so the order of calls inside a test matters. The stored page
// counts from 0, while the page number of a returned page counts from 1.
vl_config::QuickSymbolsConfig enabled(std::string dictionary = {}, std::string trigger = ";") {
  vl_config::QuickSymbolsConfig config;
  config.enabled = true;
  config.trigger = std::move(trigger);
  if (!dictionary.empty()) config.dictionary = std::move(dictionary);
  return config;
}

// Also checks the source of each candidate, so a test that compares texts through it covers both.
std::vector<std::string> texts_of(const ListPage& page) {
  std::vector<std::string> out;
  for (const auto& c : page.candidates) {
    EXPECT_EQ(c.source, vl_engine::session::CandidateSource::Synthetic);
    out.push_back(c.text);
  }
  return out;
}

TEST(QuickSymbols, OffHasNoTriggerAndNoEntries) {
  QuickSymbols off{vl_config::QuickSymbolsConfig{}};
  EXPECT_EQ(off.trigger(), std::nullopt);
  off.start();
  off.push_letter(U'a');
  EXPECT_TRUE(off.texts().empty());
  EXPECT_EQ(off.preedit(), ";a");  // ";" stands in for a missing trigger
}

TEST(QuickSymbols, DefaultDictionaryCommitsAUniqueCodeAtOnce) {
  QuickSymbols quick{enabled()};
  EXPECT_EQ(quick.trigger(), U';');
  EXPECT_FALSE(quick.active());
  quick.start();
  EXPECT_TRUE(quick.active());
  EXPECT_EQ(quick.preedit(), ";");
  EXPECT_FALSE(quick.unique_without_longer_code());  // the empty code names nothing
  quick.push_letter(U'A');  // stored in lower case
  EXPECT_EQ(quick.code(), "a");
  EXPECT_TRUE(quick.unique_without_longer_code());
  EXPECT_EQ(texts_of(quick.candidates(5)), std::vector<std::string>{"！"});
  EXPECT_EQ(quick.preedit(), ";a");
}

// d cannot be committed at once for two reasons: it has seven texts, and dd continues it. In pages
// of three the seven texts fall into 3, 3 and 1, hence three pages.
TEST(QuickSymbols, LongerCodeWaitsAndPagesStayInRange) {
  QuickSymbols quick{enabled("d\t、\nd\t·\nd\t…\nd\t〃\nd\t※\nd\t§\nd\t¶\ndd\t〇\n")};
  quick.start();
  quick.push_letter(U'd');
  EXPECT_FALSE(quick.unique_without_longer_code());
  auto page = quick.candidates(3);
  EXPECT_EQ(texts_of(page), (std::vector<std::string>{"、", "·", "…"}));
  EXPECT_EQ(page.page_number, 1u);
  EXPECT_EQ(page.page_count, 3u);
  EXPECT_EQ(page.total, 7u);
  // Five steps forward from page 0 stop at page 2, the last one, instead of running past it.
  for (int i = 0; i < 5; ++i) quick.page_forward(3);
  EXPECT_EQ(quick.page(), 2u);
  page = quick.candidates(3);
  EXPECT_EQ(texts_of(page), std::vector<std::string>{"¶"});
  EXPECT_EQ(page.page_number, 3u);
  // A larger page shows the last page that exists without moving the stored one.
  page = quick.candidates(10);
  EXPECT_EQ(page.page_number, 1u);
  EXPECT_EQ(quick.page(), 2u);
  quick.page_back();
  EXPECT_EQ(quick.page(), 1u);
  quick.first_page();
  EXPECT_EQ(quick.page(), 0u);
  // The last page depends on the page size, so it is passed in: seven texts by three end at index
  // 2.
  quick.last_page(3);
  EXPECT_EQ(quick.page(), 2u);
  quick.push_letter(U'd');  // a letter returns to the first page
  EXPECT_EQ(quick.page(), 0u);
  EXPECT_TRUE(quick.unique_without_longer_code());
}

// The seventeenth letter leaves the code at sixteen, so the sixteen-letter entry is still found.
TEST(QuickSymbols, CodeKeepsSixteenBytes) {
  QuickSymbols quick{enabled("aaaaaaaaaaaaaaaa\t★\n")};
  quick.start();
  for (int i = 0; i < 17; ++i) quick.push_letter(U'a');
  EXPECT_EQ(quick.code(), std::string(16, 'a'));
  EXPECT_TRUE(quick.unique_without_longer_code());  // the lookup still sees the full code
}

// The empty code is a state of its own: the backspace that removes the last letter keeps the input
// active, and only the next one ends it.
TEST(QuickSymbols, BackspaceShortensThenStops) {
  QuickSymbols quick{enabled()};
  quick.start();
  quick.push_letter(U'a');
  quick.push_letter(U'b');
  quick.backspace();
  EXPECT_EQ(quick.code(), "a");
  quick.backspace();
  EXPECT_EQ(quick.code(), "");
  EXPECT_TRUE(quick.active());
  quick.backspace();
  EXPECT_FALSE(quick.active());
}

// Before any letter there are no texts, so there is no page 1 to report and both numbers are 0.
// Paging must then stay at 0, although the count of pages minus one would lie below it.
TEST(QuickSymbols, EmptyPageWithoutEntries) {
  QuickSymbols quick{enabled()};
  quick.start();
  const auto page = quick.candidates(5);
  EXPECT_TRUE(page.candidates.empty());
  EXPECT_EQ(page.page_number, 0u);
  EXPECT_EQ(page.page_count, 0u);
  quick.page_forward(5);
  EXPECT_EQ(quick.page(), 0u);
  quick.last_page(5);
  EXPECT_EQ(quick.page(), 0u);
}

// Input can still be started and typed after a setting has failed; with a broken dictionary it
// simply finds no texts.
TEST(QuickSymbols, SettingsThatFailLeaveNoTriggerOrNoEntries) {
  // A trigger that is not one ASCII punctuation fails validation.
  QuickSymbols letter_trigger{enabled({}, "q")};
  EXPECT_EQ(letter_trigger.trigger(), std::nullopt);
  QuickSymbols slash{enabled({}, "/")};
  EXPECT_EQ(slash.trigger(), U'/');
  slash.start();
  EXPECT_EQ(slash.preedit(), "/");
  // A dictionary that does not parse gives no entries (and no trigger).
  QuickSymbols broken{enabled("---\nname: x\n")};
  EXPECT_EQ(broken.trigger(), std::nullopt);
  broken.start();
  broken.push_letter(U'a');
  EXPECT_TRUE(broken.texts().empty());
}

}  // namespace
