// The scheme page and the shape table import.
#include "velto/settings/scheme_page.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "velto/desktop/config_access.hpp"
#include "velto/desktop/data_root.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/custom_pinyin_designer.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/workers.hpp"
#include "velto/velto_mobile_core.h"

namespace velto {

namespace {

namespace fs = std::filesystem;

// Builds the settings page that imports, renames, selects and deletes shape tables, and holds the
// routine that feeds a table file to the core. A click handler first checks `busy`, looks the
// selected table up afresh in the data root, calls the core and reports through `say`. An import
// goes from a dialog to startImport, which has a worker run importShapeFile and hands the outcome
// to finished. finished must clear `busy` before it refreshes, since refresh does nothing while an
// import runs. The tracked widget fields turn null when their widgets die, so the single page
// object can outlive its widgets and be built again.
constexpr std::size_t kImportReportBuffer = 65536;

// The old widget's registration is dropped first; otherwise its later destruction would null a
// slot that already names the new widget. GObject keeps the address of the slot itself, so the
// slot must not move while the widget lives.
void track(GtkWidget*& slot, GtkWidget* widget) {
  if (slot != nullptr) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
  slot = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&slot));
}

// Null is accepted because a tracked slot may have been cleared, for example when the page is
// destroyed while an import is running.
void setSensitive(GtkWidget* widget, bool sensitive) {
  if (widget != nullptr) gtk_widget_set_sensitive(widget, sensitive);
}

// GTK returns the topmost ancestor even when that is not a window, as for a widget not yet placed
// in one. The type check catches this and the settings window becomes the dialog parent instead.
GtkWindow* toplevelOf(GtkWidget* widget) {
  GtkWidget* top = widget != nullptr ? gtk_widget_get_toplevel(widget) : nullptr;
  return top != nullptr && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : settingsWindow();
}

// A pointer to member function does not fit portably into the signal's gpointer, so page and
// handler travel in a heap Binding. The closure's destroy callback frees it when the handler is
// disconnected or the button goes away.
GtkWidget* button(const char* label, void (SchemePage::*handler)(), SchemePage* page) {
  GtkWidget* widget = gtk_button_new_with_label(label);
  struct Binding {
    SchemePage* page;
    void (SchemePage::*handler)();
  };
  g_signal_connect_data(
      widget, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        auto* binding = static_cast<Binding*>(data);
        (binding->page->*binding->handler)();
      }),
      new Binding{page, handler}, [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); },
      GConnectFlags{});
  return widget;
}

// The text after the last dot of a name (the dot included); empty when the
// name has none or its only dot is its first character.
std::string_view extensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

// Sizes are compared first because the views need not end in a null byte and the comparison is
// bounded by the length of `a`. Only ASCII letters fold, whatever the locale.
bool equalsAsciiCaseless(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Only the text from the last dot counts: "a.TXT" passes and "a.txt.bak" does not. Unlike
// extensionOf, a leading dot is enough here, so ".txt" passes too.
bool isShapeTableFileName(std::string_view displayName) {
  const std::size_t dot = displayName.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = displayName.substr(dot);
  for (std::string_view wanted : {".mb", ".txt", ".yaml", ".yml"})
    if (equalsAsciiCaseless(extension, wanted)) return true;
  return false;
}

gboolean shapeTableFileFilter(const GtkFileFilterInfo* info, gpointer) {
  return info != nullptr && info->display_name != nullptr && isShapeTableFileName(info->display_name);
}

// Reads the whole file into memory, passes it to the core and returns the core's report, or an
// error text on failure. It uses only its arguments and no page state or widget, which lets
// startImport run it on a worker.
std::expected<std::string, std::string> importShapeFile(const std::string& dataRoot, const std::string& path) {
  // The size is checked before anything is read or allocated.
  std::error_code error;
  // The overload with an error code reports a missing or unreadable path as a value instead of
  // throwing.
  const std::uintmax_t size = fs::file_size(path, error);
  // An empty file is refused along with one over the limit; a file of exactly kShapeImportLimit
  // bytes is still accepted.
  if (error || size == 0 || size > kShapeImportLimit) return std::unexpected(kShapeImportSizeError);

  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::ifstream in(path, std::ios::binary);
  // A file that shrank after it was measured makes the read fail. One that grew is read only up to
  // the measured size.
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
      static_cast<std::uintmax_t>(in.gcount()) != size)
    return std::unexpected(kShapeImportShortRead);

  // The path is only ever a file name: its last component names the source.
  const std::string source = fs::path(path).filename().string();
  // This is a view into `source`, so `source` has to stay unchanged while it is used.
  // "wubi.v2.txt" gives ".txt" and the display name "wubi.v2"; ".txt" gives no extension, so the
  // display name stays ".txt" rather than becoming empty.
  const std::string_view extension = extensionOf(source);
  const std::string display = source.substr(0, source.size() - extension.size());

  std::string report(kImportReportBuffer, '\0');
  std::uint64_t length = 0;
  const std::int32_t status = velto_mobile_import_shape_table(
      dataRoot.data(), dataRoot.size(), source.data(), source.size(), display.data(), display.size(),
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), reinterpret_cast<std::uint8_t*>(report.data()),
      report.size(), &length);
  if (status != VELTO_MOBILE_OK) return std::unexpected(Session::lastError());
  // The bound keeps a length above the buffer size from growing the report with zero bytes;
  // normally this just cuts off the unused tail.
  report.resize(std::min<std::size_t>(static_cast<std::size_t>(length), report.size()));
  return report;
}

