// The pieces of the account page that read velto-sync's answers: status
// lines, the last-sync time and the host named in a server address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "velto/settings/account_page.hpp"

namespace {

using Status = std::map<std::string, std::string>;

// Each answer is parsed on its own and the whole map compared, so a stray extra key fails as well.
// For "last_error\ta\tb\n" the key is last_error and the value "a\tb": only the first tab
// separates.
TEST(SyncStatus, LinesAreKeyTabValueWithTheLastRepeatWinning) {
  struct Case {
    const char* name;
    std::string answer;
    Status expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"plain", "logged_in\t1\nname\tli\n", {{"logged_in", "1"}, {"name", "li"}}},
      {"no final line feed", "generation\t7", {{"generation", "7"}}},
      {"lines without a tab are skipped", "hello\nenabled\t1\n\n", {{"enabled", "1"}}},
      {"the key ends at the first tab", "last_error\ta\tb\n", {{"last_error", "a\tb"}}},
      {"empty value", "last_error\t\n", {{"last_error", ""}}},
      {"repeat", "logged_in\t0\nlogged_in\t1\n", {{"logged_in", "1"}}},
      {"carriage returns stay in the value", "enabled\t1\r\n", {{"enabled", "1\r"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(velto::parseSyncStatus(c.answer), c.expected);
  }
  // An absent key reads as "", the same as a key whose value is empty, so value() alone cannot
  // tell the two apart.
  EXPECT_EQ(velto::AccountPage::value({{"a", "1"}}, "b"), "");
  EXPECT_EQ(velto::AccountPage::value({{"a", "1"}}, "a"), "1");
}

// The expected strings are local times, so the zone is fixed to UTC first, and tzset() makes the C
// library take it up. 1700000000 is 22:13:20 on that day; the seconds are dropped. "0" and "00"
// are the same number but give different texts.
TEST(SyncStatus, LastSyncIsALocalTimeOrNeverSynced) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Case {
    const char* value;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"", "尚未同步"},
      {"0", "尚未同步"},
      {"abc", "尚未同步"},
      {"1700000000", "2023-11-14 22:13"},
      {"  1700000000", "2023-11-14 22:13"},   // leading blanks
      {"1700000000 秒", "2023-11-14 22:13"},  // trailing text ignored
      {"+60", "1970-01-01 00:01"},
      {"-60", "1969-12-31 23:59"},
      {"00", "1970-01-01 00:00"},               // a zero that is not "0"
      {"99999999999999999999", "尚未同步"},     // beyond 64 bits
      {"9223372036854775807", "尚未同步"},      // no calendar year holds it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(velto::lastSyncText(c.value), c.shown);
  }
}

TEST(SyncStatus, TheHostOfAServerAddress) {
  struct Case {
    const char* address;
    const char* host;
  };
  // The scheme, the user before @, the port, the path and the query are all cut off. The colons
  // inside [fd00::1] are not taken for a port, and the brackets stay.
  const std::vector<Case> cases = {
      {"", ""},
      {"https://sync.example.org", "sync.example.org"},
      {"https://192.168.1.20:8787/api", "192.168.1.20"},
      {"http://user@host.lan:80?x", "host.lan"},
      {"https://[fd00::1]:8787/", "[fd00::1]"},
      {"sync.example.org/v1", "sync.example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(velto::serverHost(c.address), c.host);
  }
}

TEST(SyncStatus, ASecretIsEmptyOnceMovedOrWiped) {
  velto::SecretText secret("correct horse battery staple");
  velto::SecretText moved(std::move(secret));
  // C++ leaves the content of a moved-from object to its type, so SecretText itself has to provide
  // this emptiness.
  EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): moving leaves nothing behind
  EXPECT_EQ(moved.text(), "correct horse battery staple");
  moved.wipe();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
