// The personal dictionary page driven as a user drives it, with the user
// store read back through the core; the frame's --dict and --add-word.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dict_fixture.hpp"
#include "velto/base/testing/default_data.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/settings/dict_page.hpp"
#include "velto/settings/workers.hpp"

namespace {

using dict_fixture::Entries;
using namespace std::chrono_literals;

// Adds the steps these tests share: starting on the pinyin profile, waiting for a derived code and
// changing an entry through the page. Tests that store entries before startOnPinyin find them in
// the first listing; entries stored later show only after a reload.
class DictPageTest : public dict_fixture::DictTest {
 protected:
  // The page on the pinyin profile, shown.
  void startOnPinyin() {
    // Set before the start, because the page picks its profile from this mode when it is built.
    ASSERT_TRUE(velto::configSet(shapeRoot(), "input.mode", "pinyin"));
    ASSERT_EQ(start({"--dict"}).status, 0);
    ASSERT_EQ(visiblePage(), "dict");
    // The first listing must be in before a test looks at the rows or the status.
    settle();
  }
  // Waits for derivations and their delivery.
  void derive() {
    // The condition is never true, so the main loop is served for the whole time: the page's delay
    // and 50 ms more. By then the derivation has started, and settle waits for its result.
    waitUntil([] { return false; }, std::chrono::milliseconds(velto::kDictDeriveDelayMs + 50));
    settle();
  }
  // Replaces the whole text, and the entry reports the change as it would for typing, so the
  // page's own handlers run.
  void type(GtkWidget* entry, const std::string& text) { gtk_entry_set_text(GTK_ENTRY(entry), text.c_str()); }
  // The page writes this file after a change to the store; its content is a single line feed.
  gui::fs::path signalFile() const { return dataRoot_ / ".desktop-user-data-changed"; }
  // The store must hold nihao with 你好, and the list must show it. The label returned tells how the
  // save went: 加入 means the page is back to adding, 保存修改 that it is still editing.
  std::string editTo(const std::string& newCode) {
    EXPECT_TRUE(select(view(), "nihao", "你好"));
    click("编辑选中");
    type(codeEntry(), newCode);
    click("保存修改");
    settle();
    return gtk_button_get_label(GTK_BUTTON(saveButton()));
  }
  // One button carries either label depending on the mode, so it is looked up by both. A button
  // without a label returns null and is passed over.
  GtkWidget* saveButton() const {
    return gui::findWidget(dict(), [](GtkWidget* w) {
      if (!GTK_IS_BUTTON(w) || gtk_button_get_label(GTK_BUTTON(w)) == nullptr) return false;
      const std::string label = gtk_button_get_label(GTK_BUTTON(w));
      return label == "加入" || label == "保存修改";
    });
  }
};

// ---- the frame's command lines ------------------------------------------

TEST_F(DictPageTest, DictWhileTheDictPageIsShownReloadsItOnce) {
  startOnPinyin();
  // Stored after the first listing and without the page, so only a reload can bring it into the
  // list.
  store(true, {{"nihao", "你好"}});
  // Counts the rows put into the model the view already has. With one entry stored, a second
  // reload would make it 2.
  int inserted = 0;
  g_signal_connect(gtk_tree_view_get_model(view()), "row-inserted",
                   G_CALLBACK(+[](GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer count) { ++*static_cast<int*>(count); }),
                   &inserted);
  ASSERT_EQ(start({"--dict"}).status, 0);
  settle();
  EXPECT_EQ(inserted, 1) << "one reload of the one entry";
  EXPECT_EQ(listed(), (Entries{{"nihao", "你好"}}));
  EXPECT_EQ(status(), "词库：1 条");
}

TEST_F(DictPageTest, AddWordTakesATrimmedClipboardWordAndSavesNothing) {
  startOnPinyin();
  // Moves away from the dictionary page, so that the command has to bring it back itself.
  gtk_stack_set_visible_child_name(velto::settingsStack(), "about");
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "  你好  ", -1);
  ASSERT_EQ(start({"--add-word"}).status, 0);
  EXPECT_EQ(visiblePage(), "dict");
  EXPECT_EQ(word(), "你好");
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window())), codeEntry());
  EXPECT_TRUE(saidContains("已从剪贴板带入，请核对词条和编码后点“加入”；尚未保存"));
  derive();
  EXPECT_EQ(code(), "nihao") << "the word's own change handling derived its code";
  // The word and its code are only filled in; nothing reaches the store before the add button is
  // clicked.
  EXPECT_EQ(stored(true), Entries{});
}

