// INI line replacement on real files: which lines are replaced, what is
// appended, and that a failed replacement leaves the file and no temporary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velto/base/testing/scratch.hpp"
#include "velto/settings/appearance.hpp"

namespace {

namespace fs = std::filesystem;

using vl_base::testing::read_text;
using vl_base::testing::write_text;

// Calls velto::replaceIniValue on files in scratch directories and compares the whole resulting
// text, so damage to a neighbouring line fails a test just as a wrong replacement does. The table
// and the failure test also list the directory through namesIn, since a leftover temporary would
// show only as an extra name there.
fs::path freshDir(const std::string& name) { return vl_base::testing::scratch_dir("settings-ini", name); }

// Sorted because directory_iterator promises no order, while the tests compare the names with a
// literal list.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Case {
  const char* name;
  std::optional<std::string> before;  // nothing: no file
  const char* key;
  const char* value;
  std::string after;
};

// The key must stand at the line start with = right after it: "Skin = velto" stays and a new line
// is appended. Sections are not looked at, so Theme changes under both [A] and [B]. A replaced
// line ends in a plain line feed even where it had a carriage return, while the untouched A=1
// keeps its own.
TEST(ReplaceIniValue, ReplacesExactKeyLinesAnywhereAndAppendsOtherwise) {
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "Skin", "velto-dark", "Skin=velto-dark\n"},
      {"empty file", "", "Skin", "velto", "Skin=velto\n"},
      {"appended last", "[Group]\nOther=1\n", "Skin", "velto-mono", "[Group]\nOther=1\nSkin=velto-mono\n"},
      {"no final line feed", "[G]\nA=1", "Skin", "velto", "[G]\nA=1\nSkin=velto\n"},
      {"replaced in place", "# c\nSkin=velto\nCandidates=5\n", "Skin", "velto-dark",
       "# c\nSkin=velto-dark\nCandidates=5\n"},
      {"two sections", "[A]\nTheme=default\n[B]\nFont=x\nTheme=old\n", "Theme", "velto",
       "[A]\nTheme=velto\n[B]\nFont=x\nTheme=velto\n"},
      {"blanks around =", "Skin = velto\n", "Skin", "velto-dark", "Skin = velto\nSkin=velto-dark\n"},
      {"other case and prefix", "skin=velto\nSkinColor=red\n", "Skin", "velto",
       "skin=velto\nSkinColor=red\nSkin=velto\n"},
      {"carriage returns kept", "A=1\r\nSkin=old\r\n", "Skin", "velto", "A=1\r\nSkin=velto\n"},
      {"empty lines kept", "A=1\n\n\nB=2\n", "B", "3", "A=1\n\n\nB=3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = freshDir("cases");
    const fs::path file = dir / "velto.conf";
    if (c.before) write_text(file, *c.before);
    EXPECT_TRUE(velto::replaceIniValue(file, c.key, c.value));
    EXPECT_EQ(read_text(file), c.after);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"velto.conf"}) << "a temporary was left";
  }
}

// Neither fcitx5 nor conf exists yet, so two directory levels have to be made before the file can
// be written.
TEST(ReplaceIniValue, CreatesTheMissingDirectories) {
  const fs::path dir = freshDir("dirs");
  const fs::path file = dir / "fcitx5" / "conf" / "classicui.conf";
  EXPECT_TRUE(velto::replaceIniValue(file, "Theme", "velto"));
  EXPECT_EQ(read_text(file), "Theme=velto\n");
}

TEST(ReplaceIniValue, AFailedReplacementKeepsWhatStandsThereAndLeavesNoTemporary) {
  const fs::path dir = freshDir("fail");
  const fs::path target = dir / "classicui.conf";
  fs::create_directories(target / "inside");  // a non-empty directory: the rename must fail
  // A neighbour of the target, there to show that the failing call touches nothing else in the
  // directory.
  write_text(dir / "velto.conf", "Skin=velto\n");
  EXPECT_FALSE(velto::replaceIniValue(target, "Theme", "velto-dark"));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"classicui.conf", "velto.conf"}));
  EXPECT_EQ(read_text(dir / "velto.conf"), "Skin=velto\n");
}

}  // namespace
