// The auxiliary-code table import from the pinyin page's button: the size
// limit around 4 MiB, the core's refusal, the two configuration writes and
// the pinyin page's controls, also without the window and with a pinyin
// root that refuses writes.
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/settings/auxiliary_import.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/option_pages.hpp"

namespace {

using gui::GuiTest;

constexpr const char* kChooser = "导入双拼辅助码表";
constexpr const char* kSizeRefused = "导入失败：请选择不超过 4 MiB 的 UTF-8 TSV 文件";
constexpr const char* kFormatRefused = "辅助码导入失败，文件格式须为：汉字、制表符、1–2 位小写字母";
constexpr const char* kDone = "辅助码已导入并选为自定义；启用双拼辅助码后，输入法下次读取设置时生效";

// A valid table of exactly `bytes` bytes: two rows, then a comment line
// that fills the rest.
std::string tableOfSize(std::size_t bytes) {
  std::string out = "你\tr\n好\tnv\n#";
  // The start of the table takes 14 bytes: 6 for the first row, 7 for the second and 1 for the
  // comment sign. A smaller `bytes` would make the unsigned subtraction wrap round to a huge
  // length.
  out.append(bytes - out.size(), 'x');
  return out;
}

class AuxiliaryImportTest : public GuiTest {
 protected:
  gui::fs::path file(const std::string& name, const std::string& bytes) {
    const gui::fs::path path = scratch_ / "files" / name;
    gui::writeText(path, bytes);
    return path;
  }
  // Clicks the pinyin page's button and chooses `path`.
  void importFromPage(const gui::fs::path& path) {
    // An assertion in this helper leaves only the helper, not the test that called it. The answer
    // has to be scripted before the click, because the click does not return until the chooser has
    // been dealt with.
    GtkWidget* button = gui::findButton(page("拼音"), "导入自定义辅助码表…");
    ASSERT_NE(button, nullptr);
    answerFileChooser(kChooser, path);
    gtk_button_clicked(GTK_BUTTON(button));
    EXPECT_TRUE(answered());
  }
  // "?" stands for a value that cannot be read, which keeps it apart from a setting that is
  // present but empty.
  std::string customFile() { return velto::configGet(pinyinRoot(), "pinyin.auxiliary.custom_file").value_or("?"); }
  std::string table() { return velto::configGet(pinyinRoot(), "pinyin.auxiliary.table").value_or("?"); }
  static std::string fileControl() { return gtk_entry_get_text(velto::auxiliaryFileControl()); }
  static std::string tableControl() {
    const char* id = gtk_combo_box_get_active_id(velto::auxiliaryTableControl());
    return id != nullptr ? id : "";
  }
};

TEST_F(AuxiliaryImportTest, FilesUpTo4MiBReachTheCoreAndLargerOnesDoNot) {
  ASSERT_EQ(start({}).status, 0);
  const std::string fits = tableOfSize(velto::kAuxiliaryImportLimit);
  ASSERT_EQ(fits.size(), velto::kAuxiliaryImportLimit);
  struct Case {
    const char* name;
    std::string bytes;
    const char* said;
  };
  // The message shows how far a file got. An empty file and one of 4 MiB plus one byte are stopped
  // by the size check. A file of exactly 4 MiB passes it and is refused for its format, which
  // shows that the limit itself is allowed.
  const std::vector<Case> cases = {
      {"empty", "", kSizeRefused},
      {"one byte over", fits + "\n", kSizeRefused},
      {"exactly 4 MiB, refused by the core", std::string(velto::kAuxiliaryImportLimit, 'x'), kFormatRefused},
      {"a code of three letters", "你\tabc\n", kFormatRefused},
  };
  const std::string before = customFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    importFromPage(file("table.tsv", c.bytes));
    EXPECT_EQ(status(), c.said);
    EXPECT_EQ(customFile(), before);
    EXPECT_FALSE(gui::fs::exists(dataRoot_ / "pinyin" / "tables" / "auxiliary")) << "nothing stored";
  }

  importFromPage(file("table.tsv", fits));
  EXPECT_EQ(status(), kDone);
  // The stored value is relative to the pinyin root's tables directory, as the next check shows by
  // joining the two.
  EXPECT_TRUE(customFile().starts_with("auxiliary/")) << customFile();
  EXPECT_TRUE(gui::fs::is_regular_file(dataRoot_ / "pinyin" / "tables" / customFile()));
}

TEST_F(AuxiliaryImportTest, AnAcceptedTableBecomesTheCustomTableOnThePage) {
  ASSERT_EQ(start({}).status, 0);
  // The table must not be "custom" beforehand, or the check after the import would prove nothing.
  ASSERT_NE(table(), "custom");
  importFromPage(file("mine.tsv", "你\tr\n好\tnv\n"));
  EXPECT_EQ(status(), kDone) << "the final message comes after the page's own";
  EXPECT_EQ(table(), "custom");
  const std::string stored = customFile();
  EXPECT_TRUE(stored.starts_with("auxiliary/") && stored.ends_with(".tsv")) << stored;
  EXPECT_EQ(fileControl(), stored);
  EXPECT_EQ(tableControl(), "custom");
}

TEST_F(AuxiliaryImportTest, WithoutThePinyinPageOnlyTheConfigurationChanges) {
  // No start() here, so neither the window nor the page's controls exist. The import has to cope
  // with null controls and a null parent, and still write both settings.
  ASSERT_EQ(velto::settingsWindow(), nullptr);
  ASSERT_EQ(velto::auxiliaryFileControl(), nullptr);
  answerFileChooser(kChooser, file("mine.tsv", "你\tr\n"));
  velto::importAuxiliaryTable(nullptr);
  EXPECT_TRUE(answered());
  EXPECT_EQ(table(), "custom");
  EXPECT_TRUE(customFile().starts_with("auxiliary/")) << customFile();
}

TEST_F(AuxiliaryImportTest, APinyinRootRefusingWritesIsSaid) {
  ASSERT_EQ(start({}).status, 0);
  const std::string shownFile = fileControl();
  const std::string shownTable = tableControl();
  // Writes are refused only after the page is up and its values are noted. The controls must go on
  // showing what is really configured, not the table whose selection could not be saved.
  refuseWrites(true);
  importFromPage(file("mine.tsv", "你\tr\n"));
  EXPECT_EQ(status(), "辅助码表已导入，但配置保存失败，请检查数据目录权限");
  EXPECT_EQ(fileControl(), shownFile);
  EXPECT_EQ(tableControl(), shownTable);
}

}  // namespace
