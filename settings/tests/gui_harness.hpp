#pragma once
// The settings program's GUI test harness. Each test gets its own data root
// (linked from the build's default data by the program's own first-run
// preparation), home and configuration directories. The test process
// registers the program's application id and is the running instance; the
// built velto-settings is started as a second start, whose command line
// reaches this process over the session bus exactly as a user's would. Tests
// then drive real widgets (click, choose, toggle, type) and wait for results
// with a deadline. Run under `xvfb-run -a dbus-run-session`.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One step of a scripted dialog: true when done (the next step runs on a
// later tick), false to be tried again.
using Step = std::function<bool(GtkWindow*)>;

struct StartResult {
  bool exited = false;  // false: killed at the deadline
  int status = -1;      // the exit status when it exited
  std::string errors;   // its standard error output
};

void writeText(const fs::path& path, std::string_view text);
std::string readText(const fs::path& path);
// The file's inode, 0 when it does not exist: the core replaces a file it
// writes, so an unchanged inode means no write.
unsigned long inodeOf(const fs::path& path);

// Depth-first search over a widget tree, internal children included.
GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
std::vector<GtkWidget*> findWidgets(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
GtkWidget* findButton(GtkWidget* root, std::string_view label);
GtkWidget* findLabel(GtkWidget* root, std::string_view text);
// A visible toplevel window with this exact title.
GtkWindow* findToplevel(std::string_view title);
GtkWindow* findToplevel(const std::function<bool(GtkWindow*)>& match);

// The first text view inside `dialog`.
GtkTextView* textViewOf(GtkWindow* dialog);
// The primary text of a message dialog.
std::string messageText(GtkWindow* dialog);
// Steps: answer the dialog with `response`; replace what its text view
// holds with `text`.
Step respond(int response);
Step setText(std::string text);

// The first candidate a session of `table` in the profile `root`, opened
// with `flags`, offers once `keys` are typed; empty when it offers none.
std::string firstCandidate(const std::string& root, const std::string& table, std::uint32_t flags,
                           std::string_view keys);

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts velto-settings with `args` and serves the main loop until it ends.
  StartResult start(const std::vector<std::string>& args, std::chrono::milliseconds deadline = 60s);
  // Serves the main loop until `done` holds; false at the deadline.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s);
  // Serves what is pending now, then until the workers have delivered.
  void settle();

  // Answers the next window titled `title` (a dialog's own loop included)
  // from a timeout: `answer` is called on every tick until it returns true.
  // A window with a visible window over it (a chooser it opened) waits.
  void answerWindow(std::string title, std::function<bool(GtkWindow*)> answer);
  void answerWindow(std::function<bool(GtkWindow*)> match, std::function<bool(GtkWindow*)> answer);
  // Runs the steps one per tick on the window titled `title`.
  void scriptWindow(std::string title, std::vector<Step> steps);
  // A file chooser: chooses `file`, then accepts once the chooser reports it.
  void answerFileChooser(std::string title, fs::path file);
  // Answers a dialog with a fixed response.
  void answerDialog(std::string title, int response);
  // True once every answer scheduled so far has been given.
  bool answered() const { return pendingAnswers_ == 0; }

  std::string status() const;
  // Every text the status bar has shown since the window was built.
  const std::vector<std::string>& said() const { return said_; }
  GtkWidget* window() const;
  GtkWidget* page(const char* name) const;
  std::string visiblePage() const;
  // The control in column 1 of the grid row labelled `label` on the page.
  GtkWidget* rowControl(const char* pageName, std::string_view label, int occurrence = 0) const;
  GtkWidget* rowLabel(const char* pageName, std::string_view label, int occurrence = 0) const;

  // Sends a focus-out to an entry, as leaving it does.
  static void leaveEntry(GtkWidget* entry);

  // Makes the core refuse every write of a profile root, also for root: a
  // directory stands where its lock file goes. Returns the core's text for it.
  std::string refuseWrites(bool pinyin);

  std::string pinyinRoot() const { return (dataRoot_ / "pinyin").string(); }
  std::string shapeRoot() const { return (dataRoot_ / "shape").string(); }

  fs::path scratch_;
  fs::path dataRoot_;
  fs::path systemRoot_;
  fs::path home_;
  fs::path configHome_;
  GtkApplication* application_ = nullptr;

 private:
  static void onStatus(GObject* label, GParamSpec*, gpointer test);
  void listenToStatus();
  int pendingAnswers_ = 0;
  std::vector<std::string> said_;
  bool listening_ = false;
};

}  // namespace gui
