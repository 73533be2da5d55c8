// Which clipboard texts `--add-word` takes as a word, and how it trims them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velto/settings/dict_page.hpp"

namespace {

std::string repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(ClipboardWord, TrimsAndTakesOnlyOneLineOfAtMost128Characters) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nothing: no text on the clipboard
    std::optional<std::string> word;
  };
  std::string invalid = "你";
  invalid += '\xff';
  // The limit counts characters, not bytes: 128 times "好" is 384 bytes and still accepted.
  // Trimming comes first, so 130 characters with a blank at each end pass as 128. Tabs and line
  // breaks are dropped at the ends but make the text unusable inside.
  const std::vector<Case> cases = {
      {"blanks around", "  你好  ", "你好"},
      {"ideographic and no-break spaces", "\u3000你好\u00a0\n", "你好"},
      {"a blank inside stays", " New York ", "New York"},
      {"128 characters", repeat("好", 128), repeat("好", 128)},
      {"129 characters", repeat("好", 129), std::nullopt},
      {"128 after trimming", " " + repeat("a", 128) + " ", repeat("a", 128)},
      {"tab inside", "你\t好", std::nullopt},
      {"line feed inside", "你\n好", std::nullopt},
      {"carriage return inside", "你\r好", std::nullopt},
      {"only blanks", " \t\n ", std::nullopt},
      {"empty", "", std::nullopt},
      {"no text", std::nullopt, std::nullopt},
      {"not UTF-8", invalid, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer stands for a clipboard without text and must be accepted. It gives no word,
    // just as an empty string does.
    EXPECT_EQ(velto::clipboardWord(c.text ? c.text->c_str() : nullptr), c.word);
  }
}

}  // namespace
