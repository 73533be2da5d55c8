// The option pages driven as a user drives them, checked against the
// profile roots' velto.toml through the core and the files' identities (the
// core replaces the file on every write, so a kept inode means no write).
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/option_pages.hpp"

namespace {

using gui::inodeOf;
using gui::GuiTest;

using OptionPagesTest = GuiTest;

// Changes settings through real GTK controls and checks the result in the status text, in the
// value read back with configGet, in the linked controls and in the identity of velto.toml. Each
// test calls start before it looks up a control, because the window exists only then; what the
// window must show on opening is written before that call. Setting a control's value runs its
// handlers inside the GTK call, so the checks follow at once without waiting. The pinyin and shape
// roots each have their own velto.toml, and a row may belong to one or to both.
gui::fs::path tomlOf(const std::string& root) { return gui::fs::path(root) / "velto.toml"; }

// Records the order in which files named velto.toml are put in place in
// the watched directories. Two writes can land within one tick of the file
// system's clock, so modification times cannot tell which came first.
class ReplacementOrder {
 public:
  // Construct this before the change to be observed, since inotify reports nothing that happened
  // earlier. The directories are watched rather than the files, because a replaced file is a new
  // inode that a watch on the old one would miss. IN_MOVED_TO catches a rename into place and
  // IN_CLOSE_WRITE a write to the file itself. Without IN_NONBLOCK, take() would hang once the
  // queue is empty.
  explicit ReplacementOrder(const std::vector<std::string>& roots) : fd_(::inotify_init1(IN_NONBLOCK)) {
    for (const std::string& root : roots) {
      // One entry is kept per root even when the watch fails, so a position in watches_ is also
      // the root's index.
      watches_.push_back(fd_ >= 0 ? ::inotify_add_watch(fd_, root.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) : -1);
    }
  }
  // Not copyable, as the destructor of a copy would close the same descriptor a second time.
  ReplacementOrder(const ReplacementOrder&) = delete;
  ReplacementOrder& operator=(const ReplacementOrder&) = delete;
  ~ReplacementOrder() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Indexes into the roots, one per replacement of their velto.toml, oldest first.
  std::vector<int> take() {
    std::vector<int> order;
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      // One read may return several events. The loop ends when the non-blocking read has nothing
      // left and returns -1, which is also the path taken when inotify could not be opened.
      const ssize_t got = fd_ >= 0 ? ::read(fd_, buffer, sizeof buffer) : -1;
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events without a name have len 0 and are dropped. That includes a queue overflow, whose
        // wd of -1 would otherwise match the entry of a failed watch.
        if (event->len > 0 && std::string(event->name) == "velto.toml") {
          for (std::size_t i = 0; i < watches_.size(); ++i) {
            if (watches_[i] == event->wd) order.push_back(static_cast<int>(i));
          }
        }
        // Events vary in size: len counts the padded name that follows the fixed header, so both
        // are needed to reach the next one.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return order;
  }

 private:
  int fd_;
  std::vector<int> watches_;
};

int spinValue(GtkWidget* spin) { return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin)); }

std::string activeId(GtkWidget* combo) {
  // GTK returns null when no choice is active; the empty string stands for that in the
  // comparisons.
  const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo));
  return id != nullptr ? id : "";
}