TEST_F(DictPageTest, AddWordLeavesTheEntryAloneForAnUnusableClipboard) {
  startOnPinyin();
  type(wordEntry(), "原样");
  derive();  // its code's derivation says its own status; let it finish first
  std::string longText;
  // One character over the limit of 128 that the message names.
  for (int i = 0; i < 129; ++i) longText += "好";
  // Too long, a tab inside, and no text at all. The cast gives the null the same type as the other
  // two, without which the list's type could not be deduced.
  for (const char* text : {longText.c_str(), "你\t好", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(text ? text : "empty clipboard");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (text != nullptr) gtk_clipboard_set_text(clipboard, text, -1);
    else gtk_clipboard_clear(clipboard);
    ASSERT_EQ(start({"--add-word"}).status, 0);
    settle();
    EXPECT_EQ(word(), "原样");
    // Reading the clipboard serves the main loop, so the list's reload may
    // end before or after the message: either way the message stays.
    EXPECT_TRUE(status().starts_with("剪贴板没有有效词条（最多 128 字，不含换行或制表符），可手工填写")) << status();
  }
}

// ---- listing ----------------------------------------------------------------

TEST_F(DictPageTest, ListsTheFirst500EntriesByCode) {
  Entries many;
  // The zero padding makes the order of the codes that of the numbers: 7 becomes a007, which sorts
  // before a010.
  for (int i = 0; i < 600; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "a%03d", i);
    many.emplace_back(code, "词" + std::to_string(i));
  }
  storeMany(true, many);
  ASSERT_EQ(stored(true).size(), 600u);
  startOnPinyin();
  const Entries shown = listed();
  ASSERT_EQ(shown.size(), 500u);
  EXPECT_EQ(shown, Entries(many.begin(), many.begin() + 500));
  EXPECT_EQ(status(), "词库：500 条");
  // This word is in the store as entry 600 and is still not found, so the search covers only the
  // first 500 entries.
  type(searchEntry(), "词599");
  settle();
  EXPECT_EQ(listed(), Entries{});
  EXPECT_EQ(status(), "词库：0 条");
}

TEST_F(DictPageTest, TheSearchMatchesCodeOrWordAsCaseSensitiveBytes) {
  store(true, {{"ab", "甲"}, {"zabz", "乙"}, {"cd", "含ab"}, {"ef", "丁"}});
  startOnPinyin();
  type(searchEntry(), "ab");
  settle();
  // The search text is a whole code, the middle of a code and a part of a word, and only 丁 lacks
  // it. The matches come by code, not in the order they were stored.
  EXPECT_EQ(listed(), (Entries{{"ab", "甲"}, {"cd", "含ab"}, {"zabz", "乙"}}));
  type(searchEntry(), "AB");
  settle();
  EXPECT_EQ(listed(), Entries{});
  type(searchEntry(), "");
  settle();
  EXPECT_EQ(listed().size(), 4u);
}

// ---- the derived code -------------------------------------------------------

