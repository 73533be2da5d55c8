#pragma once
// The settings program's frame: the single-instance command line, the one
// window with its sidebar, page stack and status bar, the mode page's scheme
// rows, and the small helpers every page shares. Everything here runs on the
// GTK main thread.
#include <gtk/gtk.h>

#include <chrono>
#include <span>
#include <string>

namespace velto {

// Reverse-domain name under the maker's domain; one instance per login.
inline constexpr const char* kApplicationId = "app.mivora.velto.Settings";
// How long a closed window waits for running work to stop.
inline constexpr std::chrono::milliseconds kClosingGrace{1000};
inline constexpr const char* kUsage = "用法：velto-settings [--dict|--add-word|--account|--schemes|--advanced]\n";

// One page of the window's stack, in sidebar order. A page joins the window
// by giving its entry in the page table (page_table.cpp) a `build`: it is
// called once, when the window is built, and returns the page's widget.
// `shown` runs whenever the stack shows the page, and also when a command
// line asks for the page already on show; `reload` runs from the status
// bar's refresh button. Entries without `build` are left out of the window.
struct PageEntry {
  const char* name;
  const char* title;  // as the sidebar shows it
  GtkWidget* (*build)();
  void (*shown)();
  void (*reload)();
};
std::span<const PageEntry> pageTable();

// More than one option, or one that is not known.
bool isUsageError(int argc, const char* const* argv);

// main's body: a usage error is printed and ends with 2 before anything
// else (no display needed); otherwise ignores SIGPIPE, runs the application
// with the process arguments, then stops and joins the workers, or ends the
// process at once when one has not stopped within kClosingGrace. Returns
// the exit status.
int runSettings(int argc, char** argv);

// The application with its command-line handler, not yet registered.
GtkApplication* createApplication();

// Handles one command line, of the first start or a later one: 0, or 2 for
// a usage error (printed on that command line's error output).
int settingsCommandLine(GApplication* application, GApplicationCommandLine* commandLine);

// Builds the window, its pages and the status bar (once: while a window
// exists this does nothing).
void createSettingsWindow(GtkApplication* application);

// Shows a page by name; false when the window has no such page.
bool showPage(const char* name);

// The status bar; does nothing before the window exists.
void say(const std::string& text);
// The same, as the status callback the page objects are given.
void sayForPage(const std::string& text);

// data root + "/pinyin" or data root + "/shape".
std::string profileRoot(bool pinyin);

void setTextViewContents(GtkTextView* view, const std::string& text);
// The buffer's whole text without hidden characters.
std::string textViewContents(GtkTextView* view);

// The mode page's scheme rows.
void buildSchemeRow(GtkGrid* grid, int row, bool pinyin);
void refreshModeSchemes();

// Null while there is no window (weak pointers).
GtkWindow* settingsWindow();
GtkStack* settingsStack();
GtkLabel* statusLabel();

// Pages of the frame itself.
GtkWidget* buildModePage();
GtkWidget* buildAboutPage();

}  // namespace velto
