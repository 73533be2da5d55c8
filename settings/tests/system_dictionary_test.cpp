// The system dictionary window opened from the dictionary page: queries on
// the default pinyin lexicon and a small shape table, paging, hiding and
// restoring (checked with velto-type on the same data), and a window closed
// while its query runs.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dict_fixture.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/settings/system_dictionary.hpp"
#include "velto/settings/workers.hpp"

namespace {

using dict_fixture::Entries;
// Serves as the button's label and as the window's title: openWindow() finds the button by it and
// windows() filters by it.
constexpr const char* kTitle = "系统词库 · 查询与恢复";

// Tests work the window through its widget fields and read the results back from its list and
// label. A query runs in a worker, so settle() has to come between a click and any look at its
// result.
class SystemDictionaryTest : public dict_fixture::DictTest {
 protected:
  // Opens one window from the dictionary page's button.
  std::shared_ptr<velto::SystemDictionaryWindow> openWindow() {
    // Some tests call start() themselves because they type before opening the window; it is called
    // here only when no main window exists yet.
    if (window() == nullptr) {
      EXPECT_EQ(start({}).status, 0);
    }
    // Several windows can carry the same title, so the new one is recognised as the one missing
    // from this list taken before the click.
    const std::vector<GtkWindow*> before = windows();
    gtk_button_clicked(GTK_BUTTON(gui::findButton(page("dict"), kTitle)));
    for (GtkWindow* opened : windows()) {
      if (std::find(before.begin(), before.end(), opened) != before.end()) continue;
      // The GTK window carries a pointer to a shared_ptr. Returning a copy of it makes the test a
      // further owner, which keeps the object valid after the GTK window is destroyed. Without
      // that pointer the result is null, which the callers assert against.
      auto* owner = static_cast<std::shared_ptr<velto::SystemDictionaryWindow>*>(
          g_object_get_data(G_OBJECT(opened), velto::kSystemOwnerKey));
      return owner != nullptr ? *owner : nullptr;
    }
    ADD_FAILURE() << "no new window";
    return nullptr;
  }
  static std::vector<GtkWindow*> windows() {
    std::vector<GtkWindow*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it != nullptr; it = it->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(it->data));
      if (title != nullptr && std::string_view(title) == kTitle && gtk_widget_get_visible(GTK_WIDGET(it->data)))
        out.push_back(GTK_WINDOW(it->data));
    }
    // The list belongs to the caller but the windows in it do not, so only the list is freed.
    g_list_free(all);
    return out;
  }
  // Types and presses 查询, then waits for the result.
  void query(velto::SystemDictionaryWindow& w, const std::string& text) {
    gtk_entry_set_text(GTK_ENTRY(w.queryEntry), text.c_str());
    gtk_button_clicked(GTK_BUTTON(w.queryButton));
    settle();
  }
  void press(GtkWidget* button) {
    gtk_button_clicked(GTK_BUTTON(button));
    settle();
  }
  static std::string message(const velto::SystemDictionaryWindow& w) { return gtk_label_get_text(GTK_LABEL(w.message)); }
  // Gives each row as "code word", with the state added only when there is one: "nihao 你好" for a
  // visible entry, "nihao 你好 已隐藏" for a hidden one. A search for the first form therefore does not
  // match a hidden row.
  static std::vector<std::string> shown(const velto::SystemDictionaryWindow& w) {
    std::vector<std::string> out;
    GtkTreeModel* model = GTK_TREE_MODEL(w.store);
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar* code = nullptr;
      gchar* word = nullptr;
      gchar* state = nullptr;
      // String columns come back as newly allocated copies, hence the three g_free() calls below;
      // -1 ends the column list.
      gtk_tree_model_get(model, &iter, 0, &code, 1, &word, 2, &state, -1);
      out.push_back(std::string(code) + " " + word + (std::string_view(state).empty() ? "" : " " + std::string(state)));
      g_free(code);
      g_free(word);
      g_free(state);
    }
    return out;
  }
  // The candidates of velto-type's line "keys [keys]: 1.A 2.B ...".
  static std::vector<std::string> offered(const std::string& line) {
    std::vector<std::string> out;
    // From "keys [keys]: 1.A 2.B" this keeps "1.A 2.B"; the loop then cuts at blanks and line
    // feeds and takes what follows the first dot, giving A and B.
    std::string rest = line.substr(line.find(": ") + 2);
    while (!rest.empty()) {
      const std::size_t end = rest.find_first_of(" \n");
      const std::string token = rest.substr(0, end);
      // Tokens without a dot are dropped, including the empty ones that two separators in a row
      // produce.
      if (const std::size_t dot = token.find('.'); dot != std::string::npos) out.push_back(token.substr(dot + 1));
      if (end == std::string::npos) break;
      rest = rest.substr(end + 1);
    }
    return out;
  }
  // Gives "" when nothing is offered, so a comparison fails with a message instead of reading
  // front() of an empty vector.
  static std::string firstOffered(const std::string& line) {
    const std::vector<std::string> all = offered(line);
    return all.empty() ? "" : all.front();
  }
  static bool sensitive(GtkWidget* widget) { return gtk_widget_get_sensitive(widget); }
  static bool has(const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  }
};