// Creates the widgets, fills the tracked slots and ends with the first refresh, which needs
// `tableCombo` to be in place. The designer callback is stored here and called on a later click.
GtkWidget* SchemePage::build(std::function<void()> designer) {
  designer_ = std::move(designer);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  track(root, box);
  auto pack = [box](GtkWidget* child, guint padding = 0) {
    gtk_box_pack_start(GTK_BOX(box), child, FALSE, FALSE, padding);
  };

  GtkWidget* intro = gtk_label_new(
      "导入Varive .mb、冰凌文本、Rime 静态词典；原始文件保留。\n已导入 / 下载的方案可选择、改名和删除安装副本。");
  gtk_label_set_line_wrap(GTK_LABEL(intro), TRUE);
  gtk_label_set_xalign(GTK_LABEL(intro), 0.0F);
  pack(intro);

  track(importButton, button("导入码表…", &SchemePage::importClicked, this));
  pack(importButton);
  // This button is not tracked, so it stays clickable during an import; the `busy` check in
  // importPathClicked is what stops a second one.
  GtkWidget* byPath = button("按文件路径导入…", &SchemePage::importPathClicked, this);
  gtk_widget_set_tooltip_text(byPath, "文件选择器无法打开时，可粘贴本地码表完整路径；不会执行命令");
  pack(byPath);

  track(tableCombo, gtk_combo_box_text_new());
  // The signal also fires when refresh changes the selection, not just when the user does.
  g_signal_connect(tableCombo, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer page) {
                     static_cast<SchemePage*>(page)->updateEditingControls();
                   }),
                   this);
  pack(tableCombo);

  track(nameEntry, gtk_entry_new());
  gtk_entry_set_placeholder_text(GTK_ENTRY(nameEntry), "方案名称");
  pack(nameEntry);

  GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  track(renameButton, button("保存名称", &SchemePage::renameClicked, this));
  track(useButton, button("选为形码方案", &SchemePage::useClicked, this));
  track(removeButton, button("删除所选…", &SchemePage::removeClicked, this));
  for (GtkWidget* child : {renameButton, useButton, removeButton})
    gtk_box_pack_start(GTK_BOX(actions), child, FALSE, FALSE, 0);
  pack(actions);

  GtkWidget* designerButton = gtk_button_new_with_label("自定义双拼设计器…");
  g_signal_connect(designerButton, "clicked", G_CALLBACK(+[](GtkButton*, gpointer page) {
                     // Calling an empty std::function would throw, so a page built without a
                     // designer ignores the click.
                     if (const auto& action = static_cast<SchemePage*>(page)->designer_) action();
                   }),
                   this);
  pack(designerButton, 12);

  // Connected by hand because button() takes only handlers without parameters, while refresh needs
  // an id.
  GtkWidget* refreshButton = gtk_button_new_with_label("刷新方案列表");
  g_signal_connect(refreshButton, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer page) { static_cast<SchemePage*>(page)->refresh(""); }), this);
  pack(refreshButton);

  refresh("");
  return box;
}