TEST_F(DictPageTest, AWordTypedQuicklyIsDerivedOnce350MillisecondsAfterTheLastKey) {
  startOnPinyin();
  type(wordEntry(), "重");
  // Shorter than the delay, so the first character must not start a derivation of its own.
  waitUntil([] { return false; }, 100ms);
  type(wordEntry(), "重庆");
  const auto lastKey = std::chrono::steady_clock::now();
  int started = 0;
  bool running = false;
  // Counts the changes from idle to running as seen at each poll, and stops as soon as a code
  // appears.
  ASSERT_TRUE(waitUntil([&] {
    const bool now = velto::workersPending() > 0;
    if (now && !running) ++started;
    running = now;
    return !code().empty();
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - lastKey, 350ms);
  // Time for a late second derivation to change the code or the status checked below.
  waitUntil([] { return false; }, 500ms);
  EXPECT_EQ(started, 1);
  // 重 alone also reads zhong; chong comes from the whole word, so this shows that the second text
  // was the one derived.
  EXPECT_EQ(code(), "chongqing");
  EXPECT_EQ(status(), "已自动带出规范编码，可继续手工修改");
}

TEST_F(DictPageTest, AProfileSwitchDuringADerivationDerivesAgainUnderTheNewProfile) {
  addShapeTable();
  ASSERT_TRUE(velto::configSet(shapeRoot(), "profile.table", dict_fixture::kShapeTable));
  // Taken from the core before the page starts. It must differ from the pinyin code, or the last
  // check could not tell which profile the code came from.
  const std::string shapeCode = derived(false, "你好");
  ASSERT_FALSE(shapeCode.empty());
  ASSERT_NE(shapeCode, "nihao");
  startOnPinyin();
  type(wordEntry(), "你好");
  // A pending worker means that the delay is over and the derivation has begun, so the switch
  // falls in the middle of it.
  ASSERT_TRUE(waitUntil([] { return velto::workersPending() > 0; }));
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(profileCombo()), "shape");
  derive();
  EXPECT_EQ(code(), shapeCode);
}

TEST_F(DictPageTest, AUsersCodeStaysAndAnAutomaticCodeGoesWithItsWord) {
  startOnPinyin();
  type(wordEntry(), "你好");
  // Typed before the delay is over, so the derivation finds a code entry that the user has already
  // filled.
  type(codeEntry(), "nh");
  derive();
  EXPECT_EQ(code(), "nh") << "the derivation overwrote the user's code";
  type(wordEntry(), "");
  EXPECT_EQ(code(), "nh");

  // An emptied code entry is open to derivation again, and the code that arrives counts as
  // automatic.
  type(codeEntry(), "");
  type(wordEntry(), "你好");
  derive();
  ASSERT_EQ(code(), "nihao");
  // The automatic code must go at once: nothing is waited for before the check.
  type(wordEntry(), "");
  EXPECT_EQ(code(), "");
}

// ---- changes --------------------------------------------------------------

TEST_F(DictPageTest, AddingNeedsBothAndSignalsTheInputMethod) {
  startOnPinyin();
  type(wordEntry(), "你好");
  // Clicked before the derivation has filled in the code, so only the word is there.
  click("加入");
  EXPECT_EQ(status(), "编码和词都要填");
  derive();
  click("加入");
  EXPECT_EQ(status(), "已加入 你好；输入法将在空闲时重载（词库：1 条）");
  EXPECT_EQ(stored(true), (Entries{{"nihao", "你好"}}));
  EXPECT_EQ(listed(), (Entries{{"nihao", "你好"}}));
  EXPECT_EQ(gui::readText(signalFile()), "\n");
  // Both entries are emptied after a successful add, ready for the next word.
  EXPECT_EQ(code(), "");
  EXPECT_EQ(word(), "");
}

TEST_F(DictPageTest, SavingAnUnchangedEditStoresItAgainAndSignals) {
  store(true, {{"nihao", "你好"}});
  startOnPinyin();
  ASSERT_TRUE(select(view(), "nihao", "你好"));
  click("编辑选中");
  EXPECT_EQ(code(), "nihao");
  EXPECT_EQ(word(), "你好");
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window())), codeEntry());
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(saveButton())), "保存修改");
  // Removed so that the file found after the save can only come from that save. Removing a file
  // that is not there is no error.
  gui::fs::remove(signalFile());
  click("保存修改");
  EXPECT_EQ(status(), "已保存 你好；输入法将在空闲时重载（词库：1 条）");
  EXPECT_TRUE(gui::fs::exists(signalFile()));
  // The page has left editing, so the next save would add a new entry.
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(saveButton())), "加入");
  EXPECT_EQ(stored(true), (Entries{{"nihao", "你好"}}));
}

TEST_F(DictPageTest, EditingAnEntry) {
  struct Case {
    const char* name;
    std::string code;
    Entries after;
    const char* button;  // the save button's label afterwards
  };
  const std::vector<Case> cases = {
      {"a changed code replaces the entry", "nihaoa", {{"nihaoa", "你好"}}, "加入"},
      // The add trims, the removal does not: removing would delete what the
      // add kept.
      {"the same entry once trimmed", "  nihao\t", {{"nihao", "你好"}}, "加入"},
      {"a refused new entry keeps the old", std::string(257, 'a'), {{"nihao", "你好"}}, "保存修改"},
  };
  store(true, {{"nihao", "你好"}});
  startOnPinyin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass ends with an empty store, so the entry to edit is put back here.
    store(true, {{"nihao", "你好"}});
    // The entry was stored without the page, which has to reload before the row can be selected.
    gtk_button_clicked(GTK_BUTTON(gui::findButton(window(), "刷新方案和词库")));
    settle();
    EXPECT_EQ(editTo(c.code), c.button);
    EXPECT_EQ(stored(true), c.after);
    // Back to adding for the next case.
    if (std::string_view(c.button) == "保存修改") {
      EXPECT_TRUE(std::any_of(said().begin(), said().end(),
                              [](const std::string& s) { return s.starts_with("加词失败：用户词库不可用："); }));
      type(codeEntry(), "nihao");
      click("保存修改");
    }
    // Empties the store through the core, so that the next case does not depend on what this one
    // left behind.
    velto::Session session = open(true);
    for (const auto& [code, word] : stored(true))
      velto_mobile_remove_user_entry(session.handle, code.data(), code.size(), word.data(), word.size());
  }
}

