// The scheme page: imported shape tables listed from the core's catalog,
// chosen, renamed and removed; the import by typed path on a worker, with
// Debian's Rime Wubi dictionary typed through the C interface afterwards.
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "support/table_fixtures.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/schemes.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/scheme_page.hpp"
#include "velto/velto_mobile_core.h"

namespace {

using gui::GuiTest;

// Windows are answered by title, so these two must match the titles the page gives its dialogs.
constexpr const char* kPathDialog = "按路径导入码表";
constexpr const char* kChooser = "导入形码码表";

// Empty fields are kept: "a", two tabs and "b" give three fields, the middle one empty. Text
// without a separator, even empty text, gives one field, so element 0 exists in every result.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

// Reads the page's widgets directly through schemePage(). A template table is written before each
// start because the import of text tables needs it.
class SchemePageTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // Text tables are converted into a copy of the profile's template .mb.
    gui::writeText(dataRoot_ / "shape" / "tables" / "template.mb", table_fixtures::template_image());
  }

  velto::SchemePage& scheme() { return velto::schemePage(); }
  GtkWidget* combo() { return scheme().tableCombo; }
  std::string active() {
    // GTK returns null when no row is active; the tests see that as an empty string.
    const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo()));
    return id != nullptr ? id : "";
  }
  std::string name() { return gtk_entry_get_text(GTK_ENTRY(scheme().nameEntry)); }
  // The order is name entry, rename, use, remove, and the expected lists of four follow it.
  std::vector<bool> editable() {
    std::vector<bool> out;
    for (GtkWidget* w : {scheme().nameEntry, scheme().renameButton, scheme().useButton, scheme().removeButton})
      out.push_back(gtk_widget_get_sensitive(w));
    return out;
  }
  // With a null parent GTK counts the top-level rows, here the entries of the combo.
  int items() { return gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(combo())), nullptr); }
  void click(const char* label) {
    GtkWidget* button = gui::findButton(page("schemes"), label);
    ASSERT_NE(button, nullptr) << label;
    gtk_button_clicked(GTK_BUTTON(button));
  }

  // A small .mb registered through the core, as an earlier import left it.
  std::string imported(const std::string& source, const std::string& display) {
    // Two entries are enough, as the tests that use this table only list, rename and remove it.
    // Calling the core directly keeps the page and its worker out of the preparation.
    const std::string image = table_fixtures::mb_image(
        table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", {{"wqvb", "你好", 0}, {"a", "工", 0}}, "小表"));
    const std::string root = dataRoot_.string();
    // The caller supplies the buffer and the core reports how much it wrote; the string is cut to
    // that length before it is split.
    std::string out(4096, '\0');
    std::uint64_t length = 0;
    EXPECT_EQ(velto_mobile_import_shape_table(root.data(), root.size(), source.data(), source.size(), display.data(),
                                              display.size(), reinterpret_cast<const std::uint8_t*>(image.data()),
                                              image.size(), reinterpret_cast<std::uint8_t*>(out.data()), out.size(),
                                              &length),
              VELTO_MOBILE_OK)
        << velto::Session::lastError();
    out.resize(length);
    // The result is tab-separated with the table's id first.
    return split(out, '\t')[0];
  }

  // Types `path` into the path dialog and accepts it; returns when the
  // dialog has ended (the import then runs on its worker).
  void importByPath(const std::string& path) {
    // Registered before the click, because the dialog opens and ends while the click is being
    // handled. The path is captured by value, so the script does not depend on the caller's
    // string.
    scriptWindow(kPathDialog, {[path](GtkWindow* dialog) {
                   GtkWidget* entry = gui::findWidget(GTK_WIDGET(dialog), [](GtkWidget* w) { return GTK_IS_ENTRY(w); });
                   gtk_entry_set_text(GTK_ENTRY(entry), path.c_str());
                   gtk_widget_activate(entry);  // Enter takes the default response
                   return true;
                 }});
    click("按文件路径导入…");
  }

  // The first candidate a shape session of the configured table offers.
  std::string firstShapeCandidate(const std::string& keys) {
    // The table comes from the stored configuration, not from the combo, so this shows what
    // choosing a scheme really changed. An unset key becomes an empty name.
    const std::string table = velto::configGet(shapeRoot(), "profile.table").value_or("");
    return gui::firstCandidate(shapeRoot(), table, VELTO_MOBILE_OPEN_FORCE_SHAPE, keys);
  }
};

// The list is empty although SetUp has put template.mb in the tables directory. With nothing to
// act on the four editing controls are off, while importing stays possible.
TEST_F(SchemePageTest, SchemesOptionShowsThePageWithNothingToEdit) {
  ASSERT_EQ(start({"--schemes"}).status, 0);
  EXPECT_EQ(visiblePage(), "schemes");
  EXPECT_EQ(items(), 0) << "tables that come with the system are not listed";
  EXPECT_EQ(editable(), (std::vector<bool>{false, false, false, false}));
  EXPECT_TRUE(gtk_widget_get_sensitive(scheme().importButton));
}

