// The frame: command line, window, status bar, scheme rows, about page.
#include "velto/settings/frame.hpp"

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/desktop/config_access.hpp"
#include "velto/desktop/data_root.hpp"
#include "velto/desktop/schemes.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/dict_page.hpp"
#include "velto/settings/option_pages.hpp"
#include "velto/settings/workers.hpp"

namespace velto {

namespace {

// Weak pointers: GTK clears them when the widgets are destroyed.
GtkWidget* window_ = nullptr;
// Set before the pages are built and null outside the window's life, which is what makes showPage
// return false then.
GtkWidget* stack_ = nullptr;
// Filled by buildStatusBar, which runs ahead of the page builders, so a builder that calls say
// already has a label to write to.
GtkWidget* status_ = nullptr;

// A scheme row's drop-down together with the root it edits. The widget is not owned: the list must
// be emptied when the window goes.
struct SchemeCombo {
  GtkWidget* combo;
  bool pinyin;
};
std::vector<SchemeCombo> schemeCombos;
// True while refreshModeSchemes refills the combos; onSchemeChanged then returns early, so a
// selection made by code is not written to the config.
bool refreshingSchemes = false;

// The first entry is what isUsageError looks up when there is no argument, so a plain start passes
// the same test as an option.
constexpr std::string_view kOptions[] = {"", "--dict", "--add-word", "--account", "--schemes", "--advanced"};

// The old registration must go first: otherwise the old widget's destruction would later null a
// slot that already holds the new one. GLib keeps the slot's address, so it must be a variable
// that outlives the widget.
void track(GtkWidget*& slot, GtkWidget* widget) {
  if (slot != nullptr) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
  slot = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&slot));
}

// Entries without a builder never became stack pages, so they count as not found.
const PageEntry* pageNamed(std::string_view name) {
  for (const PageEntry& entry : pageTable())
    if (entry.build != nullptr && name == entry.name) return &entry;
  return nullptr;
}

// Tells a page that it has come into view. The name is null while the stack has no visible child.
void onVisiblePage(GObject* stack, GParamSpec*, gpointer) {
  const char* name = gtk_stack_get_visible_child_name(GTK_STACK(stack));
  if (name == nullptr) return;
  if (const PageEntry* entry = pageNamed(name); entry != nullptr && entry->shown != nullptr) entry->shown();
}

const char* schemeKey(bool pinyin) { return pinyin ? "profile.pinyin_table" : "profile.table"; }

// The file becomes the row's id and the display name its text; the id is what onSchemeChanged
// stores and selectConfiguredScheme looks for.
void fillSchemes(GtkComboBoxText* combo, bool pinyin) {
  for (const Scheme& scheme : listSchemes(dataRoot(), pinyin ? "pinyin" : "shape"))
    gtk_combo_box_text_append(combo, scheme.file.c_str(), scheme.displayName.c_str());
}

// Shows the configured scheme, else the first one; writes nothing.
void selectConfiguredScheme(GtkComboBox* combo, bool pinyin) {
  // A key that cannot be read is treated like an unset one.
  const std::string configured = configGet(profileRoot(pinyin), schemeKey(pinyin)).value_or("");
  if (!configured.empty()) gtk_combo_box_set_active_id(combo, configured.c_str());
  // An id that matches no row leaves a new or emptied combo at -1, so the first row is shown
  // instead, provided there is one.
  if (gtk_combo_box_get_active(combo) < 0 &&
      gtk_tree_model_iter_n_children(gtk_combo_box_get_model(combo), nullptr) > 0)
    gtk_combo_box_set_active(combo, 0);
}

// The id is null when no row is active, as happens while the rows are being removed. The flag
// carries the bool packed into the pointer by buildSchemeRow.
void onSchemeChanged(GtkComboBox* combo, gpointer pinyinFlag) {
  const char* id = gtk_combo_box_get_active_id(combo);
  if (refreshingSchemes || id == nullptr) return;
  const bool pinyin = GPOINTER_TO_INT(pinyinFlag) != 0;
  if (configSet(profileRoot(pinyin), schemeKey(pinyin), id))
    say(std::string("方案已切换为 ") + id + "；回到输入框立即生效");
  else
    say("切换失败：" + Session::lastError());
}

void onRefresh(GtkButton*, gpointer) {
  refreshModeSchemes();
  for (const PageEntry& entry : pageTable())
    if (entry.build != nullptr && entry.reload != nullptr) entry.reload();
  // Said last, so that it replaces whatever the reloads put in the status bar.
  say("方案和词库列表已刷新；输入设置回到输入框后生效");
}

// The listed combos die with the window; without this a later refreshModeSchemes would touch freed
// widgets.
void onWindowDestroyed(GtkWidget*, gpointer) {
  schemeCombos.clear();
  refreshingSchemes = false;
}

// The text is parsed as Pango markup, so a literal ampersand or angle bracket in it must be
// escaped.
GtkWidget* markupLabel(const char* markup) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  return label;
}

