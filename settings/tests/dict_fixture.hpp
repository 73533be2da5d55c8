/*
 * Lets a test set up and read dictionary data from two sides: the user store through sessions
 * opened here, and the widgets of the page on screen. The store helpers turn what the core holds
 * into code and word pairs, the same form in which the list's rows are read, so the two can be
 * compared directly. A bool chooses the profile throughout, and with it the root, the table and
 * the open flag. The widget helpers search the page anew at each call, so the window must have
 * been started before they are used.
 */
#pragma once
// Shared by the dictionary page and system dictionary window tests: a small
// shape table in the data root, the pages' widgets, the user store read
// through the core, and velto-type on the data root's pinyin profile.
#include <glib.h>

#include <string>
#include <utility>
#include <vector>

#include "gui_harness.hpp"
#include "support/table_fixtures.hpp"
#include "velto/desktop/data_root.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/frame.hpp"

namespace dict_fixture {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kShapeTable = "alpha.mb";
inline constexpr const char* kPinyinTable = "morla-full-pinyin.vlx";

// A few characters and a word with Wubi-like codes.
inline std::string shapeTableImage() {
  // A two-character word's code is the first two letters of each character's code: wqiy and vbg
  // give wqvb, tgjf and yddi give tgyd.
  return table_fixtures::mb_image(table_fixtures::table_of(
      "abcdefghijklmnopqrstuvwxyz",
      {{"wqiy", "你", 0}, {"vbg", "好", 0}, {"wqvb", "你好", 0}, {"tgjf", "重", 0}, {"yddi", "庆", 0},
       {"tgyd", "重庆", 0}, {"a", "工", 0}},
      "小表"));
}

class DictTest : public gui::GuiTest {
 protected:
  // Uses the file name that tableOf gives for the shape profile, so call it before a helper opens
  // that profile on this table.
  void addShapeTable() { gui::writeText(dataRoot_ / "shape" / "tables" / kShapeTable, shapeTableImage()); }

  // The root and table file a profile's session uses in these tests.
  std::string rootOf(bool pinyin) const { return pinyin ? pinyinRoot() : shapeRoot(); }
  static const char* tableOf(bool pinyin) { return pinyin ? kPinyinTable : kShapeTable; }

  // A session of the profile through the C interface, as another program.
  velto::Session open(bool pinyin) const {
    velto::ensureUserDataRoot();  // as the program's first start does
    velto::Session session;
    // Root, table and flag must belong to the same profile, so all three follow from the one
    // argument.
    const std::uint32_t flags = pinyin ? VELTO_MOBILE_OPEN_FORCE_PINYIN : VELTO_MOBILE_OPEN_FORCE_SHAPE;
    // An EXPECT, as ASSERT cannot be used in a function that returns a value; after a failure the
    // caller still gets the session.
    EXPECT_TRUE(session.open(rootOf(pinyin), tableOf(pinyin), flags, "")) << velto::Session::lastError();
    return session;
  }

  // The user store's listing: its header and its entries.
  std::string listing(bool pinyin) const {
    velto::Session session = open(pinyin);
    // The text has to fit this 1 MiB buffer; the call reports the length used, and the rest is cut
    // off below.
    std::string text(1 << 20, '\0');
    std::uint64_t length = 0;
    EXPECT_EQ(velto_mobile_user_entries(session.handle, 100000, reinterpret_cast<std::uint8_t*>(text.data()),
                                        text.size(), &length),
              VELTO_MOBILE_OK);
    text.resize(length);
    return text;
  }

  // Skips the header, then splits each line at its first tab: "# 1 0 1 0\nnihao\t你好\n" gives the
  // one pair nihao and 你好. The loop ends at the final line feed, and a text with only a header
  // gives no entries.
  Entries stored(bool pinyin) const {
    Entries out;
    const std::string text = listing(pinyin);
    std::size_t at = text.find('\n');
    while (at != std::string::npos && at + 1 < text.size()) {
      const std::size_t end = text.find('\n', at + 1);
      const std::string line = text.substr(at + 1, end - at - 1);
      const std::size_t tab = line.find('\t');
      out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
      at = end;
    }
    return out;
  }

  // Adds the entries one by one in the given order. A failed ASSERT leaves this helper only, and
  // the test that called it goes on.
  void store(bool pinyin, const Entries& entries) const {
    velto::Session session = open(pinyin);
    for (const auto& [code, word] : entries)
      ASSERT_EQ(velto_mobile_add_user_entry(session.handle, code.data(), code.size(), word.data(), word.size()),
                VELTO_MOBILE_OK)
          << velto::Session::lastError();
  }

  // Many entries at once, as a tab-separated import.
  void storeMany(bool pinyin, const Entries& entries) const {
    // Codes and words must hold no tab or line feed, as these separate the columns and rows of the
    // text.
    std::string text;
    for (const auto& [code, word] : entries) text += code + "\t" + word + "\n";
    velto::Session session = open(pinyin);
    // The call writes a summary of the import here; the tests that need its wording read it from
    // the page instead.
    std::string summary(4096, '\0');
    std::uint64_t length = 0;
    ASSERT_EQ(velto_mobile_import_lexicon_text(session.handle, 0, text.data(), text.size(),
                                               reinterpret_cast<std::uint8_t*>(summary.data()), summary.size(),
                                               &length),
              VELTO_MOBILE_OK)
        << velto::Session::lastError();
  }