// Rebuilds the list from the data root. The selection goes to `preferredId` if given, else to the
// table selected before, else to the first row. The call is dropped while an import runs, because
// finished refreshes afterwards.
void SchemePage::refresh(std::string preferredId) {
  if (busy || tableCombo == nullptr) return;
  GtkComboBox* combo = GTK_COMBO_BOX(tableCombo);
  // The current id has to be copied before remove_all clears the rows it is stored in.
  if (preferredId.empty()) {
    if (const char* active = gtk_combo_box_get_active_id(combo)) preferredId = active;
  }
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(combo));
  for (const ManagedTable& table : listTables(dataRoot()))
    if (table.selectable)
      gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(combo), table.id.c_str(), table.displayName.c_str());
  // Setting the id fails when no row has it. After table "a" is deleted from "a", "b", "c", the
  // remembered id is still "a", the lookup fails and row 0, now "b", is selected.
  if (preferredId.empty() || !gtk_combo_box_set_active_id(combo, preferredId.c_str())) {
    if (gtk_tree_model_iter_n_children(gtk_combo_box_get_model(combo), nullptr) > 0)
      gtk_combo_box_set_active(combo, 0);
  }
  // Called explicitly because an empty list, or one where the selection ends up unchanged, need
  // not emit "changed".
  updateEditingControls();
}

// Lists the tables again instead of trusting the combo, so file and name are current. A table that
// vanished since the last refresh yields nothing, and the callers then do nothing.
std::optional<ManagedTable> SchemePage::selected() const {
  const char* active = tableCombo != nullptr ? gtk_combo_box_get_active_id(GTK_COMBO_BOX(tableCombo)) : nullptr;
  if (active == nullptr) return std::nullopt;
  for (ManagedTable& table : listTables(dataRoot()))
    if (table.selectable && table.id == active) return std::move(table);
  return std::nullopt;
}

// Overwrites the name entry with the stored name, so unsaved typing is lost whenever this runs.
// The four controls need both a selected table and no running import.
void SchemePage::updateEditingControls() {
  const std::optional<ManagedTable> table = selected();
  if (nameEntry != nullptr) gtk_entry_set_text(GTK_ENTRY(nameEntry), table ? table->displayName.c_str() : "");
  const bool editable = table.has_value() && !busy;
  for (GtkWidget* widget : {nameEntry, renameButton, useButton, removeButton}) setSensitive(widget, editable);
}

void SchemePage::say(const std::string& text) const {
  if (onStatus) onStatus(text);
}

void SchemePage::useClicked() {
  if (busy) return;
  const std::optional<ManagedTable> table = selected();
  if (!table) return;
  // The file, not the id: profile.table names a file of the tables directory.
  if (configSet(profileRoot(false), "profile.table", table->file))
    say("已选为形码方案");
  else
    say(Session::lastError());
}

// The id stays the same across a rename, so refreshing with it selects the same row and shows the
// new name. On failure there is no refresh, and the typed name stays for correction.
void SchemePage::renameClicked() {
  if (busy || nameEntry == nullptr) return;
  const std::optional<ManagedTable> table = selected();
  if (!table) return;
  // g_strstrip edits its argument in place and returns the same pointer. The duplicate therefore
  // protects the text owned by the entry, and `stripped` is the pointer to free.
  gchar* stripped = g_strstrip(g_strdup(gtk_entry_get_text(GTK_ENTRY(nameEntry))));
  const std::string name = stripped;
  g_free(stripped);
  const std::string root = dataRoot();
  if (velto_mobile_rename_table(root.data(), root.size(), table->id.data(), table->id.size(), name.data(),
                                name.size()) == VELTO_MOBILE_OK) {
    refresh(table->id);
    say("名称已保存；码表、当前方案和个人调频不变");
  } else {
    say(Session::lastError());
  }
}

void SchemePage::removeClicked() {
  if (busy) return;
  const std::optional<ManagedTable> table = selected();
  if (!table) return;
  // The table in use is recognised by its file name, as useClicked stores it. An unset setting
  // reads as empty and so blocks no named file.
  if (configGet(profileRoot(false), "profile.table").value_or("") == table->file) {
    say("请先切换到其他形码方案再删除");
    return;
  }
  // The name is passed as a format argument, so a percent sign in it is shown literally.
  GtkWidget* ask = gtk_message_dialog_new(toplevelOf(root), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_YES_NO, "删除“%s”的安装副本？原始源文件不会删除。",
                                          table->displayName.c_str());
  const int answer = gtk_dialog_run(GTK_DIALOG(ask));
  gtk_widget_destroy(ask);
  // Closing the dialog gives a response other than yes and counts as a refusal.
  if (answer != GTK_RESPONSE_YES) return;
  const std::string root = dataRoot();
  if (velto_mobile_remove_table(root.data(), root.size(), table->id.data(), table->id.size()) == VELTO_MOBILE_OK) {
    refresh("");
    // The removed table is no longer listed, so the first one is selected.
    say("安装副本已删除，原始源文件保留");
  } else {
    say(Session::lastError());
  }
}

