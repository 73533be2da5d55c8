// The quick-symbol and advanced-text editors and the trigger warning.
#include "velto/settings/text_editors.hpp"

#include <string_view>

#include "velto/base/io.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/data_root.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/option_pages.hpp"
#include "velto/velto_mobile_core.h"

namespace velto {

namespace {

// Runs two modal editors, one for the quick-symbol table and one for the advanced text, and keeps
// a label about trigger conflicts current. Both editors load their text from the shape root first
// and stay in a loop around gtk_dialog_run until the user saves or cancels. Saving goes through
// writeBothRoots, so the pinyin and shape profiles get the same text. When the core refuses, the
// dialog stays open with the text and shows the reason. Advanced text is also checked on every
// edit and once more before it is saved.
constexpr const char* kQuickSymbolKey = "quick_symbols.dictionary";
constexpr const char* kAdvancedKey = "advanced.text";
constexpr std::uint64_t kQuickSymbolFileLimit = 262144;  // 256 KiB
// GTK's predefined responses are negative, so positive numbers cannot be mistaken for cancel,
// accept or closing the window.
constexpr int kResponseImport = 2;
constexpr int kResponseRestore = 3;

GtkWidget* warning_ = nullptr;  // weak pointer

// A null button, or one that is not inside a window, makes the settings window the parent.
GtkWindow* windowOf(GtkButton* button) {
  GtkWidget* top = button != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(button)) : nullptr;
  return top != nullptr && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : settingsWindow();
}

GtkWidget* wrappedLabel(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  return label;
}

// A monospace text view in a scrolled window that takes the spare height.
GtkWidget* textArea(GtkWidget** view) {
  *view = gtk_text_view_new();
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(*view), TRUE);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), *view);
  return scroller;
}

// Returns the dialog not yet shown, so callers can fill it first; they also have to destroy it. It
// goes away with its parent if that closes earlier.
GtkWidget* textDialog(GtkWindow* parent, const char* title, int width, int height) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_default_size(GTK_WINDOW(dialog), width, height);
  return dialog;
}

void pack(GtkWidget* dialog, GtkWidget* child, bool expand) {
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), child, expand, expand, 8);
}

// The quick-symbol file the user chose, or nothing when it is unreadable,
// empty, over 256 KiB or not UTF-8. The file is only read.
std::optional<std::string> readQuickSymbolFile(const char* path) {
  auto bytes = vl_base::read_file(path, kQuickSymbolFileLimit);
  if (!bytes || bytes->empty()) return std::nullopt;
  // With an explicit length the check also refuses embedded null bytes, which would end the text
  // early where it is handled as a C string.
  if (!g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr)) return std::nullopt;
  return std::move(*bytes);
}

// Replaces only the text in the view; nothing is stored until the user saves. If the file cannot
// be used, the text being edited stays as it was and the status label says so.
void importQuickSymbols(GtkWidget* dialog, GtkTextView* view, GtkLabel* status) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new("导入 UTF-8 快符词典", GTK_WINDOW(dialog),
                                                   GTK_FILE_CHOOSER_ACTION_OPEN, "取消", GTK_RESPONSE_CANCEL, "导入",
                                                   GTK_RESPONSE_ACCEPT, nullptr);
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    // A choice with no local path gives null and is reported like an unreadable file; g_free
    // accepts null.
    const std::optional<std::string> text = path != nullptr ? readQuickSymbolFile(path) : std::nullopt;
    g_free(path);
    if (text) {
      setTextViewContents(view, *text);
      gtk_label_set_text(status, "已载入文件副本，可直接编辑；点击保存校验并生效。");
    } else {
      gtk_label_set_text(status, "导入失败：请选择非空、不超过 256 KiB 的 UTF-8 文件。");
    }
  }
  gtk_widget_destroy(chooser);
}