TEST_F(OptionPagesTest, APageSizeChangedOnOnePageIsWrittenOnceAndShownOnTheOther) {
  ASSERT_EQ(start({}).status, 0);
  GtkWidget* candidatePage = rowControl("候选设置", "形码候选数量");
  GtkWidget* shapePage = rowControl("形码", "每页候选数");
  GtkWidget* pinyinCount = rowControl("候选设置", "拼音候选数量");
  ASSERT_TRUE(candidatePage && shapePage && pinyinCount);
  ASSERT_TRUE(GTK_IS_SPIN_BUTTON(candidatePage) && GTK_IS_SPIN_BUTTON(shapePage));
  const int pinyinBefore = spinValue(pinyinCount);
  // The spin must start at another value, because setting the value it already has would signal no
  // change and nothing would be written.
  ASSERT_NE(spinValue(candidatePage), 7);

  gtk_spin_button_set_value(GTK_SPIN_BUTTON(candidatePage), 7);
  EXPECT_EQ(status(), "形码候选数量 已保存；回到输入框立即生效");
  EXPECT_EQ(velto::configGet(shapeRoot(), "candidates.page_size"), "7");
  // Taken right after the first write, so a second write caused by the linked spin following along
  // would show as a new inode after settle().
  const unsigned long afterWrite = inodeOf(tomlOf(shapeRoot()));
  EXPECT_NE(afterWrite, 0u);
  EXPECT_EQ(spinValue(shapePage), 7);
  settle();
  EXPECT_EQ(inodeOf(tomlOf(shapeRoot())), afterWrite) << "the linked spin wrote again";
  EXPECT_FALSE(gui::fs::exists(tomlOf(pinyinRoot()))) << "a shape setting reached the pinyin root";
  EXPECT_EQ(spinValue(pinyinCount), pinyinBefore) << "a spin of another key followed";

  // And back the other way, for the pinyin pair.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(rowControl("拼音", "每页候选数")), 3);
  EXPECT_EQ(spinValue(pinyinCount), 3);
  EXPECT_EQ(velto::configGet(pinyinRoot(), "pinyin.page_size"), "3");
  // The two pairs are independent: the shape spin keeps its 7 while the pinyin pair goes to 3.
  EXPECT_EQ(spinValue(candidatePage), 7);
}

TEST_F(OptionPagesTest, CodeDisplayCombosFollowEachOther) {
  ASSERT_EQ(start({}).status, 0);
  GtkWidget* onCandidates = rowControl("候选设置", "拼音编码显示区域");
  GtkWidget* onPinyin = rowControl("拼音", "编码显示位置");
  GtkWidget* shapeDisplay = rowControl("候选设置", "形码编码显示区域");
  ASSERT_TRUE(onCandidates && onPinyin && shapeDisplay);
  const std::string shapeBefore = activeId(shapeDisplay);
  // Picks whichever of the two ids is not active now, so that the combo really changes: from
  // input_area it goes to candidate_window, otherwise to input_area.
  const std::string other = activeId(onPinyin) == "input_area" ? "candidate_window" : "input_area";

  gtk_combo_box_set_active_id(GTK_COMBO_BOX(onPinyin), other.c_str());
  EXPECT_EQ(status(), "编码显示位置 已保存；回到输入框立即生效");
  const unsigned long afterWrite = inodeOf(tomlOf(pinyinRoot()));
  EXPECT_EQ(activeId(onCandidates), other);
  // The two combos have different row labels, so a write reported by the follower would replace
  // this text with one naming 拼音编码显示区域.
  EXPECT_EQ(status(), "编码显示位置 已保存；回到输入框立即生效") << "the linked combo reported a write";
  EXPECT_EQ(inodeOf(tomlOf(pinyinRoot())), afterWrite);
  EXPECT_EQ(velto::configGet(pinyinRoot(), "pinyin.code_display"), other);
  EXPECT_EQ(activeId(shapeDisplay), shapeBefore);
}