TEST_F(SystemDictionaryTest, EachClickOpensAnotherWindowThatStartsEmpty) {
  auto first = openWindow();
  auto second = openWindow();
  ASSERT_TRUE(first && second);
  // Both windows are still held here, so differing pointers mean two separate objects.
  EXPECT_NE(first, second);
  EXPECT_EQ(message(*first), "输入后查询，最多 50 条一页。不添加、不改码、不真正删除系统词条。");
  EXPECT_FALSE(sensitive(first->previous));
  EXPECT_FALSE(sensitive(first->next));
  EXPECT_FALSE(sensitive(first->hideRestore));
  EXPECT_TRUE(sensitive(first->queryButton));
}

TEST_F(SystemDictionaryTest, AnEmptyQueryCallsNothingUnlessHiddenEntriesAreListed) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  gtk_button_clicked(GTK_BUTTON(w->queryButton));
  // Checked before any settle(), which would let a wrongly started query finish and hide it.
  EXPECT_EQ(velto::workersPending(), 0u) << "a query was started";
  EXPECT_FALSE(w->busy);
  EXPECT_EQ(message(*w), "请先输入完整字词或编码；不会展开全库。");
  EXPECT_TRUE(shown(*w).empty());

  // The entry is still empty here; ticking the box is enough to start the query, without the
  // button.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->hiddenCheck), TRUE);
  EXPECT_TRUE(w->busy) << "the hidden list is queried at once";
  settle();
  EXPECT_EQ(message(*w), "本页 0 条；恢复不会重建已删除的个人词。");
}

TEST_F(SystemDictionaryTest, EnterInTheQueryEntrySearchesAsTheButtonDoes) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  gtk_entry_set_text(GTK_ENTRY(w->queryEntry), "zh");
  gtk_widget_activate(w->queryEntry);
  settle();
  EXPECT_EQ(shown(*w).size(), velto::kSystemPageRows);
  EXPECT_EQ(message(*w), "本页 50 条；恢复不会重建已删除的个人词。");
}

TEST_F(SystemDictionaryTest, NextTwiceAndPreviousTwiceReturnToThePageOne) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  // The text has to match more than two pages of entries, or the second press of next below would
  // have nowhere to go.
  query(*w, "zh");
  const std::vector<std::string> first = shown(*w);
  ASSERT_EQ(first.size(), velto::kSystemPageRows);
  EXPECT_EQ(message(*w), "本页 50 条；恢复不会重建已删除的个人词。");
  EXPECT_FALSE(sensitive(w->previous));
  ASSERT_TRUE(sensitive(w->next));
  press(w->next);
  const std::vector<std::string> second = shown(*w);
  EXPECT_NE(second, first);
  EXPECT_TRUE(sensitive(w->previous));
  press(w->next);
  EXPECT_NE(shown(*w), second);
  // One cursor is kept for each page on the way: the first page's 0 plus one for each of the two
  // steps forward. That is how the previous button finds its way back.
  EXPECT_EQ(w->cursors.size(), 3u);
  press(w->previous);
  EXPECT_EQ(shown(*w), second);
  press(w->previous);
  EXPECT_EQ(shown(*w), first);
  EXPECT_FALSE(sensitive(w->previous));
}