// Writes `text` under `key` into the pinyin root, then the shape root; when
// the shape root refuses, the pinyin root gets `previous` back. Empty on
// success, else the core's text of the refusal.
std::string writeBothRoots(const char* key, const std::string& text, const std::string& previous) {
  // If the first write is refused, nothing has changed yet and there is nothing to restore.
  if (!configSet(profileRoot(true), key, text)) return Session::lastError();
  if (configSet(profileRoot(false), key, text)) return {};
  // Taken before the restoring write, because that call may replace the last error.
  const std::string error = Session::lastError();
  // The result is ignored on purpose: the caller needs to hear about the original refusal.
  static_cast<void>(configSet(profileRoot(true), key, previous));
  return error;
}

// The core's text from its first "高级编辑" on, which names the problem.
std::string advancedError(const std::string& text) {
  // Whatever precedes the marker is cut off, so "abc：高级编辑…" starts at "高级编辑". Text without the
  // marker is returned whole.
  const std::size_t at = text.find("高级编辑");
  return at == std::string::npos ? text : text.substr(at);
}

void onAdvancedChanged(GtkTextBuffer* buffer, gpointer label) { refreshAdvancedStatus(buffer, GTK_LABEL(label)); }

// The result is a view into the argument and lasts only as long as that text does. For "  ab\n"
// the first kept index is 2 and the last is 3, so 3 - 2 + 1 = 2 characters remain; all-blank text
// gives an empty view.
std::string_view trimBlank(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

std::string quickSymbolRoot(const std::string& profile) { return dataRoot() + "/" + profile; }
std::string advancedRoot(const std::string& profile) { return dataRoot() + "/" + profile; }

// Takes two grid rows in column 1 and moves `top` past them: called with 4, it uses rows 4 and 5
// and leaves 6.
void attachQuickSymbolControls(GtkGrid* grid, int& top) {
  GtkWidget* button = gtk_button_new_with_label("导入／编辑快符表…");
  gtk_widget_set_halign(button, GTK_ALIGN_START);
  g_signal_connect(button, "clicked", G_CALLBACK(editQuickSymbols), nullptr);
  gtk_grid_attach(grid, button, 1, top++, 1, 1);
  GtkWidget* label = wrappedLabel("");
  gtk_label_set_max_width_chars(GTK_LABEL(label), 55);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_grid_attach(grid, label, 1, top++, 1, 1);
  // Without this, the destruction of an earlier label would null the pointer after it has been set
  // to the new one.
  if (warning_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(warning_), reinterpret_cast<gpointer*>(&warning_));
  warning_ = label;
  g_object_add_weak_pointer(G_OBJECT(label), reinterpret_cast<gpointer*>(&warning_));
  // The label was created empty and is filled through `warning_`, so this has to follow the
  // assignment.
  refreshQuickSymbolWarning();
}

GtkLabel* quickSymbolWarning() { return warning_ != nullptr ? GTK_LABEL(warning_) : nullptr; }

// Asks each profile for its conflicts; a missing or empty answer adds nothing. If only shape
// reports "X", the collected part is "形码：X。". With no conflicts at all, the text explains how to
// use the trigger instead.
std::string quickSymbolWarningText() {
  std::string collisions;
  for (const auto& [profile, name] : {std::pair{"shape", "形码："}, std::pair{"pinyin", "拼音："}}) {
    const std::optional<std::string> features = configGet(quickSymbolRoot(profile), "quick_symbols.conflicts");
    if (features && !features->empty()) collisions += name + *features + "。";
  }
  if (collisions.empty()) return "Esc 取消快符，退格修改编码；连按两次引导符输出引导符本身。";
  return "引导符重用提醒：" + collisions + "空码快符优先，组字中的原功能优先；句中使用请换未冲突的引导符。";
}

// Does nothing while no label exists, so the editor can call it whether or not the page is open.
void refreshQuickSymbolWarning() {
  if (GtkLabel* label = quickSymbolWarning()) gtk_label_set_text(label, quickSymbolWarningText().c_str());
}

void editQuickSymbols(GtkButton* button) {
  GtkWidget* dialog = textDialog(windowOf(button), "快符码表（保存后同时用于拼音和形码）", 720, 600);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "导入文件…", kResponseImport, "恢复默认表", kResponseRestore, "取消",
                         GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
  pack(dialog,
       wrappedLabel("每行：字母编码 + Tab + 符号。编码支持 1–16 位 a-z，可直接编辑；导入不改原文件。\n"
                    "唯一匹配直接输出；多候选用数字／空格选择，PgUp/PgDn 翻页。"),
       false);
  GtkWidget* view = nullptr;
  pack(dialog, textArea(&view), true);
  GtkWidget* status = wrappedLabel("尚未保存；导入或修改后，点击保存将由核心校验格式。");
  pack(dialog, status, false);

  // The default table is used only when no value can be read; a stored empty value is kept as it
  // is. If there is no default either, the editor opens empty.
  const std::string opened = configGet(quickSymbolRoot("shape"), kQuickSymbolKey)
                                 .or_else([] { return configDefault(kQuickSymbolKey); })
                                 .value_or("");
  setTextViewContents(GTK_TEXT_VIEW(view), opened);
  gtk_widget_show_all(dialog);

  // gtk_dialog_run returns on every response but leaves the dialog standing, so import and restore
  // simply go round again with the edited text in place.
  while (true) {
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == kResponseImport) {
      importQuickSymbols(dialog, GTK_TEXT_VIEW(view), GTK_LABEL(status));
    } else if (response == kResponseRestore) {
      // Restoring changes only the view; the default table still has to be saved to take effect.
      setTextViewContents(GTK_TEXT_VIEW(view), configDefault(kQuickSymbolKey).value_or(""));
    } else if (response == GTK_RESPONSE_ACCEPT) {
      const std::string text = textViewContents(GTK_TEXT_VIEW(view));
      // Read from the pinyin root because writeBothRoots writes that one first and has to put it
      // back if the shape root refuses. An unset value falls back to the text the editor opened
      // with.
      const std::string previous = configGet(quickSymbolRoot("pinyin"), kQuickSymbolKey).value_or(opened);
      const std::string error = writeBothRoots(kQuickSymbolKey, text, previous);
      if (error.empty()) {
        // The conflicts are read again after the save so that the label matches the new table.
        refreshQuickSymbolWarning();
        break;
      }
      gtk_label_set_text(GTK_LABEL(status), error.c_str());
    } else {
      break;  // cancelled or closed: nothing more is saved
    }
  }
  gtk_widget_destroy(dialog);
}