// Runs the whole way from a typed path to typed text: the import on its worker, the locked
// controls meanwhile, the result, the choice as shape scheme, and a candidate from a session using
// it.
TEST_F(SchemePageTest, ImportsDebiansWubiDictionaryChoosesItAndTypesWithIt) {
  ASSERT_EQ(start({"--schemes"}).status, 0);
  // The file name matters: wubi86.dict.yaml yields the id wubi86-dict-yaml, with dashes for the
  // dots, and the display name wubi86.dict, without the last extension.
  const std::string source = (scratch_ / "wubi86.dict.yaml").string();
  gui::writeText(source, gui::readText(table_fixtures::kWubi86Dictionary));

  importByPath(source);
  ASSERT_TRUE(answered());
  // Checked before the main loop is run again, so the import's result cannot have been taken in
  // yet.
  EXPECT_TRUE(scheme().busy);
  EXPECT_EQ(status(), "正在后台校验和导入码表；完成后可选用或改名");
  EXPECT_EQ(editable(), (std::vector<bool>{false, false, false, false}));
  EXPECT_FALSE(gtk_widget_get_sensitive(scheme().importButton));
  EXPECT_FALSE(gtk_widget_get_sensitive(combo()));

  // A second import while the first runs opens nothing: a dialog would
  // be answered here and counted.
  int opened = 0;
  for (const char* title : {kPathDialog, kChooser})
    answerWindow(title, [&opened](GtkWindow* w) {
      ++opened;
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
      return true;
    });
  gtk_button_clicked(GTK_BUTTON(scheme().importButton));
  click("按文件路径导入…");
  // Gives a second dialog the chance to appear and also lets the running import finish, which the
  // next assertion relies on.
  settle();
  EXPECT_EQ(opened, 0);

  ASSERT_FALSE(scheme().busy);
  const std::string said = status();
  // rfind with position 0 matches only at the start, so this tests for the prefix.
  ASSERT_EQ(said.rfind("导入完成：", 0), 0u) << said;
  // The prefix is cut by its size in bytes, which is also how substr counts. What remains is the
  // core's tab-separated result.
  const std::vector<std::string> fields = split(said.substr(std::string("导入完成：").size()), '\t');
  ASSERT_EQ(fields.size(), 5u) << said;
  EXPECT_EQ(fields[0], "wubi86-dict-yaml");
  EXPECT_EQ(fields[1], "managed/wubi86-dict-yaml.mb");
  // No row of the dictionary was skipped.
  EXPECT_EQ(fields[3], "0");
  EXPECT_EQ(active(), "wubi86-dict-yaml");
  EXPECT_EQ(name(), fields[2]);
  EXPECT_EQ(fields[2], "wubi86.dict");
  EXPECT_EQ(editable(), (std::vector<bool>{true, true, true, true}));
  EXPECT_TRUE(gtk_widget_get_sensitive(scheme().importButton));

  click("选为形码方案");
  EXPECT_EQ(status(), "已选为形码方案");
  // The configuration holds the table's file name relative to the tables directory, not its id.
  EXPECT_EQ(velto::configGet(shapeRoot(), "profile.table"), "managed/wubi86-dict-yaml.mb");
  EXPECT_EQ(firstShapeCandidate("wqvb"), "你好");

  // The configured table cannot go, and nobody is asked.
  click("删除所选…");
  EXPECT_EQ(status(), "请先切换到其他形码方案再删除");
  EXPECT_EQ(active(), "wubi86-dict-yaml");
}

// An empty file and one that does not exist get the same message. The second round also shows that
// the page takes another import after a failed one.
TEST_F(SchemePageTest, UnreadableFilesAreRefusedWithTheSizeMessage) {
  gui::writeText(scratch_ / "empty.txt", "");
  ASSERT_EQ(start({"--schemes"}).status, 0);
  const std::string expected = std::string("导入失败：") + velto::kShapeImportSizeError;
  for (const std::string& path : {(scratch_ / "empty.txt").string(), (scratch_ / "missing.txt").string()}) {
    importByPath(path);
    // The dialog has ended but the worker may still be running; the status is final only after
    // this.
    settle();
    EXPECT_EQ(status(), expected) << path;
    EXPECT_FALSE(scheme().busy);
    EXPECT_TRUE(gtk_widget_get_sensitive(scheme().importButton));
  }
  EXPECT_EQ(items(), 0);
}

