// The tool's argument parsing: options in any order after the command, the
// last occurrence winning, dangling options as positional arguments, help
// words ending the parse, and limits read as the C library reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "velto/dict/command_line.hpp"

namespace {

using velto::dict::CommandLine;
using velto::dict::parseCommandLine;
using velto::dict::parseLimit;
using Args = std::vector<std::string>;

constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

struct ParseCase {
  Args args;
  std::string command;
  std::string profile;
  std::uint64_t limit;
  std::string search;
  Args positionals;
  bool help;
};

TEST(ParseCommandLine, Cases) {
  const ParseCase cases[] = {
      {{"list"}, "list", "pinyin", 200, "", {}, false},
      {{"list", "--profile", "shape", "--limit", "3", "--search", "你"}, "list", "shape", 3, "你", {}, false},
      // Options and positionals mixed in any order.
      {{"add", "abc", "--profile", "shape", "词"}, "add", "shape", 200, "", {"abc", "词"}, false},
      // The last of several occurrences wins.
      {{"list", "--limit", "5", "--profile", "shape", "--limit", "7", "--profile", "pinyin"},
       "list", "pinyin", 7, "", {}, false},
      // A value may start with a dash, even when it is an option name.
      {{"list", "--search", "--limit"}, "list", "pinyin", 200, "--limit", {}, false},
      {{"list", "--profile", "--help"}, "list", "--help", 200, "", {}, false},
      // An option without a value is a positional argument.
      {{"list", "--profile"}, "list", "pinyin", 200, "", {"--profile"}, false},
      {{"add", "a", "b", "--search"}, "add", "pinyin", 200, "", {"a", "b", "--search"}, false},
      // Unknown words, short forms included, are positional.
      {{"list", "--frob", "-p", "shape"}, "list", "pinyin", 200, "", {"--frob", "-p", "shape"}, false},
      // A help word ends the parse: nothing after it is read.
      {{"list", "x", "--help", "--profile", "shape"}, "list", "pinyin", 200, "", {"x"}, true},
      {{"stats", "-h"}, "stats", "pinyin", 200, "", {}, true},
      // The command is any text; "--help" as the command is not a help word.
      {{"--help", "--profile", "shape"}, "--help", "shape", 200, "", {}, false},
      {{""}, "", "pinyin", 200, "", {}, false},
      {{}, "", "pinyin", 200, "", {}, false},
  };
  for (const ParseCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    const CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.command, c.command) << shown;
    EXPECT_EQ(line.profile, c.profile) << shown;
    EXPECT_EQ(line.limit, c.limit) << shown;
    EXPECT_EQ(line.search, c.search) << shown;
    EXPECT_EQ(line.positionals, c.positionals) << shown;
    EXPECT_EQ(line.help, c.help) << shown;
  }
}

TEST(ParseLimit, ReadsAsTheCLibraryDoes) {
  const struct {
    std::string text;
    std::uint64_t limit;
  } cases[] = {
      {"3", 3},
      {"0", 0},
      {"", 0},
      {"abc", 0},
      {"  \t42", 42},
      {"+8", 8},
      {"12abc", 12},
      {"1e3", 1},
      {"0x10", 0},
      {"007", 7},
      {"-1", kAll},  // wraps: everything
      {"-2", kAll - 1},
      {"18446744073709551615", kAll},
      {"18446744073709551616", kAll},  // overflow saturates
      {"99999999999999999999999", kAll},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLimit(c.text), c.limit) << "[" << c.text << "]";
}

}  // namespace