namespace {

// The core's template speaks to front ends that also have an apply button;
// this dialog only saves.
std::string withOurButtons(std::string text) {
  constexpr std::string_view kApplyOrSave = "改完点「应用」或「保存」生效";
  // Only the first occurrence is replaced, and text without the phrase comes back unchanged.
  if (const std::size_t at = text.find(kApplyOrSave); at != std::string::npos)
    text.replace(at, kApplyOrSave.size(), "改完点「保存」生效");
  return text;
}

}  // namespace

std::string advancedTemplate() {
  return withOurButtons(configGet(advancedRoot("shape"), "advanced.template").value_or(""));
}

// Prefers the editor text offered by the core. Failing that, it shows the stored text, or the
// template when nothing is stored, so the user does not start from a blank view as long as a
// template exists.
std::string advancedEditorText() {
  if (auto text = configGet(advancedRoot("shape"), "advanced.editor_text")) return withOurButtons(std::move(*text));
  const std::string stored = configGet(advancedRoot("shape"), kAdvancedKey).value_or("");
  return stored.empty() ? advancedTemplate() : stored;
}

// Returns true when the core accepts the text. A bad-argument status is a verdict on the text, and
// its explanation is in the buffer; other failures mean the check itself did not work. `message`
// is set in every case.
bool advancedCheck(const std::string& text, std::string& message) {
  std::string out(4096, '\0');
  std::uint64_t length = 0;
  // Captures by reference, so the second call sees the enlarged buffer and its new size.
  auto call = [&] {
    return velto_mobile_advanced_check(text.data(), text.size(), reinterpret_cast<std::uint8_t*>(out.data()),
                                       out.size(), &length);
  };
  std::int32_t status = call();
  // `length` now holds the size needed. A message of 5000 bytes does not fit the first 4096, so
  // the buffer grows to 5000 and the check is run once more.
  if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
    out.resize(static_cast<std::size_t>(length));
    status = call();
  }
  // The length test keeps the resize below from padding the message with zero bytes if the
  // reported length exceeds the buffer.
  if ((status == VELTO_MOBILE_OK || status == VELTO_MOBILE_BAD_ARGUMENT) && length <= out.size()) {
    out.resize(static_cast<std::size_t>(length));
    message = std::move(out);
    return status == VELTO_MOBILE_OK;
  }
  message = "无法检查高级编辑的内容：" + Session::lastError();
  return false;
}