TEST_F(OptionPagesTest, ARowOfBothRootsWritesPinyinFirstThenShape) {
  ASSERT_EQ(start({}).status, 0);
  GtkWidget* quick = rowControl("快捷键", "启用快符功能");
  ASSERT_TRUE(quick != nullptr && GTK_IS_SWITCH(quick));
  const bool wanted = !gtk_switch_get_active(GTK_SWITCH(quick));
  // Created after the window is up, so writes made during the start are not counted. The list puts
  // the pinyin root at index 0 and the shape root at 1, which the checks on order rely on.
  ReplacementOrder replaced({pinyinRoot(), shapeRoot()});
  gtk_switch_set_active(GTK_SWITCH(quick), wanted);
  EXPECT_EQ(status(), "启用快符功能 已保存；回到输入框立即生效");
  const std::vector<int> order = replaced.take();
  const std::string text = wanted ? "true" : "false";
  EXPECT_EQ(velto::configGet(pinyinRoot(), "quick_symbols.enabled"), text);
  EXPECT_EQ(velto::configGet(shapeRoot(), "quick_symbols.enabled"), text);
  ASSERT_FALSE(order.empty()) << "neither velto.toml was replaced";
  EXPECT_EQ(order.front(), 0) << "the shape root was written before the pinyin root";
  // Looks only for some entry of the shape root, as one replacement may raise more than one event.
  EXPECT_NE(std::find(order.begin(), order.end(), 1), order.end()) << "the shape root was not written";
  // A GtkSwitch keeps its state apart from its active flag, and a state-set handler can hold it
  // back, so the state is checked on its own.
  EXPECT_EQ(gtk_switch_get_state(GTK_SWITCH(quick)), wanted);
}

TEST_F(OptionPagesTest, WithThePinyinRootRefusingARowOfBothRootsStillWritesTheShapeRoot) {
  ASSERT_EQ(start({}).status, 0);
  const std::string pinyinText = refuseWrites(true);
  GtkWidget* normalOnly = rowControl("查找与容错", "只出常用字");
  ASSERT_TRUE(normalOnly != nullptr && GTK_IS_SWITCH(normalOnly));
  const bool wanted = !gtk_switch_get_active(GTK_SWITCH(normalOnly));
  gtk_switch_set_active(GTK_SWITCH(normalOnly), wanted);
  // The failure of the first root has to remain in the status bar although the write to the second
  // root succeeds after it.
  EXPECT_EQ(status(), "保存失败：" + pinyinText);
  EXPECT_EQ(velto::configGet(shapeRoot(), "lookup.normal_only"), wanted ? "true" : "false");
  // Reading the refused root still works and must give the old value, so the two roots now differ.
  EXPECT_NE(velto::configGet(pinyinRoot(), "lookup.normal_only"), wanted ? "true" : "false");
  EXPECT_EQ(gtk_switch_get_state(GTK_SWITCH(normalOnly)), wanted) << "the switch shows the request anyway";
}

TEST_F(OptionPagesTest, AFailedWriteKeepsTheUsersChoiceAndDoesNotMoveLinkedControls) {
  ASSERT_EQ(start({}).status, 0);
  const std::string shapeText = refuseWrites(false);
  GtkWidget* candidatePage = rowControl("候选设置", "形码候选数量");
  GtkWidget* shapePage = rowControl("形码", "每页候选数");
  const int before = spinValue(shapePage);
  // Picks a value that differs from the current one: 9 becomes 8, and anything else becomes 9.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(candidatePage), before == 9 ? 8 : 9);
  EXPECT_EQ(status(), "保存失败：" + shapeText);
  // The two linked spins disagree on purpose after a failed write. The untouched one shows what is
  // stored, the other what the user asked for.
  EXPECT_EQ(spinValue(shapePage), before);
  EXPECT_EQ(spinValue(candidatePage), before == 9 ? 8 : 9);
}