TEST_F(DictPageTest, RemovingAndPromotingTheSelectedEntry) {
  store(true, {{"nihao", "你好"}, {"nihao", "拟好"}});
  startOnPinyin();
  // No row is selected yet, so the page only says what is needed and changes nothing.
  click("置顶选中");
  EXPECT_EQ(status(), "先选中要置顶的词条");
  // The second of two words with the same code, so the promotion has an order to change.
  ASSERT_TRUE(select(view(), "nihao", "拟好"));
  click("置顶选中");
  EXPECT_EQ(status(), "已置顶：拟好；输入法将在空闲时重载");
  // Read from the listing's header, because stored drops that line and returns the entries alone.
  EXPECT_TRUE(listing(true).starts_with("# 2 0 1 0\n")) << "one manual order record";

  ASSERT_TRUE(select(view(), "nihao", "你好"));
  click("删除选中");
  EXPECT_EQ(status(), "已删除 你好；输入法将在空闲时重载（词库：1 条）");
  EXPECT_EQ(stored(true), (Entries{{"nihao", "拟好"}}));
  EXPECT_EQ(listed(), (Entries{{"nihao", "拟好"}}));
}

TEST_F(DictPageTest, AnUnwritableSignalFileIsSaidAndThePromotionStoredAllTheSame) {
  store(true, {{"nihao", "你好"}});
  startOnPinyin();
  // A directory in the file's place makes writing fail whoever runs the test, which taking away
  // the write permission would not do for root.
  gui::fs::create_directories(signalFile());
  ASSERT_TRUE(select(view(), "nihao", "你好"));
  click("置顶选中");
  EXPECT_EQ(status(), "已置顶：你好；但刷新通知写入失败，请手动重载输入法");
  // The order record is there although the notice failed: the store is changed first, and the
  // failure does not undo it.
  EXPECT_TRUE(listing(true).starts_with("# 1 0 1 0\n"));
}

// ---- files ------------------------------------------------------------------

TEST_F(DictPageTest, ImportTakesAtMost64MiBBeforeAnySessionOpens) {
  startOnPinyin();
  // The limit itself is still accepted; one byte more is refused.
  for (const std::uint64_t size : {velto::kDictImportLimit, velto::kDictImportLimit + 1}) {
    SCOPED_TRACE(size);
    const gui::fs::path file = scratch_ / ("big-" + std::to_string(size));
    { std::ofstream(file, std::ios::binary); }
    gui::fs::resize_file(file, size);  // zeros, sparse
    // Messages pile up over both passes, so only those added after this point are looked at.
    const std::size_t before = said().size();
    answerFileChooser("导入个人词库", file);
    click("导入…");
    ASSERT_TRUE(answered());
    const std::vector<std::string> shown(said().begin() + static_cast<std::ptrdiff_t>(before), said().end());
    constexpr std::string_view kTooLarge = "导入失败：个人词库文件不能超过 64 MiB";
    const bool refusedBySize =
        std::any_of(shown.begin(), shown.end(), [&](const std::string& s) { return s.starts_with(kTooLarge); });
    // The file of exactly the limit fails too, as it holds nothing but zeros. Its different
    // message shows that it got past the size check.
    const bool reachedTheCore = std::any_of(shown.begin(), shown.end(), [&](const std::string& s) {
      return s.starts_with("导入失败：") && !s.starts_with(kTooLarge);
    });
    EXPECT_EQ(refusedBySize, size > velto::kDictImportLimit);
    EXPECT_EQ(reachedTheCore, size == velto::kDictImportLimit);
    gui::fs::remove(file);
  }
}