// Blank text and text equal to the template are stored as empty, which advancedEditorText reads as
// a wish for the template. Outer blanks are ignored only in the comparison; other text is stored
// exactly as typed.
std::string advancedTextToStore(const std::string& text) {
  const std::string_view trimmed = trimBlank(text);
  if (trimmed.empty()) return {};
  const std::string templateText = advancedTemplate();
  if (trimmed == trimBlank(templateText)) return {};
  return text;
}

void refreshAdvancedStatus(GtkTextBuffer* buffer, GtkLabel* label) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string message;
  // The verdict is not needed here, because the message is shown whether the text passes or not.
  advancedCheck(text != nullptr ? text : "", message);
  g_free(text);
  gtk_label_set_text(label, message.c_str());
}

void editAdvancedText(GtkButton* button) {
  GtkWidget* dialog = textDialog(windowOf(button), "高级编辑", 760, 600);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "恢复默认", kResponseRestore, "取消", GTK_RESPONSE_CANCEL, "保存",
                         GTK_RESPONSE_ACCEPT, nullptr);
  pack(dialog, wrappedLabel("照模板里的说明修改，# 后面是说明。保存后形码、拼音一起生效。"), false);
  GtkWidget* view = nullptr;
  pack(dialog, textArea(&view), true);
  GtkWidget* status = wrappedLabel("");
  gtk_label_set_selectable(GTK_LABEL(status), TRUE);
  pack(dialog, status, false);

  setTextViewContents(GTK_TEXT_VIEW(view), advancedEditorText());
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  // The text was set before "changed" is connected, so the first check has to be made by hand.
  refreshAdvancedStatus(buffer, GTK_LABEL(status));
  g_signal_connect(buffer, "changed", G_CALLBACK(onAdvancedChanged), status);
  gtk_widget_show_all(dialog);

  while (true) {
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == kResponseRestore) {
      setTextViewContents(GTK_TEXT_VIEW(view), advancedTemplate());
    } else if (response == GTK_RESPONSE_ACCEPT) {
      const std::string text = textViewContents(GTK_TEXT_VIEW(view));
      std::string message;
      // The text is checked as typed, before advancedTextToStore may reduce it to empty. A refusal
      // returns to the dialog with neither root written.
      if (!advancedCheck(text, message)) {
        gtk_label_set_text(GTK_LABEL(status), message.c_str());
        continue;
      }
      // The pinyin value to put back if the shape root refuses; an unset one is put back as empty.
      const std::string previous = configGet(advancedRoot("pinyin"), kAdvancedKey).value_or("");
      const std::string error = writeBothRoots(kAdvancedKey, advancedTextToStore(text), previous);
      if (error.empty()) break;
      // The core can still refuse at the write, so the dialog stays open here too, with the
      // message cut to the part that names the problem.
      gtk_label_set_text(GTK_LABEL(status), advancedError(error).c_str());
    } else {
      break;
    }
  }
  gtk_widget_destroy(dialog);
}

}  // namespace velto