TEST_F(OptionPagesTest, TheDirectAuxiliaryModeHidesTheTriggerRow) {
  ASSERT_EQ(start({}).status, 0);
  GtkWidget* mode = rowControl("拼音", "辅助方式");
  GtkWidget* triggerLabel = rowLabel("拼音", "辅助码引导键");
  GtkWidget* trigger = rowControl("拼音", "辅助码引导键");
  ASSERT_TRUE(mode && triggerLabel && trigger);
  ASSERT_EQ(activeId(mode), "indirect");
  // The visible flag belongs to the widget itself and not to its parents, so this holds whichever
  // page is in front.
  EXPECT_TRUE(gtk_widget_get_visible(triggerLabel));
  EXPECT_TRUE(gtk_widget_get_visible(trigger));

  gtk_combo_box_set_active_id(GTK_COMBO_BOX(mode), "direct");
  EXPECT_EQ(velto::configGet(pinyinRoot(), "pinyin.auxiliary.mode"), "direct");
  EXPECT_FALSE(gtk_widget_get_visible(triggerLabel));
  EXPECT_FALSE(gtk_widget_get_visible(trigger));
  // gtk_widget_show_all shows the children too, so a row that was merely hidden would come back
  // here unless it is exempt from that call.
  gtk_widget_show_all(window());
  EXPECT_FALSE(gtk_widget_get_visible(trigger)) << "showing the window revealed the hidden row";

  gtk_combo_box_set_active_id(GTK_COMBO_BOX(mode), "indirect");
  EXPECT_TRUE(gtk_widget_get_visible(triggerLabel));
  EXPECT_TRUE(gtk_widget_get_visible(trigger));
}

TEST_F(OptionPagesTest, AWindowOpenedInTheDirectModeShowsTheTriggerRowHidden) {
  // Stored before the start, so the combo does not change while the window is open. The row must
  // be hidden from the stored value when the page is built, not only by a change handler.
  ASSERT_TRUE(velto::configSet(pinyinRoot(), "pinyin.auxiliary.mode", "direct"));
  ASSERT_EQ(start({}).status, 0);
  ASSERT_EQ(activeId(rowControl("拼音", "辅助方式")), "direct");
  EXPECT_FALSE(gtk_widget_get_visible(rowLabel("拼音", "辅助码引导键")));
  EXPECT_FALSE(gtk_widget_get_visible(rowControl("拼音", "辅助码引导键")));
  // A row that does not depend on the mode must stay visible, which rules out that too much was
  // hidden.
  EXPECT_TRUE(gtk_widget_get_visible(rowControl("拼音", "辅助码方案")));
}

namespace {

// The (id, label) pairs of a text combo, in order.
std::vector<std::pair<std::string, std::string>> comboChoices(GtkWidget* combo) {
  std::vector<std::pair<std::string, std::string>> out;
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
  GtkTreeIter it;
  // In a GtkComboBoxText model, column 0 holds the text and column 1 the id.
  for (gboolean more = gtk_tree_model_get_iter_first(model, &it); more; more = gtk_tree_model_iter_next(model, &it)) {
    gchar* text = nullptr;
    gchar* id = nullptr;
    // gtk_tree_model_get hands out copies of the strings, so both are freed in each round; either
    // may be null.
    gtk_tree_model_get(model, &it, 0, &text, 1, &id, -1);
    out.emplace_back(id != nullptr ? id : "", text != nullptr ? text : "");
    g_free(text);
    g_free(id);
  }
  return out;
}

// The widget on the grid row right below a row's control.
GtkWidget* belowControl(GtkWidget* control) {
  GtkWidget* grid = gtk_widget_get_parent(control);
  gint top = 0;
  // The row number is a child property of the grid, not of the control. A control at top 4 leads
  // to the cell in column 1 of row 5, and an empty cell gives null.
  gtk_container_child_get(GTK_CONTAINER(grid), control, "top-attach", &top, nullptr);
  return gtk_grid_get_child_at(GTK_GRID(grid), 1, top + 1);
}

}  // namespace

