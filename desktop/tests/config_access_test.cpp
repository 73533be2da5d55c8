// Configuration access on a temporary profile root through the real core:
// single keys and the two compound choices.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop_fixture.hpp"
#include "velto/desktop/config_access.hpp"

namespace {

using desktop_fixture::scratch_dir;
using desktop_fixture::write_text;

std::string get(const std::string& root, const std::string& key) { return velto::configGet(root, key).value_or("?"); }

TEST(ConfigAccess, GetAndSetSingleKeys) {
  const std::string root = (scratch_dir("config") / "shape").string();
  // No file yet: the defaults.
  EXPECT_EQ(get(root, "candidates.page_size"), "5");
  EXPECT_EQ(get(root, "shortcuts.settings_key"), "Ctrl+/");
  EXPECT_EQ(velto::configGet(root, "no.such_key"), std::nullopt);
  EXPECT_TRUE(velto::configSet(root, "candidates.page_size", "7"));
  EXPECT_EQ(get(root, "candidates.page_size"), "7");
  EXPECT_FALSE(velto::configSet(root, "candidates.page_size", "many"));
  EXPECT_EQ(get(root, "candidates.page_size"), "7");
  // A value longer than the first buffer comes back whole.
  const std::string separator_key = "advanced.template";
  const auto long_text = velto::configGet(root, separator_key);
  ASSERT_TRUE(long_text);
  EXPECT_GT(long_text->size(), 1024u);
  // An unreadable file: nothing to read, nothing written.
  write_text(std::filesystem::path(root) / "velto.toml", "[candidates\n");
  EXPECT_EQ(velto::configGet(root, "candidates.page_size"), std::nullopt);
  EXPECT_FALSE(velto::configSet(root, "candidates.page_size", "6"));
}

TEST(ConfigAccess, InputModeIsPinyinUntilChosen) {
  const std::filesystem::path root = scratch_dir("input-mode") / "shape";
  const std::filesystem::path file = root / "velto.toml";
  struct Case {
    const char* text;  // nullptr: no velto.toml
    const char* mode;
    std::optional<std::string> stored;  // what the file itself holds
  };
  const Case cases[] = {
      {nullptr, "pinyin", std::nullopt},
      {"[candidates]\npage_size = 7\n", "pinyin", std::nullopt},  // another program's key only
      {"[input]\nmode = \"pinyin\"\n", "pinyin", "pinyin"},
      {"[input]\nmode = \"wubi\"\n", "wubi", "wubi"},
      {"[input]\nmode = \"wubi_pinyin\"\n", "wubi_pinyin", "wubi_pinyin"},
      {"[input\n", "pinyin", std::nullopt},  // unreadable
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file);
    if (c.text != nullptr) write_text(file, c.text);
    EXPECT_EQ(velto::inputModeSetting(root.string()), c.mode) << (c.text ? c.text : "(no file)");
    EXPECT_EQ(velto::configStored(root.string(), "input.mode"), c.stored) << (c.text ? c.text : "(no file)");
  }
  // A value longer than the first buffer comes back whole.
  const std::string table = std::string(100, 'w') + ".mb";
  write_text(file, "[profile]\ntable = \"" + table + "\"\n");
  EXPECT_EQ(velto::configStored(root.string(), "profile.table"), table);
}

TEST(ConfigAccess, ShapeQuickModes) {
  const std::string root = (scratch_dir("quick-mode") / "shape").string();
  ASSERT_TRUE(velto::setShapeQuickMode(root, velto::ShapeQuickSingleFirst));
  EXPECT_EQ(get(root, "candidates.shape_candidate_order"), "single_first");
  EXPECT_EQ(get(root, "candidates.smart_sentence_enabled"), "false");
  // Smart sentence leaves the order key alone.
  ASSERT_TRUE(velto::setShapeQuickMode(root, velto::ShapeQuickSmartSentence));
  EXPECT_EQ(get(root, "candidates.smart_sentence_enabled"), "true");
  EXPECT_EQ(get(root, "candidates.shape_candidate_order"), "single_first");
  ASSERT_TRUE(velto::setShapeQuickMode(root, velto::ShapeQuickFixed));
  EXPECT_EQ(get(root, "candidates.shape_candidate_order"), "fixed");
  EXPECT_EQ(get(root, "candidates.smart_sentence_enabled"), "false");
}

TEST(ConfigAccess, AuxiliarySelections) {
  const std::string root = (scratch_dir("auxiliary") / "pinyin").string();
  EXPECT_EQ(velto::auxiliarySelection(root), velto::AuxiliaryOff);
  ASSERT_TRUE(velto::setAuxiliarySelection(root, velto::AuxiliaryDirect));
  EXPECT_EQ(velto::auxiliarySelection(root), velto::AuxiliaryDirect);
  EXPECT_EQ(get(root, "pinyin.auxiliary.enabled"), "true");
  // Off leaves the mode for the next time it is switched on.
  ASSERT_TRUE(velto::setAuxiliarySelection(root, velto::AuxiliaryOff));
  EXPECT_EQ(velto::auxiliarySelection(root), velto::AuxiliaryOff);
  EXPECT_EQ(get(root, "pinyin.auxiliary.mode"), "direct");
  ASSERT_TRUE(velto::setAuxiliarySelection(root, velto::AuxiliaryIndirect));
  EXPECT_EQ(velto::auxiliarySelection(root), velto::AuxiliaryIndirect);
  EXPECT_EQ(get(root, "pinyin.auxiliary.mode"), "indirect");
}

TEST(ConfigAccess, AuxiliaryTablesWithoutData) {
  const std::string root = (scratch_dir("auxiliary-data") / "pinyin").string();
  // The default table is one the build carries no data for.
  EXPECT_EQ(velto::chosenAuxiliaryTableWithoutData(root), "本版本未附带内置辅助码表 natural，请导入自定义辅助码");
  ASSERT_TRUE(velto::configSet(root, "pinyin.auxiliary.table", "wubi_first_two"));
  EXPECT_EQ(velto::chosenAuxiliaryTableWithoutData(root), std::nullopt);
  EXPECT_EQ(velto::auxiliaryTableWithoutData("flypy"), "本版本未附带内置辅助码表 flypy，请导入自定义辅助码");
  EXPECT_EQ(velto::auxiliaryTableWithoutData("custom"), std::nullopt);
  EXPECT_EQ(velto::auxiliaryTableWithoutData("no-such-table"), std::nullopt);
}

}  // namespace
