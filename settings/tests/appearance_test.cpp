// The appearance page: the skin it shows, and the three files a choice
// writes under the user's configuration directory.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "velto/settings/appearance.hpp"
#include "velto/settings/frame.hpp"

namespace {

using gui::GuiTest;
using gui::readText;
using gui::writeText;

using AppearanceTest = GuiTest;

GtkWidget* skinCombo(GtkWidget* page) {
  return gui::findWidget(page, [](GtkWidget* w) { return GTK_IS_COMBO_BOX(w); });
}

// GTK hands over a newly allocated string, which must be freed, or null when no row is active. An
// empty result therefore means that nothing is selected.
std::string activeLabel(GtkWidget* combo) {
  gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

TEST_F(AppearanceTest, ThePageShowsTheFirstLineOfTheSkinFile) {
  ASSERT_EQ(start({}).status, 0);
  const gui::fs::path skin = configHome_ / "velto" / "skin";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* shown;
  };
  // A missing or empty file shows the light skin. An unknown name such as "classic" selects no row
  // at all, so the page does not claim a skin that the file does not name.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "Mivora浅色"},  {"empty", "", "Mivora浅色"},
      {"dark", "velto-dark\n", "Mivora深色"},   {"mono without line feed", "velto-mono", "Mivora墨灰"},
      {"first line only", "velto-dark\nvelto-mono\n", "Mivora深色"},
      {"unknown", "classic\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, or the one from the case before would still be there when
    // "missing" is checked.
    gui::fs::remove(skin);
    if (c.file) writeText(skin, *c.file);
    // The page reads the skin when it is built, so a new one is built for each case outside the
    // window. It starts with a floating reference; sinking it makes the test the owner, which must
    // both destroy the widget and drop its reference.
    GtkWidget* page = GTK_WIDGET(g_object_ref_sink(velto::buildAppearancePage()));
    EXPECT_EQ(activeLabel(skinCombo(page)), c.shown);
    gtk_widget_destroy(page);
    g_object_unref(page);
  }
}

TEST_F(AppearanceTest, ChoosingASkinWritesThreeFilesUnderTheConfigurationDirectory) {
  // Fcitx5's own lines stay; the add-on's file has no Skin line yet.
  writeText(configHome_ / "fcitx5" / "conf" / "classicui.conf", "Font=\"Sans 10\"\nTheme=default\n");
  writeText(configHome_ / "fcitx5" / "conf" / "velto.conf", "PageSize=5\n");
  ASSERT_EQ(start({}).status, 0);
  GtkWidget* combo = skinCombo(page("appearance"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(activeLabel(combo), "Mivora浅色");

  // The three writes happen within this call, through the combo's change signal, so the files can
  // be read right after it. An existing Theme line is replaced in place, a missing Skin line is
  // appended, and the other lines stay as they were.
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(combo), "velto-dark");
  EXPECT_EQ(status(), "候选窗配色已保存；输入法下次读取设置时生效");
  EXPECT_EQ(readText(configHome_ / "velto" / "skin"), "velto-dark\n");
  EXPECT_EQ(readText(configHome_ / "fcitx5" / "conf" / "velto.conf"), "PageSize=5\nSkin=velto-dark\n");
  EXPECT_EQ(readText(configHome_ / "fcitx5" / "conf" / "classicui.conf"), "Font=\"Sans 10\"\nTheme=velto-dark\n");
  EXPECT_FALSE(gui::fs::exists(home_ / ".config")) << "written beside the home directory's default instead";
}

TEST_F(AppearanceTest, AMissingFcitxDirectoryIsCreated) {
  ASSERT_EQ(start({}).status, 0);
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(skinCombo(page("appearance"))), "velto-mono");
  EXPECT_EQ(readText(configHome_ / "fcitx5" / "conf" / "velto.conf"), "Skin=velto-mono\n");
  EXPECT_EQ(readText(configHome_ / "fcitx5" / "conf" / "classicui.conf"), "Theme=velto-mono\n");
  EXPECT_EQ(status(), "候选窗配色已保存；输入法下次读取设置时生效");
}

TEST_F(AppearanceTest, AFileThatCannotBeReplacedStaysAsItWasAndThePageSaysSo) {
  const gui::fs::path conf = configHome_ / "fcitx5" / "conf";
  // A directory that is not empty stands where the file should go, so a new file cannot be renamed
  // over it. This makes one write of the three fail without relying on permissions, which would
  // not stop a test run as root.
  gui::fs::create_directories(conf / "classicui.conf" / "themes");
  ASSERT_EQ(start({}).status, 0);
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(skinCombo(page("appearance"))), "velto-dark");
  EXPECT_EQ(status(), "候选窗配色已保存，但部分 Fcitx5 配置写入失败");
  EXPECT_TRUE(gui::fs::is_directory(conf / "classicui.conf" / "themes"));
  EXPECT_EQ(readText(conf / "velto.conf"), "Skin=velto-dark\n") << "the other files are still written";
  EXPECT_EQ(readText(configHome_ / "velto" / "skin"), "velto-dark\n");
  std::vector<std::string> names;
  // Lists the whole directory, so a temporary left by the failed write would be found whatever its
  // name.
  for (const auto& entry : gui::fs::directory_iterator(conf)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"classicui.conf", "velto.conf"})) << "a temporary was left";
}

}  // namespace