TEST_F(OptionPagesTest, AuxiliaryTablesWithoutDataAreMarkedAndExplained) {
  ASSERT_EQ(start({}).status, 0);
  GtkWidget* table = rowControl("拼音", "辅助码方案");
  ASSERT_TRUE(table != nullptr && GTK_IS_COMBO_BOX(table));
  ASSERT_EQ(activeId(table), "natural") << "the default table";
  std::vector<std::pair<std::string, std::string>> marked;
  for (const auto& [id, shown] : comboChoices(table)) {
    if (shown.ends_with("（未附带数据）")) marked.emplace_back(id, shown);
  }
  // Compares ids, labels and order together, so a table that gains or loses its mark, or moves in
  // the list, has to be changed here too.
  EXPECT_EQ(marked, (std::vector<std::pair<std::string, std::string>>{
                        {"natural", "自然码（未附带数据）"},
                        {"flypy", "小鹤双形（未附带数据）"},
                        {"moqi", "墨奇（未附带数据）"},
                        {"tiger_first_last", "虎码首末（未附带数据）"},
                        {"shouyou20", "首右2.0（未附带数据）"},
                        {"shouyou_plus", "首右plus（未附带数据）"},
                        {"nightingale", "夜莺（未附带数据）"},
                        {"hanxin", "汉心码（未附带数据）"},
                    }));

  GtkWidget* notice = belowControl(table);
  ASSERT_TRUE(notice != nullptr && GTK_IS_LABEL(notice));
  EXPECT_TRUE(gtk_widget_get_visible(notice));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(notice)), "本版本未附带内置辅助码表 natural，请导入自定义辅助码");

  // This id is not in the marked list above, so choosing it must hide the notice and give the
  // ordinary status text.
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(table), "wubi_first_two");
  EXPECT_EQ(velto::configGet(pinyinRoot(), "pinyin.auxiliary.table"), "wubi_first_two");
  EXPECT_EQ(status(), "辅助码方案 已保存；回到输入框立即生效");
  EXPECT_FALSE(gtk_widget_get_visible(notice));
  gtk_widget_show_all(window());
  EXPECT_FALSE(gtk_widget_get_visible(notice)) << "showing the window revealed the notice";

  gtk_combo_box_set_active_id(GTK_COMBO_BOX(table), "flypy");
  EXPECT_EQ(velto::configGet(pinyinRoot(), "pinyin.auxiliary.table"), "flypy");
  // For a marked table the value is stored all the same, but the notice takes the place of the
  // usual ending of the status text.
  EXPECT_EQ(status(), "辅助码方案 已保存；本版本未附带内置辅助码表 flypy，请导入自定义辅助码");
  EXPECT_TRUE(gtk_widget_get_visible(notice));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(notice)), "本版本未附带内置辅助码表 flypy，请导入自定义辅助码");
}

TEST_F(OptionPagesTest, AnEntryWritesOnlyAChangedTextAndTheFilesKeepTheirComments) {
  // The roots start with different keys, ; for pinyin and ' for shape, so the entry's text tells
  // which root it was read from.
  gui::writeText(tomlOf(pinyinRoot()), "# 我的拼音设置\n[selection]\nsecond_key = \";\"\n");
  gui::writeText(tomlOf(shapeRoot()), "# 我的形码设置\n[selection]\nsecond_key = \"'\"\n");
  ASSERT_EQ(start({}).status, 0);
  // Read after the start, so the later comparison covers only what the entries do.
  const std::string pinyinText = gui::readText(tomlOf(pinyinRoot()));
  const std::string shapeText = gui::readText(tomlOf(shapeRoot()));
  GtkWidget* entry = rowControl("选词与翻页", "第二候选键");
  ASSERT_TRUE(entry != nullptr && GTK_IS_ENTRY(entry));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "'") << "a row of both roots shows the shape root";
  // Clicking into entries and out again, or pressing Enter, changes nothing;
  // a default is not pinned into the files either.
  const std::string before = status();
  for (const char* label : {"造词键", "删词键", "临时英文切换"}) {
    leaveEntry(rowControl("快捷键", label));
    gtk_widget_activate(rowControl("快捷键", label));
  }
  // The entry shows ' while the pinyin root holds ; and so a write without an edit would overwrite
  // the pinyin value with the shape one.
  leaveEntry(entry);
  gtk_widget_activate(entry);
  EXPECT_EQ(gui::readText(tomlOf(pinyinRoot())), pinyinText);
  EXPECT_EQ(gui::readText(tomlOf(shapeRoot())), shapeText);
  EXPECT_EQ(status(), before);

  // A changed text goes into both roots, once.
  gtk_entry_set_text(GTK_ENTRY(entry), "[");
  gtk_widget_activate(entry);
  EXPECT_EQ(status(), "第二候选键 已保存；回到输入框立即生效");
  EXPECT_EQ(velto::configGet(shapeRoot(), "selection.second_key"), "[");
  EXPECT_EQ(velto::configGet(pinyinRoot(), "selection.second_key"), "[");
  // Enter has already stored the text. Leaving the entry offers the same text again, which must
  // count as unchanged.
  const unsigned long written = inodeOf(tomlOf(shapeRoot()));
  leaveEntry(entry);
  EXPECT_EQ(inodeOf(tomlOf(shapeRoot())), written) << "leaving after the write wrote again";
}