// The path is copied and the chooser destroyed before the import starts. Cancelling leaves the
// path empty, which ends the action silently.
void SchemePage::importClicked() {
  if (busy) return;
  GtkWidget* chooser = gtk_file_chooser_dialog_new("导入形码码表", toplevelOf(root), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                   "取消", GTK_RESPONSE_CANCEL, "导入", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileFilter* tables = gtk_file_filter_new();
  gtk_file_filter_set_name(tables, "Varive / 冰凌 / Rime 码表");
  gtk_file_filter_add_custom(tables, GTK_FILE_FILTER_DISPLAY_NAME, shapeTableFileFilter, nullptr, nullptr);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), tables);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "所有文件（导入时校验格式）");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), all);
  std::string path;
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // GTK returns null for a choice with no local path; this is then treated like a cancel.
    if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      path = chosen;
      g_free(chosen);
    }
  }
  gtk_widget_destroy(chooser);
  if (!path.empty()) startImport(path);
}

void SchemePage::importPathClicked() {
  if (busy) return;
  GtkWidget* dialog = gtk_dialog_new_with_buttons("按路径导入码表", toplevelOf(root), GTK_DIALOG_MODAL, "取消",
                                                  GTK_RESPONSE_CANCEL, "导入", GTK_RESPONSE_ACCEPT, nullptr);
  // Enter in the entry confirms the dialog only because of both settings: this default response
  // and the entry's activates-default flag.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 60);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "码表完整路径，例如 /home/user/下载/五笔.txt");
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), entry, FALSE, FALSE, 8);
  gtk_widget_show_all(dialog);
  std::string path;
  // Exactly as typed, blanks included: a file name, never a command.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) path = gtk_entry_get_text(GTK_ENTRY(entry));
  // The typed text was copied into `path` above, since the entry and its string go with the
  // dialog.
  gtk_widget_destroy(dialog);
  if (!path.empty()) startImport(path);
}

// Lets one import run at a time. `busy` is tested again because the callers tested it before their
// dialogs ran.
void SchemePage::startImport(const std::string& path) {
  if (busy) return;
  busy = true;
  for (GtkWidget* widget : {importButton, tableCombo, nameEntry, renameButton, useButton, removeButton})
    setSensitive(widget, false);
  say("正在后台校验和导入码表；完成后可选用或改名");
  // The data root and the path are copied into the task before the worker starts. The completion
  // callback keeps a bare page pointer, so the page must outlive the worker; the instance from
  // schemePage() is static and does.
  const bool started = runWorker([root = dataRoot(), path] { return importShapeFile(root, path); },
                                 [this](std::expected<std::string, std::string> result) {
                                   finished(result.has_value(), result ? *result : result.error());
                                 });
  // A failed start takes the same way out as a failed import, so `busy` is cleared and the
  // controls come back.
  if (!started) finished(false, "无法启动后台任务");
}

// Enables the import button and the combo itself; the name entry and the three action buttons
// follow through refresh, which depends on whether a table is selected.
void SchemePage::finished(bool ok, const std::string& text) {
  busy = false;
  setSensitive(importButton, true);
  setSensitive(tableCombo, true);
  std::string preferred;
  if (ok) {
    // The first tab-separated field of the report is used as the id to select: "abc\tdef" gives
    // "abc". Without a tab the whole text is used, and an id that is not listed falls back to the
    // first row. A failed import leaves this empty, which keeps the current selection.
    preferred = text.substr(0, text.find('\t'));
    say("导入完成：" + text);
  } else {
    say("导入失败：" + text);
  }
  refresh(preferred);
}

// Creates the page on first use. The default status callback is set only when none is present, so
// one installed earlier is kept.
SchemePage& schemePage() {
  static SchemePage page;
  if (!page.onStatus) page.onStatus = sayForPage;
  return page;
}

GtkWidget* buildSchemesPage() {
  return schemePage().build([] { onCustomPinyinDesigner(nullptr); });
}

void refreshSchemesPage() { schemePage().refresh(""); }

}  // namespace velto