TEST_F(DictPageTest, ImportRefusesAFifoWithoutWaitingForAWriter) {
  startOnPinyin();
  const gui::fs::path fifo = scratch_ / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Should the page wait for a writer, one comes after 5 s so that the test
  // ends either way; opening for reading and writing never blocks.
  std::thread writer([fifo] {
    std::this_thread::sleep_for(5s);
    const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  answerFileChooser("导入个人词库", fifo);
  const auto clicked = std::chrono::steady_clock::now();
  click("导入…");
  ASSERT_TRUE(answered());
  // The wait ends before the writer comes at 5 s, so the message cannot be owed to it.
  EXPECT_TRUE(waitUntil([&] { return status().starts_with("导入失败：无法完整读取所选文件"); }, 4s)) << status();
  // Taken after the message has come, so the click and the failed read together stay below 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, 2s) << "the window waited for the FIFO";
  // The status is checked once more after the writer has come and gone: its arrival must not bring
  // a second outcome.
  writer.join();
  settle();
  EXPECT_TRUE(status().starts_with("导入失败：无法完整读取所选文件")) << status();
}

TEST_F(DictPageTest, AnActionsOutcomeStaysOnScreenWithTheCountBesideIt) {
  startOnPinyin();
  // The code comes first, so it counts as the user's own and the word's change handling leaves it
  // alone.
  type(codeEntry(), "nihao");
  type(wordEntry(), "你好");
  click("加入");
  settle();
  EXPECT_EQ(status(), "已加入 你好；输入法将在空闲时重载（词库：1 条）");

  // The import's summary names the line it skipped.
  const gui::fs::path file = scratch_ / "words.txt";
  // Two rows have a tab and the middle one has none, hence 2 words read and 1 line skipped. With
  // the entry added before, the list then holds 3.
  gui::writeText(file, "zaijian\t再见\nno tab here\nxiexie\t谢谢\n");
  answerFileChooser("导入个人词库", file);
  click("导入…");
  ASSERT_TRUE(answered());
  settle();
  EXPECT_TRUE(status().starts_with("读到 2 条词，跳过 1 行。")) << status();
  EXPECT_TRUE(status().ends_with("；输入法将在空闲时重载（词库：3 条）")) << status();

  const gui::fs::path big = scratch_ / "big.txt";
  { std::ofstream(big, std::ios::binary); }
  // One byte over the limit. The refusal leaves the store alone, so the count beside it stays at
  // 3.
  gui::fs::resize_file(big, velto::kDictImportLimit + 1);
  answerFileChooser("导入个人词库", big);
  click("导入…");
  ASSERT_TRUE(answered());
  settle();
  EXPECT_EQ(status(), "导入失败：个人词库文件不能超过 64 MiB（词库：3 条）");

  ASSERT_TRUE(select(view(), "nihao", "你好"));
  click("删除选中");
  settle();
  EXPECT_EQ(status(), "已删除 你好；输入法将在空闲时重载（词库：2 条）");
}

// A reload that supersedes an import's reload, while a listing holds that
// reload back, still shows the import's summary. The listing is kept running
// by a worker hold instead of a store slow enough to list.
TEST_F(DictPageTest, AnImportsSummarySurvivesALaterReload) {
  struct Case {
    const char* name;
    bool searchDuringImport;  // true: the import's reload waits behind that listing
    std::function<void()> laterReload;
    const char* count;  // of the later reload's list
  };
  addShapeTable();
  ASSERT_TRUE(velto::configSet(shapeRoot(), "profile.table", dict_fixture::kShapeTable));
  // The counts follow from the two imported words. The search zai finds zaijian alone, so 1. The
  // shape profile has no entries, so 0. The refresh keeps the search xie typed during the import,
  // which finds xiexie alone, so 1.
  const std::vector<Case> cases = {
      {"a search typed while the reload waits", true, [&] { type(searchEntry(), "zai"); }, "1"},
      {"a search typed while the reload itself lists", false, [&] { type(searchEntry(), "zai"); }, "1"},
      {"a profile switch", true, [&] { gtk_combo_box_set_active_id(GTK_COMBO_BOX(profileCombo()), "shape"); },
       "0"},
      {"the refresh button", true,
       [&] { gtk_button_clicked(GTK_BUTTON(gui::findButton(window(), "刷新方案和词库"))); }, "1"},
  };
  const gui::fs::path file = scratch_ / "two.txt";
  gui::writeText(file, "zaijian\t再见\nxiexie\t谢谢\n");
  startOnPinyin();
  GtkWidget* remove = gui::findButton(dict(), "删除选中");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the held jobs, which may outlive a failed case.
    const auto open = std::make_shared<std::atomic<bool>>(false);
    // Runs however the case ends, a failed ASSERT included. Without it the held workers would go
    // on waiting for a gate that nobody opens.
    struct Release {
      std::shared_ptr<std::atomic<bool>> open;
      ~Release() {
        *open = true;
        velto::setWorkerHold({});
      }
    } release{open};
    answerFileChooser("导入个人词库", file);
    // Not click, which would wait for the import and its reload and leave nothing to hold back.
    press("导入…");
    ASSERT_TRUE(answered());
    ASSERT_EQ(status(), "正在导入…");
    // Listings started from now on run only once the gate opens.
    velto::setWorkerHold([open] {
      while (!*open) std::this_thread::sleep_for(1ms);
    });
    // The import is already running and is not held, but the listing this search starts is, so the
    // import's reload has to wait behind it.
    if (c.searchDuringImport) type(searchEntry(), "xie");
    // The button is disabled for as long as the import runs. Once it is enabled the import is
    // over, while the status below shows that its reload has not yet delivered.
    ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_sensitive(remove); })) << "the import did not end";
    EXPECT_EQ(status(), "正在导入…");
    // What starts from here on runs freely; a listing that is already held still waits for the
    // gate.
    velto::setWorkerHold({});
    c.laterReload();
    *open = true;
    settle();
    EXPECT_TRUE(status().starts_with("读到 2 条词。")) << status();
    EXPECT_TRUE(status().ends_with(std::string("；输入法将在空闲时重载（词库：") + c.count + " 条）")) << status();
    // Back to the pinyin list, unfiltered.
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(profileCombo()), "pinyin");
    type(searchEntry(), "");
    settle();
    // Importing the same two words again adds no entries, so every case starts from the same list.
    ASSERT_EQ(listed().size(), 2u);
  }
}