TEST_F(OptionPagesTest, AHotkeySetToDisableShowsAsOffAndAnEmptiedOneStoresDisable) {
  ASSERT_TRUE(velto::configSet(shapeRoot(), "shortcuts.switch_key", "disable"));
  ASSERT_EQ(start({}).status, 0);
  // No hotkey entry shows the raw value.
  for (GtkWidget* entry : gui::findWidgets(page("快捷键"), [](GtkWidget* w) { return GTK_IS_ENTRY(w); })) {
    // Ignores case, so a differently capitalised spelling would fail as well.
    EXPECT_STRCASENE(gtk_entry_get_text(GTK_ENTRY(entry)), "disable");
  }
  GtkWidget* key = rowControl("快捷键", "临时英文切换");
  ASSERT_TRUE(key != nullptr && GTK_IS_ENTRY(key));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(key)), "");
  // The entry's text is empty, and the off state is told by the placeholder alone, which is not
  // part of the value.
  EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(key)), velto::kHotkeyOff);

  gtk_entry_set_text(GTK_ENTRY(key), "Ctrl+/");
  leaveEntry(key);
  EXPECT_EQ(velto::configGet(pinyinRoot(), "shortcuts.switch_key"), "Ctrl+/");
  EXPECT_EQ(velto::configGet(shapeRoot(), "shortcuts.switch_key"), "Ctrl+/");
  // A single blank counts as emptied: both roots get disable, not the blank.
  gtk_entry_set_text(GTK_ENTRY(key), " ");
  leaveEntry(key);
  EXPECT_EQ(velto::configGet(pinyinRoot(), "shortcuts.switch_key"), "disable");
  EXPECT_EQ(velto::configGet(shapeRoot(), "shortcuts.switch_key"), "disable");
}

// Each case brings its own Setting, so ranges and choices can be combined with keys in ways the
// pages do not.
struct ShownCase {
  const char* name;
  velto::Setting row;
  const char* stored;  // written into the shape root first; null: nothing
  const char* shown;   // "on"/"off", a number, an entry text or a combo id ("" none)
};

// The count 2 is passed beside this array in the cases, so both must change together.
const velto::SettingChoice kTwo[] = {{"horizontal", "横"}, {"vertical", "竖"}};