TEST_F(SystemDictionaryTest, HidingAsksThenShowsPageOneAndTypingNoLongerOffersTheWord) {
  ASSERT_EQ(start({}).status, 0);
  // Taken before anything is hidden, so that the later absence of the word can be put down to the
  // hiding.
  ASSERT_EQ(firstOffered(typed("nihao")), "你好") << typed("nihao");
  auto w = openWindow();
  ASSERT_TRUE(w);
  query(*w, "你好");
  ASSERT_TRUE(has(shown(*w), "nihao 你好")) << shown(*w).size();
  ASSERT_TRUE(select(GTK_TREE_VIEW(w->view), "nihao", "你好"));
  std::string question;
  // The answer has to be scripted before press(), because the question appears while press() is
  // still running.
  answerWindow([](GtkWindow* win) { return GTK_IS_MESSAGE_DIALOG(win); },
               [&question](GtkWindow* win) {
                 question = gui::messageText(win);
                 gtk_dialog_response(GTK_DIALOG(win), GTK_RESPONSE_YES);
                 return true;
               });
  press(w->hideRestore);
  ASSERT_TRUE(answered());
  EXPECT_EQ(question, "隐藏“你好”？可在已隐藏记录中恢复。");
  EXPECT_TRUE(has(shown(*w), "nihao 你好 已隐藏"));
  // Hiding goes back to page one, so the path of cursors shrinks to the starting 0.
  EXPECT_EQ(w->cursors, std::vector<std::uint64_t>{0});
  // Other candidates must remain; otherwise the next check would also pass if typing offered
  // nothing at all.
  EXPECT_FALSE(offered(typed("nihao")).empty());
  EXPECT_FALSE(has(offered(typed("nihao")), "你好")) << typed("nihao");

  // Restoring from the hidden list asks nothing.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->hiddenCheck), TRUE);
  settle();
  ASSERT_TRUE(has(shown(*w), "nihao 你好 已隐藏"));
  // The list has been filled anew since the last selection, so the row is selected again.
  ASSERT_TRUE(select(GTK_TREE_VIEW(w->view), "nihao", "你好"));
  press(w->hideRestore);
  EXPECT_EQ(gui::findToplevel([](GtkWindow* win) { return GTK_IS_MESSAGE_DIALOG(win); }), nullptr);
  // A restored entry no longer belongs in the list of hidden ones, so its row goes away.
  EXPECT_FALSE(has(shown(*w), "nihao 你好 已隐藏"));
  EXPECT_EQ(firstOffered(typed("nihao")), "你好") << typed("nihao");
}

TEST_F(SystemDictionaryTest, AnsweringNoHidesNothing) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  query(*w, "你好");
  ASSERT_TRUE(select(GTK_TREE_VIEW(w->view), "nihao", "你好"));
  answerWindow([](GtkWindow* win) { return GTK_IS_MESSAGE_DIALOG(win); },
               [](GtkWindow* win) {
                 gtk_dialog_response(GTK_DIALOG(win), GTK_RESPONSE_NO);
                 return true;
               });
  press(w->hideRestore);
  ASSERT_TRUE(answered());
  // The row is compared without a state, so this also fails if the entry was hidden in spite of
  // the answer.
  EXPECT_TRUE(has(shown(*w), "nihao 你好"));
  EXPECT_EQ(firstOffered(typed("nihao")), "你好");
}