TEST_F(DictPageTest, TheWindowAnswersWhileAMillionEntriesImport) {
  startOnPinyin();
  // A million rows of the tab-separated text format: the core reads and
  // merges them all, and only a thousand distinct entries are stored, which
  // keeps the test short while the window would freeze for seconds.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kEntries = 100000;  // still seconds of import at the sanitizers' pace
#else
  constexpr int kEntries = 1000000;
#endif
  constexpr int kDistinct = 1000;
  std::string text;
  // A row takes 10 bytes: five letters, a tab, a character of three bytes and a line feed. The
  // reserve is therefore enough and the text never has to move while it grows.
  text.reserve(std::size_t{kEntries} * 12);
  for (int i = 0; i < kEntries; ++i) {
    int n = i % kDistinct;
    // Writes the number in base 26, lowest digit first: 27 gives b and b, then three times a, so
    // bbaaa. Five letters have room for far more than the 1000 codes needed.
    for (int letter = 0; letter < 5; ++letter, n /= 26) text += static_cast<char>('a' + n % 26);
    text += '\t';
    gchar word[8];
    // The function returns the number of bytes written and adds no terminator, so the zero goes
    // right behind them.
    word[g_unichar_to_utf8(0x4E00 + static_cast<gunichar>(i % kDistinct), word)] = '\0';
    text += word;
    text += '\n';
  }
  const gui::fs::path file = scratch_ / "million.txt";
  gui::writeText(file, text);
  text = {};

  // A ticker every 10 ms: the longest gap between its ticks is the longest
  // the main loop did not answer, the click included.
  struct Ticks {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    std::vector<std::chrono::steady_clock::duration> gaps;
    guint source = 0;
    // Should an ASSERT end the test early, the timer must go as well, since it writes into this
    // object.
    ~Ticks() {
      if (source != 0) g_source_remove(source);
    }
  } ticks;
  ticks.source = g_timeout_add(10, [](gpointer data) -> gboolean {
    auto* t = static_cast<Ticks*>(data);
    const auto now = std::chrono::steady_clock::now();
    t->longest = std::max(t->longest, now - t->last);
    t->gaps.push_back(now - t->last);
    t->last = now;
    return G_SOURCE_CONTINUE;
  }, &ticks);
  // The chooser is answered as answerFileChooser does; the count starts
  // when it is accepted, as building the chooser is no part of the import.
  answerWindow("导入个人词库", [&ticks, &file, chosen = false](GtkWindow* window) mutable {
    // Called again until it returns true. The first call names the file, and the later ones wait
    // until the chooser reports that name, as accepting earlier could hand over no file.
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
    if (!chosen) {
      gtk_file_chooser_set_filename(chooser, file.c_str());
      chosen = true;
      return false;
    }
    // The name is a copy to be freed, and null while nothing is chosen.
    gchar* reported = gtk_file_chooser_get_filename(chooser);
    const bool ready = reported != nullptr && file == reported;
    g_free(reported);
    if (!ready) return false;
    // Set right before the response, so the first gap measured includes the work done in the
    // click's own handler.
    ticks.last = std::chrono::steady_clock::now();
    ticks.longest = {};
    ticks.gaps.clear();
    gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT);
    return true;
  });
  press("导入…");
  ASSERT_TRUE(answered());
  GtkWidget* remove = gui::findButton(dict(), "删除选中");
  EXPECT_FALSE(gtk_widget_get_sensitive(remove)) << "no busy state while importing";
  EXPECT_EQ(status(), "正在导入…");
  // A while of the import shows the fault; a search meanwhile must not wait
  // for it either.
  waitUntil([] { return false; }, 1500ms);
  type(searchEntry(), "aaa");
  waitUntil([] { return false; }, 500ms);
  // Sets the id to 0 while removing the timer, so that the destructor does not remove it a second
  // time.
  g_source_remove(std::exchange(ticks.source, 0));
  // The loop answers within 100 ms; on a loaded machine a rare tick may
  // wait longer for the processor, never for the import (which took
  // seconds on the main thread).
  ASSERT_FALSE(ticks.gaps.empty());
  std::sort(ticks.gaps.begin(), ticks.gaps.end());
  // With 200 gaps this is index 198, the second longest. The index stays below the size for any
  // number of gaps but zero, which the assertion above rules out.
  const auto typical = ticks.gaps[ticks.gaps.size() * 99 / 100];
  EXPECT_LT(typical, 100ms) << "99% of the ticks came within "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(typical).count() << " ms";
  EXPECT_LT(ticks.longest, 500ms) << "the main loop did not answer for "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(ticks.longest).count()
                                  << " ms";
  EXPECT_TRUE(waitUntil([] { return !velto::dictPageBusy(); }, 170s));
  EXPECT_TRUE(status().starts_with("读到 " + std::to_string(kEntries) + " 条词。")) << status();
  // The summary counts the rows read, the store only the distinct entries among them.
  EXPECT_EQ(stored(true).size(), static_cast<std::size_t>(kDistinct));
  EXPECT_TRUE(gtk_widget_get_sensitive(remove));
}

