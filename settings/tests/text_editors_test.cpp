// The quick-symbol and advanced editors run their own dialog loops; the
// tests answer them (and the import chooser) from timeouts, type into their
// buffers and read their status labels, then check both profile roots.
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/option_pages.hpp"
#include "velto/settings/text_editors.hpp"
#include "velto/velto_mobile_core.h"

namespace {

using gui::GuiTest;
using gui::inodeOf;
using gui::respond;
using gui::setText;
using gui::textViewOf;

constexpr const char* kQuickTitle = "快符码表（保存后同时用于拼音和形码）";
constexpr const char* kChooserTitle = "导入 UTF-8 快符词典";
constexpr const char* kAdvancedTitle = "高级编辑";
// The whole label when neither profile has a collision. kAdvice instead closes the warning, after
// the profiles it names.
constexpr const char* kNoCollision = "Esc 取消快符，退格修改编码；连按两次引导符输出引导符本身。";
constexpr const char* kAdvice = "空码快符优先，组字中的原功能优先；句中使用请换未冲突的引导符。";

// What an editor showed at one moment.
struct Seen {
  // Held as copies, because the dialog and its widgets are gone by the time a test compares them.
  std::string text;
  std::string status;
};

// The status label is the last label packed into the content area.
GtkLabel* statusOf(GtkWindow* dialog) {
  // The list is walked from its end, so the first label met is the last one packed. The list is
  // the caller's to free; the label stays the dialog's.
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))));
  GtkLabel* label = nullptr;
  for (GList* it = g_list_last(children); it != nullptr && label == nullptr; it = it->prev)
    if (GTK_IS_LABEL(it->data)) label = GTK_LABEL(it->data);
  g_list_free(children);
  return label;
}

Seen seen(GtkWindow* dialog) {
  return {velto::textViewContents(textViewOf(dialog)), gtk_label_get_text(statusOf(dialog))};
}

// The step runs later, inside the dialog's loop, and writes through the reference, so `into` must
// live until the editor has closed.
gui::Step record(Seen& into) {
  return [&into](GtkWindow* dialog) {
    into = seen(dialog);
    return true;
  };
}

class TextEditorsTest : public GuiTest {
 protected:
  // Needs scriptWindow() beforehand: the click blocks until the dialog has ended, so nothing after
  // it could answer. A script that was not played to its end fails here.
  void openQuickEditor() {
    GtkWidget* button = gui::findButton(page("快捷键"), "导入／编辑快符表…");
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));  // returns when the dialog has ended
    EXPECT_TRUE(answered()) << "the dialog ended before its script";
    EXPECT_EQ(gui::findToplevel(kQuickTitle), nullptr);
  }
  void openAdvancedEditor() {
    // The editor is called directly with a button made for the purpose. The button is put on a
    // real page, so that it sits inside the window as a clicked one would.
    GtkWidget* button = gtk_button_new_with_label("高级编辑…");
    gtk_container_add(GTK_CONTAINER(page("about")), button);
    velto::editAdvancedText(GTK_BUTTON(button));
    EXPECT_TRUE(answered()) << "the dialog ended before its script";
    EXPECT_EQ(gui::findToplevel(kAdvancedTitle), nullptr);
  }
  std::string warning() { return gtk_label_get_text(velto::quickSymbolWarning()); }
  gui::fs::path file(const std::string& name, const std::string& bytes) {
    const gui::fs::path path = scratch_ / "files" / name;
    gui::writeText(path, bytes);
    return path;
  }
  // The core's text for storing `value` under `key`, from a scratch root.
  std::string refusal(const char* key, const std::string& value) {
    // The value is tried on a root of its own, so the core produces its message without touching
    // the two profiles under test. lastError() is read straight after the failed call, before
    // another call can replace it.
    const std::string root = (scratch_ / "probe").string();
    EXPECT_FALSE(velto::configSet(root, key, value));
    return velto::Session::lastError();
  }
};

