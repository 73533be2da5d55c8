// The frame through real starts of velto-settings: the command line as a
// second start reaches this process, the running instance; the scheme rows
// of the mode page against the profile roots on disk.
#include <glib.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/frame.hpp"

namespace {

using gui::GuiTest;
using gui::inodeOf;
using gui::writeText;

using FrameTest = GuiTest;

// Reads the ids from the combo's own model, in row order, through the id column the combo
// declares, so a test compares what is offered as well as its order.
std::vector<std::string> comboIds(GtkWidget* combo) {
  std::vector<std::string> ids;
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
  const int column = gtk_combo_box_get_id_column(GTK_COMBO_BOX(combo));
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
    gchar* id = nullptr;
    gtk_tree_model_get(model, &iter, column, &id, -1);
    // A row without an id becomes an empty string, which keeps one entry per row.
    // gtk_tree_model_get hands out a copy of the string, hence the g_free.
    ids.emplace_back(id != nullptr ? id : "");
    g_free(id);
  }
  return ids;
}

// GTK reports null when no row is active; that comes back as an empty string, so "nothing chosen"
// can be compared like any other id.
std::string activeId(GtkWidget* combo) {
  const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo));
  return id != nullptr ? id : "";
}

int applicationWindows(GtkApplication* application) {
  // The list belongs to GTK and must not be freed here.
  return static_cast<int>(g_list_length(gtk_application_get_windows(application)));
}

TEST_F(FrameTest, UsageErrorsPrintTheUsageEndWithTwoAndBuildNothing) {
  // Each entry is a whole argument list after the program name. The last one passes a real empty
  // argument, not a missing one.
  const std::vector<std::vector<std::string>> cases = {
      {"--dict", "--add-word"}, {"--help"}, {"--DICT"}, {"dict"}, {"--account", ""}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const gui::StartResult result = start(args);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, velto::kUsage);
  }
  // SetUp names the data root but does not create it, so its presence here could only come from
  // one of the refused starts.
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(applicationWindows(application_), 0);
  EXPECT_FALSE(gui::fs::exists(dataRoot_)) << "the data root was prepared for a refused command line";
}

TEST_F(FrameTest, AllSixteenPagesShowInTheSidebarAtTheDefaultSize) {
  ASSERT_EQ(start({}).status, 0);
  GtkWidget* sidebar = gui::findWidget(window(), [](GtkWidget* w) { return GTK_IS_STACK_SIDEBAR(w); });
  ASSERT_NE(sidebar, nullptr);
  GtkWidget* scroller = gui::findWidget(sidebar, [](GtkWidget* w) { return GTK_IS_SCROLLED_WINDOW(w); });
  ASSERT_NE(scroller, nullptr);
  GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  // Wait for the window's first layout at its default size.
  ASSERT_TRUE(waitUntil([&] { return gtk_adjustment_get_page_size(vertical) > 0; }));
  // The predicate is never true, so this simply runs the main loop for 200 ms and lets later
  // layout passes finish before the sizes are read.
  waitUntil([] { return false; }, std::chrono::milliseconds(200));
  const auto rows = gui::findWidgets(sidebar, [](GtkWidget* w) { return GTK_IS_LIST_BOX_ROW(w); });
  EXPECT_EQ(rows.size(), 16u);
  // The upper bound is the height of the whole list and the page size the visible part: 500 in 600
  // fits, 640 in 600 would need scrolling.
  EXPECT_LE(gtk_adjustment_get_upper(vertical), gtk_adjustment_get_page_size(vertical))
      << "the last entries need scrolling";
}

TEST_F(FrameTest, UsageErrorsNeedNoDisplay) {
  gchar** environment = g_get_environ();
  // g_environ_unsetenv takes over the array and returns the one to use from then on, hence the
  // reassignment. It works on a copy, so this process keeps its own display variables.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) environment = g_environ_unsetenv(environment, name);
  for (const char* option : {"--help", "--DICT"}) {
    SCOPED_TRACE(option);
    gchar* argv[] = {const_cast<gchar*>(VELTO_SETTINGS_PROGRAM_FOR_TESTS), const_cast<gchar*>(option), nullptr};
    gchar* errors = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // This call blocks without running the default main loop, so the instance in this process
    // cannot answer meanwhile: the child has to refuse the option by itself.
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, environment, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &errors, &status,
                             &error));
    // The value is a wait status, not an exit code, so it is unpacked only once a normal exit is
    // established.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(errors != nullptr ? std::string(errors) : "", velto::kUsage);
    g_free(errors);
  }
  g_strfreev(environment);
  EXPECT_EQ(window(), nullptr);
}