TEST_F(DictPageTest, ImportsTheFirstRowsOfADebianRimeDictionary) {
  // The header and the first 2,000 rows of rime-data-pinyin-simp's table.
  std::ifstream in("/usr/share/rime-data/pinyin_simp.dict.yaml");
  ASSERT_TRUE(in) << "rime-data-pinyin-simp is not installed";
  std::string text;
  int rows = 0;
  bool body = false;
  // The count is tested before the next line is read, so the text ends with the 2000th row.
  for (std::string line; rows < 2000 && std::getline(in, line);) {
    text += line + "\n";
    // Comes before the test for the marker, so that the marker line itself is not counted. Header,
    // comments and empty lines are copied but do not count as rows.
    if (body && !line.empty() && line[0] != '#') ++rows;
    if (line == "...") body = true;
  }
  const gui::fs::path file = scratch_ / "pinyin_simp.dict.yaml";
  gui::writeText(file, text);
  startOnPinyin();
  answerFileChooser("导入个人词库", file);
  click("导入…");
  EXPECT_TRUE(std::any_of(said().begin(), said().end(),
                          [](const std::string& s) { return s.starts_with("读到 2000 条词。"); }))
      << said().back();
  // All 2000 rows were read, but the list shows its first 500 entries and the status counts those.
  EXPECT_EQ(listed().size(), 500u);
  EXPECT_TRUE(status().ends_with("（词库：500 条）")) << status();
}

TEST_F(DictPageTest, ExportWritesTextForTxtAndRefusesAnUnknownExtension) {
  store(true, {{"nihao", "你好"}});
  startOnPinyin();
  // The extension is in capitals on purpose: it must be taken for .txt all the same.
  const gui::fs::path text = scratch_ / "词库.TXT";
  answerFileChooser("导出个人词库", text);
  click("导出…");
  ASSERT_TRUE(answered());
  EXPECT_EQ(status(), "文本词库已导出（不含完整词序／屏蔽，备份请用 .vllex）");
  EXPECT_NE(gui::readText(text).find("nihao\t你好"), std::string::npos) << gui::readText(text);

  const gui::fs::path json = scratch_ / "词库.json";
  answerFileChooser("导出个人词库", json);
  click("导出…");
  ASSERT_TRUE(answered());
  EXPECT_EQ(status(), "导出失败：请选择 .vllex（完整备份）、.txt 或 .csv 后缀");
  // The refusal comes before anything is written, so no empty file is left behind.
  EXPECT_FALSE(gui::fs::exists(json));
}

// ---- profiles -------------------------------------------------------------