// The cases share one root, and stored values remain for the cases after them. A spin takes
// leading digits and is held to its range: "5x" gives 5, "8" in 1 to 4 gives 4, and "abc" in 3 to
// 9 gives 3. A combo whose value is not among its choices has nothing active.
TEST_F(OptionPagesTest, AControlShowsTheStoredValueElseTheDefaultElseItsEmptiestState) {
  ASSERT_EQ(start({}).status, 0);
  const std::vector<ShownCase> cases = {
      // Text that is not a number: the spin's lowest value.
      {"text in a spin", {"selection.second_key", "s", velto::KindSpin, velto::ScopeShape, 3, 9, nullptr, 0, nullptr},
       "abc", "3"},
      {"leading digits", {"selection.second_key", "s", velto::KindSpin, velto::ScopeShape, 1, 9, nullptr, 0, nullptr},
       "5x", "5"},
      {"beyond the range", {"candidates.page_size", "s", velto::KindSpin, velto::ScopeShape, 1, 4, nullptr, 0, nullptr},
       "8", "4"},
      {"stored value", {"candidates.layout", "c", velto::KindCombo, velto::ScopeShape, 0, 0, kTwo, 2, nullptr},
       "vertical", "vertical"},
      {"not a choice", {"input.mode", "c", velto::KindCombo, velto::ScopeShape, 0, 0, kTwo, 2, nullptr}, nullptr, ""},
      {"unknown switch", {"no.such_key", "w", velto::KindSwitch, velto::ScopeShape, 0, 0, nullptr, 0, nullptr},
       nullptr, "off"},
      {"unknown spin", {"no.such_key", "s", velto::KindSpin, velto::ScopeShape, 2, 9, nullptr, 0, nullptr}, nullptr,
       "2"},
      {"unknown entry", {"no.such_key", "e", velto::KindEntry, velto::ScopeShape, 0, 0, nullptr, 0, nullptr},
       nullptr, ""},
      {"unknown combo", {"no.such_key", "c", velto::KindCombo, velto::ScopeShape, 0, 0, kTwo, 2, nullptr}, nullptr,
       ""},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored != nullptr) {
      ASSERT_TRUE(velto::configSet(shapeRoot(), c.row.key, c.stored));
    }
    // Taken after the case's own configSet, so only a write made while building the control can
    // change it.
    const unsigned long before = inodeOf(tomlOf(shapeRoot()));
    GtkWidget* control = velto::buildControl(c.row);
    // Takes over the floating reference of the new widget, which has no parent to own it. The
    // destroy and unref at the end of the loop are its counterpart.
    g_object_ref_sink(control);
    std::string shown;
    // The spin button has to be tested before the entry, because GtkSpinButton derives from
    // GtkEntry and would match both.
    if (GTK_IS_SWITCH(control)) {
      shown = gtk_switch_get_active(GTK_SWITCH(control)) ? "on" : "off";
    } else if (GTK_IS_SPIN_BUTTON(control)) {
      shown = std::to_string(spinValue(control));
    } else if (GTK_IS_ENTRY(control)) {
      shown = gtk_entry_get_text(GTK_ENTRY(control));
    } else if (GTK_IS_COMBO_BOX(control)) {
      shown = activeId(control);
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(inodeOf(tomlOf(shapeRoot())), before) << "showing a value wrote it";
    gtk_widget_destroy(control);
    g_object_unref(control);
  }
}

TEST_F(OptionPagesTest, AnUnreadableConfigurationShowsTheDefaults) {
  ASSERT_TRUE(velto::configSet(shapeRoot(), "candidates.page_size", "8"));
  ASSERT_TRUE(velto::configSet(shapeRoot(), "candidates.layout", "vertical"));
  // Replaces the valid file just written, so neither the 8 nor vertical may appear. The broken
  // text even contains page_size = 8, which must not be picked out of it.
  gui::writeText(tomlOf(shapeRoot()), "[candidates\npage_size = 8\n");  // not TOML
  ASSERT_EQ(start({}).status, 0);
  // The fallback "?" can equal no number, so a key without a default fails the test instead of
  // passing by chance.
  EXPECT_EQ(std::to_string(spinValue(rowControl("形码", "每页候选数"))),
            velto::configDefault("candidates.page_size").value_or("?"));
  EXPECT_EQ(activeId(rowControl("mode", "候选排列")), velto::configDefault("candidates.layout").value_or("?"));
}

// A root where nobody chose a mode: the core's default for the missing key
// would read as shape input, but the programs type pinyin there.
TEST_F(OptionPagesTest, AModeNobodyChoseShowsAsPinyin) {
  // Storing an unrelated key gives the root a velto.toml without a mode in it, which is the
  // situation under test.
  ASSERT_TRUE(velto::configSet(shapeRoot(), "candidates.page_size", "7"));
  ASSERT_EQ(start({}).status, 0);
  EXPECT_EQ(activeId(rowControl("mode", "输入模式")), "pinyin");
}

}  // namespace