TEST_F(FrameTest, StartsWithoutOptionOpenOneWindowOnTheModePage) {
  gui::StartResult first = start({});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.errors, "");
  ASSERT_NE(window(), nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window())), "Mivora输入法 设置");
  EXPECT_EQ(visiblePage(), "mode");
  EXPECT_EQ(status(), "改动会立刻写入配置；回到任意输入框即刻生效");
  // The first command line prepared the data root from the system root.
  EXPECT_TRUE(gui::fs::exists(dataRoot_ / "pinyin" / "tables" / "morla-full-pinyin.vlx"));
  EXPECT_TRUE(gui::fs::is_directory(dataRoot_ / "shape" / "user-data"));

  // Leaves the default page first; otherwise a second start that jumped back to "mode" would go
  // unnoticed.
  gtk_stack_set_visible_child_name(velto::settingsStack(), "about");
  GtkWidget* const before = window();
  gui::StartResult second = start({});
  EXPECT_EQ(second.status, 0);
  // The same pointer shows that the window was reused, and the count shows that no other was
  // opened beside it.
  EXPECT_EQ(window(), before);
  EXPECT_EQ(applicationWindows(application_), 1);
  EXPECT_EQ(visiblePage(), "about") << "no option leaves the visible page alone";
}

TEST_F(FrameTest, AProfileTableNamingNoSchemeShowsTheFirstAndWritesNothing) {
  writeText(dataRoot_ / "shape" / "tables" / "alpha.mb", "a");
  writeText(dataRoot_ / "shape" / "tables" / "beta.mb", "b");
  // Saved before the start, so the page meets a stored name with no file behind it. Only the shape
  // root gets a velto.toml here.
  ASSERT_TRUE(velto::configSet(shapeRoot(), "profile.table", "gone.mb"));
  const gui::fs::path shapeToml = dataRoot_ / "shape" / "velto.toml";
  const gui::fs::path pinyinToml = dataRoot_ / "pinyin" / "velto.toml";
  // A write that replaces the file gives the path a new inode, even if the stored value stays the
  // same. Comparing the value alone would miss that.
  const unsigned long shapeInode = inodeOf(shapeToml);

  ASSERT_EQ(start({}).status, 0);
  GtkWidget* shape = rowControl("mode", "形码方案");
  GtkWidget* pinyin = rowControl("mode", "拼音方案");
  ASSERT_TRUE(shape && pinyin);
  EXPECT_EQ(comboIds(shape), (std::vector<std::string>{"alpha.mb", "beta.mb"}));
  EXPECT_EQ(activeId(shape), "alpha.mb");
  EXPECT_EQ(activeId(pinyin), "morla-full-pinyin.vlx");

  // Refilling, from the page becoming visible and from the refresh button,
  // shows the same choice and writes nothing either.
  writeText(dataRoot_ / "shape" / "tables" / "aardvark.mb", "c");
  // The mode page is already visible, so it has to be left and entered again for the change of
  // page to trigger a refill.
  gtk_stack_set_visible_child_name(velto::settingsStack(), "about");
  gtk_stack_set_visible_child_name(velto::settingsStack(), "mode");
  EXPECT_EQ(comboIds(shape), (std::vector<std::string>{"aardvark.mb", "alpha.mb", "beta.mb"}));
  // "gone.mb" still matches nothing, so the choice follows the new first row: aardvark.mb sorts
  // before alpha.mb although it was created last.
  EXPECT_EQ(activeId(shape), "aardvark.mb");
  gtk_button_clicked(GTK_BUTTON(gui::findButton(window(), "刷新方案和词库")));
  EXPECT_EQ(status(), "方案和词库列表已刷新；输入设置回到输入框后生效");
  // Lets queued events and workers finish first, so that a late write would still show in the
  // checks below.
  settle();
  EXPECT_EQ(inodeOf(shapeToml), shapeInode);
  EXPECT_EQ(velto::configGet(shapeRoot(), "profile.table"), "gone.mb");
  EXPECT_FALSE(gui::fs::exists(pinyinToml));
}