TEST_F(DictPageTest, TheShapeRootsInputModeChoosesTheProfile) {
  ASSERT_EQ(start({}).status, 0);
  struct Case {
    const char* mode;  // null: velto.toml unreadable; "": never chosen
    const char* profile;
  };
  // The modes written through configSet come first; after them the file is broken, and the last
  // case replaces it whole.
  for (const Case& c : {Case{"wubi_pinyin", "shape"}, Case{"wubi", "shape"}, Case{"pinyin", "pinyin"},
                        Case{nullptr, "pinyin"}, Case{"", "pinyin"}}) {
    SCOPED_TRACE(c.mode ? c.mode : "unreadable");
    if (c.mode != nullptr && *c.mode == '\0') {
      // Another key only: the core's default for the mode would be shape.
      gui::writeText(gui::fs::path(shapeRoot()) / "velto.toml", "[candidates]\npage_size = 7\n");
    } else if (c.mode != nullptr) {
      ASSERT_TRUE(velto::configSet(shapeRoot(), "input.mode", c.mode));
    } else {
      // The table header is never closed, so this is not valid TOML.
      gui::writeText(gui::fs::path(shapeRoot()) / "velto.toml", "[input\n");
    }
    // A page of its own for each case, as the profile is chosen while the page is built. No
    // container takes it over, so the test owns the reference and gives it up after destroying the
    // widget.
    GtkWidget* built = GTK_WIDGET(g_object_ref_sink(velto::buildDictPage()));
    GtkWidget* combo = gui::findWidget(built, [](GtkWidget* w) { return GTK_IS_COMBO_BOX(w); });
    EXPECT_STREQ(gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo)), c.profile);
    gtk_widget_destroy(built);
    g_object_unref(built);
  }
}

TEST_F(DictPageTest, AMissingSchemeFallsBackToTheFirstAndSaysSo) {
  addShapeTable();  // the configured default table is not installed
  ASSERT_TRUE(velto::configSet(shapeRoot(), "input.mode", "wubi"));
  ASSERT_EQ(start({"--dict"}).status, 0);
  settle();
  EXPECT_STREQ(gtk_combo_box_get_active_id(GTK_COMBO_BOX(profileCombo())), "shape");
  EXPECT_TRUE(saidContains("原方案文件不存在，词库页暂用 alpha.mb；请在输入模式页重新选择"));
  // The table used instead does open: the status is an empty list's count and not a failure.
  EXPECT_EQ(status(), "词库：0 条");
}

TEST_F(DictPageTest, AConfigurationThatIsNotUtf8IsSaidInChinese) {
  ASSERT_TRUE(velto::configSet(shapeRoot(), "input.mode", "pinyin"));
  // The byte 0xff occurs nowhere in UTF-8. The mode is read from the shape root, which is intact,
  // so the page still picks pinyin and only then meets the broken file.
  gui::writeText(gui::fs::path(pinyinRoot()) / "velto.toml", "[input]\nmode = \"\xff\"\n");
  ASSERT_EQ(start({"--dict"}).status, 0);
  settle();
  EXPECT_TRUE(status().starts_with("打不开词库：")) << status();
  EXPECT_TRUE(status().ends_with("：不是 UTF-8 文本")) << status();
}

// The shape profile as the package installs it: on a fresh root where the
// user chose shape input, the page opens the configured shipped table, and a
// word typed gets its Wubi 86 code.
TEST_F(DictPageTest, OnAFreshRootTheInstalledShapeProfileOpens) {
  // Laid out in the system root, so the user's own data root holds no table.
  vl_base::testing::lay_out_default_shape_profile(systemRoot_ / "shape");
  ASSERT_TRUE(velto::configSet(shapeRoot(), "input.mode", "wubi"));
  ASSERT_EQ(start({"--dict"}).status, 0);
  settle();
  EXPECT_STREQ(gtk_combo_box_get_active_id(GTK_COMBO_BOX(profileCombo())), "shape");
  EXPECT_EQ(status(), "词库：0 条");
  EXPECT_FALSE(saidContains("打不开词库")) << status();
  EXPECT_FALSE(saidContains("原方案文件不存在")) << status();
  type(wordEntry(), "你好我们");
  derive();
  // A word of four characters takes the first letter of each one's code: w, v, t and w.
  EXPECT_EQ(code(), "wvtw");
}

TEST_F(DictPageTest, NoSessionSaysWhyAndDoesNothing) {
  ASSERT_TRUE(velto::configSet(shapeRoot(), "input.mode", "wubi"));
  ASSERT_EQ(start({"--dict"}).status, 0);  // the shape profile has no table at all
  settle();
  ASSERT_TRUE(status().starts_with("打不开词库：")) << status();
  // With both entries filled, the add gets past the check for missing input, and the session is
  // the only thing left to fail.
  type(codeEntry(), "a");
  type(wordEntry(), "工");
  derive();  // its own failure is said first: the add's must follow it, not race it
  click("加入");
  EXPECT_TRUE(status().starts_with("打不开词库：")) << status();
}

}  // namespace