TEST_F(SystemDictionaryTest, AnotherTableQueriesTheStoredQueryAgain) {
  // The table is added before the window opens, so that the combo box has it as entry 1.
  addShapeTable();
  auto w = openWindow();
  ASSERT_TRUE(w);
  query(*w, "你");
  ASSERT_FALSE(shown(*w).empty());
  // The blank before 你 makes this a whole-word check: "nihao 你好" would fail it, and so would a row
  // marked as hidden.
  for (const std::string& row : shown(*w)) EXPECT_TRUE(row.ends_with(" 你")) << row;
  gtk_entry_set_text(GTK_ENTRY(w->queryEntry), "好");  // typed, not queried
  gtk_combo_box_set_active(GTK_COMBO_BOX(w->tableCombo), 1);
  settle();
  // The entry reads 好 but the last query run was 你, and changing the table repeats that one.
  // w->query keeps it apart from what is merely typed.
  EXPECT_EQ(shown(*w), std::vector<std::string>{"wqiy 你"});
  EXPECT_EQ(w->query, "你");
}

TEST_F(SystemDictionaryTest, RefusedQueriesAndTablesShowTheirTextAndAnEmptyList) {
  // The file is written before the window opens and still gets a place in the combo box; its
  // content is refused only when it is queried.
  gui::writeText(dataRoot_ / "shape" / "tables" / "broken.mb", "not a table");
  auto w = openWindow();
  ASSERT_TRUE(w);
  query(*w, "ni\x01");
  EXPECT_EQ(message(*w), "用户词库不可用：查询过长或含控制字符");
  EXPECT_TRUE(shown(*w).empty());
  EXPECT_FALSE(sensitive(w->next));
  EXPECT_FALSE(sensitive(w->hideRestore));

  // A query that succeeds comes first, so the list has rows that the failure below must clear.
  query(*w, "ni");
  ASSERT_FALSE(shown(*w).empty());
  gtk_combo_box_set_active(GTK_COMBO_BOX(w->tableCombo), 1);  // the broken table
  settle();
  EXPECT_TRUE(shown(*w).empty());
  EXPECT_FALSE(message(*w).empty());
  // The core's wording is not fixed here; it is enough that the text is not the one for a
  // successful page.
  EXPECT_FALSE(message(*w).starts_with("本页")) << message(*w);
  EXPECT_FALSE(sensitive(w->next));
  EXPECT_FALSE(sensitive(w->hideRestore));
}

TEST_F(SystemDictionaryTest, HidingAnEntryTheTableLacksShowsTheCoresTextWithoutQuerying) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  query(*w, "你好");
  // A row the table does not hold, as if the table had changed meanwhile.
  w->rows = {{"nihaoxyz", "你好", false}};
  w->cursors = {0};
  // Calls run() directly, so neither a selected row nor the confirming question is involved.
  w->run(w->rows.front(), true);
  settle();
  EXPECT_EQ(message(*w), "用户词库不可用：该词条不在当前系统码表中");
  // 你好 does have a match in this table, so an empty list shows that no query followed the refused
  // change.
  EXPECT_TRUE(shown(*w).empty());
}

TEST_F(SystemDictionaryTest, ClosingTheWindowDuringAQueryDropsItsResult) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  // A weak pointer watches the object without keeping it alive. The test's own reference has to go
  // at w.reset() below, or the object could not expire after settle().
  std::weak_ptr<velto::SystemDictionaryWindow> watch = w;
  gtk_entry_set_text(GTK_ENTRY(w->queryEntry), "zh");
  gtk_button_clicked(GTK_BUTTON(w->queryButton));
  ASSERT_TRUE(w->busy);
  gtk_widget_destroy(w->window);
  EXPECT_FALSE(w->alive);
  w.reset();
  EXPECT_FALSE(watch.expired()) << "the running query keeps the window object";
  settle();
  EXPECT_TRUE(watch.expired()) << "the result was handled and the object released";
}

}  // namespace