TEST_F(FrameTest, ChoosingASchemeWritesItsProfileRootAndSaysSo) {
  writeText(dataRoot_ / "shape" / "tables" / "alpha.mb", "a");
  writeText(dataRoot_ / "shape" / "tables" / "beta.mb", "b");
  ASSERT_EQ(start({}).status, 0);
  GtkWidget* shape = rowControl("mode", "形码方案");
  ASSERT_NE(shape, nullptr);
  // Setting the active id emits the combo's "changed" signal as a user's choice does. The checks
  // follow without running the loop, so the write and its message must be done when this returns.
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(shape), "beta.mb");
  EXPECT_EQ(status(), "方案已切换为 beta.mb；回到输入框立即生效");
  EXPECT_EQ(velto::configGet(shapeRoot(), "profile.table"), "beta.mb");
  EXPECT_FALSE(gui::fs::exists(dataRoot_ / "pinyin" / "velto.toml")) << "the pinyin root was written";
}

TEST_F(FrameTest, ARefusedSchemeWriteSaysTheCoresTextAndKeepsTheFile) {
  writeText(dataRoot_ / "shape" / "tables" / "alpha.mb", "a");
  writeText(dataRoot_ / "shape" / "tables" / "beta.mb", "b");
  ASSERT_TRUE(velto::configSet(shapeRoot(), "profile.table", "alpha.mb"));
  ASSERT_EQ(start({}).status, 0);
  // Writes are blocked only after the start, so building the window is not affected; false selects
  // the shape root.
  const std::string coreText = refuseWrites(false);

  gtk_combo_box_set_active_id(GTK_COMBO_BOX(rowControl("mode", "形码方案")), "beta.mb");
  EXPECT_EQ(status(), "切换失败：" + coreText);
  EXPECT_EQ(activeId(rowControl("mode", "形码方案")), "beta.mb") << "the combo keeps the user's choice";
  // After the failure the two differ on purpose: the combo shows beta.mb while the file still
  // holds alpha.mb.
  EXPECT_EQ(velto::configGet(shapeRoot(), "profile.table"), "alpha.mb");
}

TEST_F(FrameTest, TheWindowHoldsItsPagesInSidebarOrderWithTheAboutText) {
  ASSERT_EQ(start({}).status, 0);
  std::vector<std::string> names;
  GList* children = gtk_container_get_children(GTK_CONTAINER(velto::settingsStack()));
  for (GList* it = children; it != nullptr; it = it->next) {
    gchar* name = nullptr;
    gtk_container_child_get(GTK_CONTAINER(velto::settingsStack()), GTK_WIDGET(it->data), "name", &name, nullptr);
    names.emplace_back(name);
    g_free(name);
  }
  // Frees the list only; the pages belong to the stack. The names read above were copies and are
  // freed one by one.
  g_list_free(children);
  // Every built page of the table, in the table's order.
  std::vector<std::string> expected;
  for (const velto::PageEntry& entry : velto::pageTable())
    if (entry.build != nullptr) expected.emplace_back(entry.name);
  EXPECT_EQ(names, expected);
  // The comparison with the table would still pass if the table itself were reordered, so both
  // ends are pinned by name.
  EXPECT_EQ(names.front(), "mode");
  EXPECT_EQ(names.back(), "about");
  EXPECT_NE(gui::findLabel(page("about"), "这个设置程序改的是 velto.toml —— fcitx5 与 IBus 读的是同一份。"), nullptr);
}

// The first start is the running instance itself: its own usage error ends
// it with status 2, the usage on its error output.
TEST(FrameFirstStart, AUsageErrorOfTheFirstStartEndsIt) {
  // A plain TEST without the GuiTest fixture: no application is registered for it here, and the
  // child can become the running instance.
  gchar* argv[] = {const_cast<gchar*>(VELTO_SETTINGS_PROGRAM_FOR_TESTS), const_cast<gchar*>("--help"), nullptr};
  gchar* errors = nullptr;
  gint waitStatus = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &errors,
                           &waitStatus, &error));
  EXPECT_TRUE(WIFEXITED(waitStatus));
  EXPECT_EQ(WEXITSTATUS(waitStatus), 2);
  EXPECT_STREQ(errors, velto::kUsage);
  g_free(errors);
}

}  // namespace