TEST_F(SchemePageTest, RemovingAsksAndSelectsTheFirstLeft) {
  // Both tables exist before the start, so the page finds them when it first lists.
  const std::string first = imported("甲.mb", "甲");
  const std::string second = imported("乙.mb", "乙");
  ASSERT_EQ(start({"--schemes"}).status, 0);
  ASSERT_EQ(items(), 2);
  // Returns false for an unknown id. The name entry follows the combo, as the next line checks.
  ASSERT_TRUE(gtk_combo_box_set_active_id(GTK_COMBO_BOX(combo()), second.c_str()));
  EXPECT_EQ(name(), "乙");

  std::string question;
  // Builds a handler for one response. The response is copied into it, while the question is
  // written through a reference to the test's variable.
  auto answer = [&question](int response) {
    return [&question, response](GtkWindow* w) {
      if (!GTK_IS_MESSAGE_DIALOG(w)) return false;
      question = gui::messageText(w);
      gtk_dialog_response(GTK_DIALOG(w), response);
      return true;
    };
  };
  // Set up before the click, since the question is answered while the click is being handled.
  answerWindow([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }, answer(GTK_RESPONSE_NO));
  click("删除所选…");
  EXPECT_EQ(question, "删除“乙”的安装副本？原始源文件不会删除。");
  EXPECT_EQ(items(), 2) << "answering no removes nothing";

  answerWindow([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }, answer(GTK_RESPONSE_YES));
  click("删除所选…");
  EXPECT_EQ(status(), "安装副本已删除，原始源文件保留");
  EXPECT_EQ(items(), 1);
  // With the second table gone the selection falls to the remaining one, and its name moves into
  // the entry.
  EXPECT_EQ(active(), first);
  EXPECT_EQ(name(), "甲");

  answerWindow([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }, answer(GTK_RESPONSE_YES));
  click("删除所选…");
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(name(), "");
  EXPECT_EQ(editable(), (std::vector<bool>{false, false, false, false}));
  // The core may still list tables that are not selectable; what must be gone are the selectable
  // ones, which the page offered.
  for (const velto::ManagedTable& table : velto::listTables(dataRoot_.string()))
    EXPECT_FALSE(table.selectable) << table.id << " is still listed";
}

// Saving reads the entry, and the stored name is then shown again. After a refusal the entry keeps
// what was typed and the stored name stays as it was.
TEST_F(SchemePageTest, APaddedNameIsStoredTrimmedAndARefusedOneShowsTheCoresText) {
  const std::string id = imported("甲.mb", "甲");
  ASSERT_EQ(start({"--schemes"}).status, 0);
  gtk_entry_set_text(GTK_ENTRY(scheme().nameEntry), "  新名字\t ");
  click("保存名称");
  EXPECT_EQ(status(), "名称已保存；码表、当前方案和个人调频不变");
  EXPECT_EQ(active(), id);
  EXPECT_EQ(name(), "新名字");
  const auto tables = velto::listTables(dataRoot_.string());
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].displayName, "新名字");

  // The core's own text for an 81-character name.
  std::string tooLong;
  // 81 characters make 243 bytes in UTF-8, three for each.
  for (int i = 0; i < 81; ++i) tooLong += "名";
  const std::string root = dataRoot_.string();
  // Provokes the refusal directly, so that the expected text comes from the core and is not
  // spelled out here.
  ASSERT_NE(velto_mobile_rename_table(root.data(), root.size(), id.data(), id.size(), tooLong.data(), tooLong.size()),
            VELTO_MOBILE_OK);
  // Copied before the page makes its own calls, which could replace the last error.
  const std::string refusal = velto::Session::lastError();
  gtk_entry_set_text(GTK_ENTRY(scheme().nameEntry), tooLong.c_str());
  click("保存名称");
  EXPECT_EQ(status(), refusal);
  EXPECT_EQ(name(), tooLong) << "the entry keeps the typed text";
  EXPECT_EQ(velto::listTables(root)[0].displayName, "新名字");
}

// The third table is imported behind the page's back after a selection was made, so showing the
// page must refill the combo and still find the selected id again.
TEST_F(SchemePageTest, AShownPageKeepsTheActiveTableAcrossRefreshes) {
  imported("甲.mb", "甲");
  const std::string second = imported("乙.mb", "乙");
  // Started without --schemes, yet the combo is already filled, as the selection on the next line
  // needs.
  ASSERT_EQ(start({}).status, 0);
  ASSERT_TRUE(gtk_combo_box_set_active_id(GTK_COMBO_BOX(combo()), second.c_str()));
  imported("丙.mb", "丙");
  ASSERT_TRUE(velto::showPage("schemes"));
  EXPECT_EQ(items(), 3) << "showing the page lists the tables anew";
  EXPECT_EQ(active(), second);
}

}  // namespace