  // The core's own answer for a word's code.
  std::string derived(bool pinyin, const std::string& word) const {
    // Lets a test expect whatever code the core derives from the installed table instead of
    // spelling one out.
    velto::Session session = open(pinyin);
    std::string code(256, '\0');
    std::uint64_t length = 0;
    EXPECT_EQ(velto_mobile_derive_user_entry_code(session.handle, word.data(), word.size(),
                                                  reinterpret_cast<std::uint8_t*>(code.data()), code.size(), &length),
              VELTO_MOBILE_OK);
    code.resize(length);
    return code;
  }

  GtkWidget* dict() const { return page("dict"); }
  GtkWidget* entryWithPlaceholder(const char* placeholder) const {
    return gui::findWidget(dict(), [placeholder](GtkWidget* w) {
      if (!GTK_IS_ENTRY(w)) return false;
      // An entry without a placeholder returns null here, and a string_view must not be made from
      // null, hence the check before the comparison.
      const char* text = gtk_entry_get_placeholder_text(GTK_ENTRY(w));
      return text != nullptr && std::string_view(text) == placeholder;
    });
  }
  GtkWidget* codeEntry() const { return entryWithPlaceholder("编码"); }
  GtkWidget* wordEntry() const { return entryWithPlaceholder("词"); }
  GtkWidget* searchEntry() const { return entryWithPlaceholder("搜索编码或词"); }
  GtkWidget* profileCombo() const {
    return gui::findWidget(dict(), [](GtkWidget* w) { return GTK_IS_COMBO_BOX(w); });
  }
  GtkTreeView* view() const {
    return GTK_TREE_VIEW(gui::findWidget(dict(), [](GtkWidget* w) { return GTK_IS_TREE_VIEW(w); }));
  }
  std::string code() const { return gtk_entry_get_text(GTK_ENTRY(codeEntry())); }
  std::string word() const { return gtk_entry_get_text(GTK_ENTRY(wordEntry())); }
  // Clicks a button of the page; `click` also waits for the work it starts.
  void press(const char* label) const {
    // Used alone when a test must look at the page while the work is still running.
    GtkWidget* button = gui::findButton(dict(), label);
    ASSERT_NE(button, nullptr) << label;
    gtk_button_clicked(GTK_BUTTON(button));
  }
  void click(const char* label) {
    press(label);
    settle();
  }

  Entries listed() const { return rowsOf(gtk_tree_view_get_model(view())); }
  // Column 0 holds the code and column 1 the word, in the order of the model.
  static Entries rowsOf(GtkTreeModel* model) {
    Entries out;
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar* code = nullptr;
      gchar* word = nullptr;
      // For string columns this hands out newly allocated copies, which are freed once they are in
      // the list.
      gtk_tree_model_get(model, &iter, 0, &code, 1, &word, -1);
      out.emplace_back(code, word);
      g_free(code);
      g_free(word);
    }
    return out;
  }
  // Selects the first row that equals both code and word. Without such a row it returns false and
  // leaves the selection as it was.
  static bool select(GtkTreeView* tree, const std::string& code, const std::string& word) {
    GtkTreeModel* model = gtk_tree_view_get_model(tree);
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar* c = nullptr;
      gchar* w = nullptr;
      gtk_tree_model_get(model, &iter, 0, &c, 1, &w, -1);
      const bool match = code == c && word == w;
      g_free(c);
      g_free(w);
      if (match) {
        gtk_tree_selection_select_iter(gtk_tree_view_get_selection(tree), &iter);
        return true;
      }
    }
    return false;
  }
  // Compares whole lines: a message that only begins with the text or holds it does not count.
  bool saidContains(const std::string& text) const {
    for (const std::string& line : said())
      if (line == text) return true;
    return false;
  }

  // velto-type's first page for `keys` on the data root's pinyin profile.
  std::string typed(const std::string& keys) const {
    // Kept in a variable because argv points into it until the program has ended.
    const std::string root = pinyinRoot();
    // The list must end with null. No search of PATH is asked for, so the first item has to be the
    // program's path. The casts only satisfy the parameter type; the strings are not changed.
    gchar* argv[] = {const_cast<gchar*>(VELTO_TYPE_PROGRAM), const_cast<gchar*>("--data-root"),
                     const_cast<gchar*>(root.c_str()), const_cast<gchar*>(keys.c_str()), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // Returns only after the program has ended, so its output is complete.
    EXPECT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr,
                             &status, &error));
    // A program that could not be started leaves the pointer null, which becomes an empty text.
    std::string text = out != nullptr ? out : "";
    g_free(out);
    return text;
  }
};

}  // namespace dict_fixture