// All sixteen pages fit the sidebar at the window's default size: its rows
// are made lower than the theme's.
void fitSidebar(GtkWidget* sidebar) {
  // Built on the first call and kept for the life of the process; a window created later reuses
  // it.
  static GtkCssProvider* provider = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "#velto-sidebar row { min-height: 0; padding-top: 3px; padding-bottom: 3px; }",
                                    -1, nullptr);
    return css;
  }();
  // This name is what the selector in the CSS matches. The provider applies to the whole screen,
  // so the name alone confines the rule to this sidebar.
  gtk_widget_set_name(sidebar, "velto-sidebar");
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(sidebar), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget* buildStatusBar() {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_start(bar, 12);
  gtk_widget_set_margin_end(bar, 12);
  gtk_widget_set_margin_top(bar, 6);
  gtk_widget_set_margin_bottom(bar, 6);
  GtkWidget* label = gtk_label_new("改动会立刻写入配置；回到任意输入框即刻生效");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_widget_set_hexpand(label, TRUE);
  // A long message is cut with an ellipsis instead of widening the window.
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  track(status_, label);
  GtkWidget* refresh = gtk_button_new_with_label("刷新方案和词库");
  g_signal_connect(refresh, "clicked", G_CALLBACK(onRefresh), nullptr);
  gtk_box_pack_start(GTK_BOX(bar), label, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(bar), refresh, FALSE, FALSE, 0);
  return bar;
}

}  // namespace

// The program name counts, so one option gives argc 2; "--dict --account" gives 3 and is refused
// before the lookup. Options must match in full.
bool isUsageError(int argc, const char* const* argv) {
  if (argc > 2) return true;
  const std::string_view option = argc > 1 ? argv[1] : "";
  return std::find(std::begin(kOptions), std::end(kOptions), option) == std::end(kOptions);
}

int runSettings(int argc, char** argv) {
  // A usage error needs no window, display or running instance.
  if (isUsageError(argc, argv)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // A child or pipe that goes away must give an error text, not end us.
  std::signal(SIGPIPE, SIG_IGN);
  GtkApplication* application = createApplication();
  // Runs until the application has no window left. If another instance already owns the
  // application id, the arguments are forwarded to it and this call returns the status its handler
  // gave.
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  // The window is closed: work that cannot stop soon (an import inside the
  // core) ends with the process rather than keep it running unseen. The
  // core replaces its files atomically, so an ended import leaves the old
  // ones whole.
  if (!shutdownWorkers(kClosingGrace)) std::_Exit(status);
  // Reached only when the workers ended within the grace period.
  g_object_unref(application);
  return status;
}

// The flag sends the arguments of each launch to the primary instance's "command-line" handler, so
// a second start with --account turns the page of the window that is already open.
GtkApplication* createApplication() {
  GtkApplication* application = gtk_application_new(kApplicationId, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application, "command-line", G_CALLBACK(settingsCommandLine), nullptr);
  return application;
}

// Runs in the primary instance; the result becomes the exit status of the process that was
// launched.
int settingsCommandLine(GApplication* application, GApplicationCommandLine* commandLine) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(commandLine, &argc);
  // Copied, because argv is freed before the option is used.
  const std::string option = argc > 1 ? argv[1] : "";
  const bool usageError = isUsageError(argc, argv);
  g_strfreev(argv);
  // Refused before the window is created or raised. The usage text goes to the launching process's
  // stderr, not to the primary's.
  if (usageError) {
    g_application_command_line_printerr(commandLine, "%s", kUsage);
    return 2;
  }

  // A later launch reuses the open window. The data root is prepared first because the page
  // builders read schemes and values below it.
  if (settingsWindow() == nullptr) {
    ensureUserDataRoot();
    createSettingsWindow(GTK_APPLICATION(application));
  }
  // With no option an open window stays on its current page.
  if (option == "--account") showPage("account");
  else if (option == "--schemes") showPage("schemes");
  else if (option == "--advanced") showPage("advanced");
  else if (option == "--dict" || option == "--add-word") showPage("dict");
  if (option == "--add-word") addWordFromClipboard();  // fills the word entry; saves nothing

  gtk_window_present(settingsWindow());
  return 0;
}

// Returns false when there is no window or the stack has no page of that name.
bool showPage(const char* name) {
  GtkStack* stack = settingsStack();
  if (stack == nullptr || gtk_stack_get_child_by_name(stack, name) == nullptr) return false;
  const char* visible = gtk_stack_get_visible_child_name(stack);
  if (visible != nullptr && std::strcmp(visible, name) == 0) {
    // No page change reports it, so the page hears of the request here.
    if (const PageEntry* entry = pageNamed(name); entry != nullptr && entry->shown != nullptr) entry->shown();
    return true;
  }
  // The change triggers onVisiblePage, which calls the page's shown hook; calling it here as well
  // would run it twice.
  gtk_stack_set_visible_child_name(stack, name);
  return true;
}