std::string utf8OfSize(std::size_t bytes) {
  const std::string line = "aa\t！\n";  // 7 bytes
  std::string out;
  while (out.size() + line.size() <= bytes) out += line;
  // Fills the rest with single-byte letters so that no character is cut. For 262144 bytes, 37449
  // lines make 262143 and one 'b' is added.
  out.append(bytes - out.size(), 'b');
  return out;
}

TEST_F(TextEditorsTest, QuickSymbolImportTakesNonEmptyUtf8UpTo256KiBOnly) {
  ASSERT_EQ(start({}).status, 0);
  const std::string fits = utf8OfSize(262144);
  std::string invalid = "aa\t";
  // The byte 0xff does not occur in UTF-8 at all, so this text cannot be valid.
  invalid += '\xff';
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  };
  // The sizes sit on both sides of the limit, 262144 being 256 * 1024. The NUL case passes its
  // length, 5, because a string built from the literal alone would end at the NUL.
  const std::vector<Case> cases = {
      {"exactly 256 KiB", fits, true},
      {"one byte more", fits + "b", false},
      {"empty", "", false},
      {"not UTF-8", invalid, false},
      {"a NUL byte", std::string("aa\t\0\n", 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const gui::fs::path chosen = file("quick.txt", c.bytes);
    Seen before;
    Seen after;
    // Response 2 is the import button, which opens the file chooser on top of the dialog. The
    // second record sees the editor after the chooser has closed, and the cancel then ends it.
    scriptWindow(kQuickTitle, {record(before), respond(2), record(after), respond(GTK_RESPONSE_CANCEL)});
    // The chooser gets its own answer, set up before the editor opens because it appears while the
    // click is still blocking.
    answerFileChooser(kChooserTitle, chosen);
    openQuickEditor();
    if (c.loads) {
      EXPECT_EQ(after.text, c.bytes);
      EXPECT_EQ(after.status, "已载入文件副本，可直接编辑；点击保存校验并生效。");
    } else {
      // A refused file leaves the text that was there, not an empty buffer.
      EXPECT_EQ(after.text, before.text);
      EXPECT_EQ(after.status, "导入失败：请选择非空、不超过 256 KiB 的 UTF-8 文件。");
    }
  }
  // Checked after all the cases, so it also covers the one where a file was loaded and then
  // cancelled.
  EXPECT_FALSE(gui::fs::exists(gui::fs::path(pinyinRoot()) / "velto.toml")) << "cancelling saved something";
}

TEST_F(TextEditorsTest, QuickSymbolEditorOpensOnTheShapeTableAndRestoresTheDefault) {
  // Only the shape root gets this table, so finding it in the editor shows which of the two roots
  // the text is read from.
  ASSERT_TRUE(velto::configSet(shapeRoot(), "quick_symbols.dictionary", "zz\t★\n"));
  ASSERT_EQ(start({}).status, 0);
  Seen opened;
  Seen restored;
  // Response 3 restores the default in the buffer only. GTK_RESPONSE_DELETE_EVENT is what GTK
  // sends when the window itself is closed, and it must save nothing either.
  scriptWindow(kQuickTitle, {record(opened), respond(3), record(restored), respond(GTK_RESPONSE_DELETE_EVENT)});
  openQuickEditor();
  EXPECT_EQ(opened.text, "zz\t★\n");
  EXPECT_EQ(opened.status, "尚未保存；导入或修改后，点击保存将由核心校验格式。");
  // The "?" makes a missing default fail the comparison instead of matching an empty editor.
  EXPECT_EQ(restored.text, velto::configDefault("quick_symbols.dictionary").value_or("?"));
  EXPECT_EQ(restored.status, opened.status) << "restoring changed the status";
  EXPECT_EQ(velto::configGet(shapeRoot(), "quick_symbols.dictionary"), "zz\t★\n");
}

TEST_F(TextEditorsTest, ASavedQuickSymbolTableReachesBothRoots) {
  ASSERT_EQ(start({}).status, 0);
  scriptWindow(kQuickTitle, {setText("qq\t【\nqw\t】\n"), respond(GTK_RESPONSE_ACCEPT)});
  openQuickEditor();
  EXPECT_EQ(velto::configGet(pinyinRoot(), "quick_symbols.dictionary"), "qq\t【\nqw\t】\n");
  EXPECT_EQ(velto::configGet(shapeRoot(), "quick_symbols.dictionary"), "qq\t【\nqw\t】\n");
}

TEST_F(TextEditorsTest, ATableTheCoreRefusesStaysUnwrittenWithTheCoresText) {
  ASSERT_EQ(start({}).status, 0);
  const std::string bad = "NOT A TABLE\n";
  // The expected message is taken from the core at run time, so the test does not depend on its
  // wording.
  const std::string coreText = refusal("quick_symbols.dictionary", bad);
  ASSERT_FALSE(coreText.empty());
  Seen refused;
  // Accepting a refused text does not end the dialog, so the script can still record it and has to
  // cancel it at the end.
  scriptWindow(kQuickTitle,
               {setText(bad), respond(GTK_RESPONSE_ACCEPT), record(refused), respond(GTK_RESPONSE_CANCEL)});
  openQuickEditor();
  EXPECT_EQ(refused.status, coreText);
  EXPECT_EQ(refused.text, bad) << "the dialog stays with the text";
  EXPECT_FALSE(gui::fs::exists(gui::fs::path(pinyinRoot()) / "velto.toml"));
  EXPECT_FALSE(gui::fs::exists(gui::fs::path(shapeRoot()) / "velto.toml"));
}

TEST_F(TextEditorsTest, WhenTheShapeRootRefusesThePinyinRootKeepsItsTable) {
  ASSERT_TRUE(velto::configSet(pinyinRoot(), "quick_symbols.dictionary", "pa\t①\n"));
  ASSERT_EQ(start({}).status, 0);
  // The argument selects the root that refuses: false is the shape root here, and true in the last
  // test is the pinyin root. The returned text is the message the editor has to show.
  const std::string shapeText = refuseWrites(false);
  Seen refused;
  scriptWindow(kQuickTitle,
               {setText("pb\t②\n"), respond(GTK_RESPONSE_ACCEPT), record(refused), respond(GTK_RESPONSE_CANCEL)});
  openQuickEditor();
  EXPECT_EQ(refused.status, shapeText);
  // One accept covers both roots, so a refusal by the second must not leave them with different
  // tables: the pinyin root still reads pa, not pb.
  EXPECT_EQ(velto::configGet(pinyinRoot(), "quick_symbols.dictionary"), "pa\t①\n");
}

// With quick symbols on, a backtick trigger collides with the temporary
// pinyin key, which both profiles have by default.
void collideIn(const std::string& root) {
  // A failed ASSERT in a helper leaves only the helper, not the calling test, so the callers go on
  // to check the reported conflicts themselves.
  ASSERT_TRUE(velto::configSet(root, "quick_symbols.enabled", "true"));
  ASSERT_TRUE(velto::configSet(root, "quick_symbols.trigger", "`"));
}

std::string conflictsOf(const std::string& root) {
  // An empty text means no conflict, so a failed read becomes "?" to keep the two apart.
  return velto::configGet(root, "quick_symbols.conflicts").value_or("?");
}

TEST_F(TextEditorsTest, ACollisionInThePinyinProfileOnlyIsNamedWithTheAdvice) {
  // Set before start(), so the warning has to be right when the page is first shown, without any
  // option being written.
  collideIn(pinyinRoot());
  const std::string features = conflictsOf(pinyinRoot());
  ASSERT_FALSE(features.empty());
  // Makes sure that only one profile collides; otherwise the message would also have a part for
  // the shape profile.
  ASSERT_EQ(conflictsOf(shapeRoot()), "");
  ASSERT_EQ(start({}).status, 0);
  EXPECT_EQ(warning(), "引导符重用提醒：拼音：" + features + "。" + kAdvice);
}

TEST_F(TextEditorsTest, CollisionsInBothProfilesListTheShapeProfileFirst) {
  collideIn(shapeRoot());
  // In the pinyin profile the trigger collides with the auxiliary-code key.
  ASSERT_TRUE(velto::configSet(pinyinRoot(), "quick_symbols.enabled", "true"));
  ASSERT_TRUE(velto::configSet(pinyinRoot(), "pinyin.auxiliary.enabled", "true"));
  ASSERT_TRUE(velto::configSet(pinyinRoot(), "pinyin.auxiliary.trigger", ";"));
  ASSERT_TRUE(velto::configSet(pinyinRoot(), "quick_symbols.trigger", ";"));
  const std::string shape = conflictsOf(shapeRoot());
  const std::string pinyin = conflictsOf(pinyinRoot());
  ASSERT_FALSE(shape.empty());
  ASSERT_FALSE(pinyin.empty());
  // The two texts must differ, or a message with them swapped between the profiles would still
  // match.
  ASSERT_NE(pinyin, shape);
  ASSERT_EQ(start({}).status, 0);
  EXPECT_EQ(warning(), "引导符重用提醒：形码：" + shape + "。拼音：" + pinyin + "。" + kAdvice);
}

TEST_F(TextEditorsTest, TheWarningFollowsEveryOptionWrite) {
  ASSERT_EQ(start({}).status, 0);
  EXPECT_EQ(warning(), kNoCollision);
  gtk_switch_set_active(GTK_SWITCH(rowControl("快捷键", "启用快符功能")), TRUE);
  GtkWidget* trigger = rowControl("快捷键", "快符引导符");
  gtk_entry_set_text(GTK_ENTRY(trigger), "`");
  // Activating the entry stands for pressing Enter after typing the trigger.
  gtk_widget_activate(trigger);
  // Read only after the page has written its options, so these are the conflicts the label should
  // now name.
  const std::string shape = conflictsOf(shapeRoot());
  ASSERT_FALSE(shape.empty());
  EXPECT_EQ(warning(), "引导符重用提醒：形码：" + shape + "。拼音：" + conflictsOf(pinyinRoot()) + "。" + kAdvice);

  // Any row's write refreshes it, not only the trigger's.
  ASSERT_TRUE(velto::configSet(shapeRoot(), "quick_symbols.trigger", ";"));
  // Both triggers are changed behind the page's back, so the label is out of date until the switch
  // of an unrelated row below causes a write.
  ASSERT_TRUE(velto::configSet(pinyinRoot(), "quick_symbols.trigger", ";"));
  gtk_switch_set_active(GTK_SWITCH(rowControl("输入行为", "简码输出")), TRUE);
  EXPECT_EQ(warning(), kNoCollision);
}

TEST_F(TextEditorsTest, TheAdvancedTemplateUnchangedOrPaddedStoresTheEmptyText) {
  ASSERT_TRUE(velto::configSet(pinyinRoot(), "advanced.text", ""));
  ASSERT_EQ(start({}).status, 0);
  const std::string templateText = velto::advancedTemplate();
  ASSERT_FALSE(templateText.empty());
  // The second text is the template with blanks, tabs and line ends around it, which must count as
  // unchanged. Saving the template as "" means that no copy of it is kept in the profile.
  for (const std::string& text : {templateText, "\n\n \t" + templateText + "\r\n\n  "}) {
    Seen opened;
    scriptWindow(kAdvancedTitle, {record(opened), setText(text), respond(GTK_RESPONSE_ACCEPT)});
    openAdvancedEditor();
    EXPECT_EQ(opened.text, velto::advancedEditorText());
    EXPECT_EQ(velto::configGet(pinyinRoot(), "advanced.text"), "");
    EXPECT_EQ(velto::configGet(shapeRoot(), "advanced.text"), "");
    // Reading "" may not tell a stored empty text from an option that was not written, so the file
    // itself is looked for.
    EXPECT_TRUE(gui::fs::exists(gui::fs::path(shapeRoot()) / "velto.toml"));
  }
}

TEST_F(TextEditorsTest, TheAdvancedTemplateNamesOnlyButtonsTheDialogHas) {
  ASSERT_EQ(start({}).status, 0);
  std::vector<std::string> named;
  std::vector<std::string> missing;
  scriptWindow(kAdvancedTitle, {[&](GtkWindow* dialog) {
                                  // Each 「…」 after 点 or before 按钮 is a button the text sends the user to.
                                  const std::string text = velto::textViewContents(textViewOf(dialog));
                                  for (std::size_t at = text.find("「"); at != std::string::npos;
                                       at = text.find("「", at + 1)) {
                                    const std::size_t end = text.find("」", at);
                                    if (end == std::string::npos) break;
                                    // The quotation marks are three bytes each in UTF-8. With 「 at
                                    // 10 and 」 at 15, the label is the two bytes from 13.
                                    const std::string label = text.substr(at + 3, end - at - 3);
                                    // 点 takes three bytes and 按钮 six. The check at >= 3 keeps the
                                    // position from wrapping below zero; end + 3 is at most the
                                    // text's length, where compare() simply finds nothing.
                                    const bool button = (at >= 3 && text.compare(at - 3, 3, "点") == 0) ||
                                                        text.compare(end + 3, 6, "按钮") == 0;
                                    if (!button) continue;
                                    named.push_back(label);
                                    if (gui::findButton(GTK_WIDGET(dialog), label) == nullptr) missing.push_back(label);
                                  }
                                  return true;
                                },
                                respond(GTK_RESPONSE_CANCEL)});
  openAdvancedEditor();
  // Without this the test would also pass if the search found no button names at all.
  EXPECT_FALSE(named.empty());
  EXPECT_EQ(missing, std::vector<std::string>{});
}

// The core's own verdict on a text, as the editor must show it.
std::string verdict(const std::string& text) {
  std::string out(65536, '\0');
  std::uint64_t length = 0;
  // Asks the C interface directly, so the editor's status is compared with the core's answer and
  // not with the wrapper's. The core reports the message length, and the buffer is cut to it
  // below.
  velto_mobile_advanced_check(text.data(), text.size(), reinterpret_cast<std::uint8_t*>(out.data()), out.size(),
                              &length);
  out.resize(length);
  return out;
}

// The template with its first feature switched on: valid, and not blank.
std::string switchedOn(const std::string& templateText) {
  std::string text = templateText;
  const std::size_t at = text.find("enabled = false");
  // 15 is the length of "enabled = false", and only the first occurrence changes. If the template
  // had none, replace() would throw at npos and the test would fail.
  text.replace(at, 15, "enabled = true");
  return text;
}

TEST_F(TextEditorsTest, AChangeInsideTheTemplateIsStoredWithTheUsersBlankLines) {
  ASSERT_EQ(start({}).status, 0);
  // The same kind of padding that is ignored around an unchanged template has to be stored byte
  // for byte once the content differs.
  const std::string text = "\n\n" + switchedOn(velto::advancedTemplate()) + "\n\n\n";
  std::string message;
  // Confirms first that the core accepts the text, so a failure further down points to the editor.
  ASSERT_TRUE(velto::advancedCheck(text, message)) << message;
  scriptWindow(kAdvancedTitle, {setText(text), respond(GTK_RESPONSE_ACCEPT)});
  openAdvancedEditor();
  EXPECT_EQ(velto::configGet(pinyinRoot(), "advanced.text"), text);
  EXPECT_EQ(velto::configGet(shapeRoot(), "advanced.text"), text);
}

TEST_F(TextEditorsTest, AnInvalidTextIsNeverWrittenAndItsMessageFollowsTheTyping) {
  ASSERT_EQ(start({}).status, 0);
  const std::string invalid = "[nothing]\n";
  const std::string valid = switchedOn(velto::advancedTemplate());
  // With equal messages the checks below could not show that the status follows the text.
  ASSERT_NE(verdict(invalid), verdict(valid));
  Seen opened, typedInvalid, typedValid, saved;
  // Invalid, valid and invalid again: the text being saved is bad although the status was good
  // just before. Accepting keeps the dialog open, so a final cancel is needed.
  scriptWindow(kAdvancedTitle, {record(opened), setText(invalid), record(typedInvalid), setText(valid),
                                record(typedValid), setText(invalid), respond(GTK_RESPONSE_ACCEPT), record(saved),
                                respond(GTK_RESPONSE_CANCEL)});
  openAdvancedEditor();
  EXPECT_EQ(opened.status, verdict(opened.text));
  EXPECT_EQ(typedInvalid.status, verdict(invalid));
  EXPECT_EQ(typedValid.status, verdict(valid));
  EXPECT_EQ(saved.status, verdict(invalid));
  EXPECT_EQ(saved.text, invalid);
  // Not even an empty profile file may appear, in either root.
  EXPECT_FALSE(gui::fs::exists(gui::fs::path(pinyinRoot()) / "velto.toml"));
  EXPECT_FALSE(gui::fs::exists(gui::fs::path(shapeRoot()) / "velto.toml"));
}

TEST_F(TextEditorsTest, RestoringShowsTheTemplateAndCancellingStoresNothing) {
  const std::string mine = switchedOn(velto::configGet(shapeRoot(), "advanced.template").value_or(""));
  ASSERT_TRUE(velto::configSet(shapeRoot(), "advanced.text", mine));
  ASSERT_EQ(start({}).status, 0);
  Seen opened, restored;
  scriptWindow(kAdvancedTitle, {record(opened), respond(3), record(restored), respond(GTK_RESPONSE_CANCEL)});
  openAdvancedEditor();
  EXPECT_EQ(opened.text, velto::advancedEditorText());
  // Shows that the editor opened on the stored text; if it had opened on the template, the restore
  // below would prove nothing.
  EXPECT_NE(opened.text, velto::advancedTemplate());
  EXPECT_EQ(restored.text, velto::advancedTemplate());
  // Restoring changed only the buffer, and after the cancel the profile still holds the user's
  // text.
  EXPECT_EQ(velto::configGet(shapeRoot(), "advanced.text"), mine);
}

TEST_F(TextEditorsTest, AShapeRootRefusalPutsThePinyinRootsTextBack) {
  ASSERT_EQ(start({}).status, 0);
  // The leading line feed is the only difference from the text saved below, so the last check can
  // tell the old text from the new one.
  const std::string before = "\n" + switchedOn(velto::advancedTemplate());
  ASSERT_TRUE(velto::configSet(pinyinRoot(), "advanced.text", before));
  const std::string shapeText = refuseWrites(false);
  // The editor shows an error from the place where it names 高级编辑, as the next test checks. This
  // message must not contain it, so that the whole text is expected.
  ASSERT_EQ(shapeText.find("高级编辑"), std::string::npos);
  Seen refused;
  scriptWindow(kAdvancedTitle, {setText(switchedOn(velto::advancedTemplate())), respond(GTK_RESPONSE_ACCEPT),
                                record(refused), respond(GTK_RESPONSE_CANCEL)});
  openAdvancedEditor();
  EXPECT_EQ(refused.status, shapeText);
  EXPECT_EQ(velto::configGet(pinyinRoot(), "advanced.text"), before);
}

TEST_F(TextEditorsTest, TheErrorShownStartsWhereTheCoresTextNamesTheEditor) {
  // A data root whose path holds the editor's name: the core's text for a
  // refused write quotes the path.
  dataRoot_ = scratch_ / "高级编辑的根" / "data";
  ::setenv("VELTO_DATA_ROOT", dataRoot_.c_str(), 1);
  // The member and the variable are both changed before this call, so that the window and the test
  // work on the same new root.
  ASSERT_EQ(start({}).status, 0);
  const std::string pinyinText = refuseWrites(true);
  const std::size_t at = pinyinText.find("高级编辑");
  ASSERT_NE(at, std::string::npos) << pinyinText;
  // At position 0 the shortened text would equal the full one, and the test could not see whether
  // anything was cut.
  ASSERT_NE(at, 0u);
  Seen refused;
  scriptWindow(kAdvancedTitle, {setText(switchedOn(velto::advancedTemplate())), respond(GTK_RESPONSE_ACCEPT),
                                record(refused), respond(GTK_RESPONSE_CANCEL)});
  openAdvancedEditor();
  // Whatever stands before the first mention of the editor's name is left out, even when that
  // mention is only part of a path.
  EXPECT_EQ(refused.status, pinyinText.substr(at));
}

}  // namespace