// Does nothing while a window lives. Once that window is destroyed, window_ is null again and a
// new one can be built.
void createSettingsWindow(GtkApplication* application) {
  if (window_ != nullptr) return;
  GtkWidget* window = gtk_application_window_new(application);
  track(window_, window);
  gtk_window_set_title(GTK_WINDOW(window), "Mivora输入法 设置");
  gtk_window_set_default_size(GTK_WINDOW(window), 780, 560);
  g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroyed), nullptr);

  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* body = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* sidebar = gtk_stack_sidebar_new();
  fitSidebar(sidebar);
  GtkWidget* stack = gtk_stack_new();
  track(stack_, stack);
  gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_NONE);
  gtk_stack_sidebar_set_stack(GTK_STACK_SIDEBAR(sidebar), GTK_STACK(stack));
  gtk_widget_set_hexpand(stack, TRUE);
  gtk_box_pack_start(GTK_BOX(body), sidebar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(body), stack, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(outer), body, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(outer), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(outer), buildStatusBar(), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), outer);

  // Connected before the pages are added, so the first page to become visible is reported too.
  g_signal_connect(stack, "notify::visible-child-name", G_CALLBACK(onVisiblePage), nullptr);
  for (const PageEntry& entry : pageTable())
    if (entry.build != nullptr) gtk_stack_add_titled(GTK_STACK(stack), entry.build(), entry.name, entry.title);

  // Widgets marked no-show-all, such as a hidden auxiliary trigger row, stay hidden through this
  // call.
  gtk_widget_show_all(window);
}

// Shown as plain text, not markup; without a window the message is dropped.
void say(const std::string& text) {
  if (status_ != nullptr) gtk_label_set_text(GTK_LABEL(status_), text.c_str());
}

void sayForPage(const std::string& text) { say(text); }

// With a data root of "/data" this gives "/data/pinyin" or "/data/shape".
std::string profileRoot(bool pinyin) { return dataRoot() + (pinyin ? "/pinyin" : "/shape"); }

// GTK requires the text to be valid UTF-8. The previous contents are replaced.
void setTextViewContents(GtkTextView* view, const std::string& text) {
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(view), text.data(), static_cast<gint>(text.size()));
}

// GTK returns a newly allocated string, which is copied and then freed. FALSE leaves out text
// hidden by tags.
std::string textViewContents(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

void buildSchemeRow(GtkGrid* grid, int row, bool pinyin) {
  GtkWidget* label = gtk_label_new(pinyin ? "拼音方案" : "形码方案");
  gtk_widget_set_halign(label, GTK_ALIGN_END);
  GtkWidget* combo = gtk_combo_box_text_new();
  fillSchemes(GTK_COMBO_BOX_TEXT(combo), pinyin);
  selectConfiguredScheme(GTK_COMBO_BOX(combo), pinyin);
  gtk_widget_set_halign(combo, GTK_ALIGN_START);
  // Connected after the initial selection, so building the row writes nothing.
  g_signal_connect(combo, "changed", G_CALLBACK(onSchemeChanged), GINT_TO_POINTER(pinyin ? 1 : 0));
  gtk_grid_attach(grid, label, 0, row, 1, 1);
  gtk_grid_attach(grid, combo, 1, row, 1, 1);
  schemeCombos.push_back({combo, pinyin});
}

// Rereads the scheme lists and selects what the config holds, not what the combos showed before.
// Clearing and selecting both emit "changed", hence the flag around the loop.
void refreshModeSchemes() {
  refreshingSchemes = true;
  for (const SchemeCombo& entry : schemeCombos) {
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(entry.combo));
    fillSchemes(GTK_COMBO_BOX_TEXT(entry.combo), entry.pinyin);
    selectConfiguredScheme(GTK_COMBO_BOX(entry.combo), entry.pinyin);
  }
  refreshingSchemes = false;
}

GtkWindow* settingsWindow() { return window_ ? GTK_WINDOW(window_) : nullptr; }
GtkStack* settingsStack() { return stack_ ? GTK_STACK(stack_) : nullptr; }
GtkLabel* statusLabel() { return status_ ? GTK_LABEL(status_) : nullptr; }

// buildModeGrid sets next to its first free row: if that is 8, the pinyin scheme goes to row 8 and
// the shape scheme to row 9.
GtkWidget* buildModePage() {
  int next = 0;
  GtkWidget* grid = buildModeGrid(next);
  buildSchemeRow(GTK_GRID(grid), next, true);
  buildSchemeRow(GTK_GRID(grid), next + 1, false);
  GtkWidget* page = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(page), grid);
  return page;
}

GtkWidget* buildAboutPage() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_margin_top(box, 24);
  gtk_widget_set_margin_start(box, 24);
  for (const char* markup : {"<big><b>Mivora输入法</b></big>", "形码与拼音一体的中文输入法", "",
                             "<small>与 Windows、安卓端共用同一个输入内核。</small>",
                             "<small>这个设置程序改的是 velto.toml —— fcitx5 与 IBus 读的是同一份。</small>"})
    gtk_box_pack_start(GTK_BOX(box), markupLabel(markup), FALSE, FALSE, 0);
  return box;
}

}  // namespace velto
