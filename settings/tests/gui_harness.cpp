// The GUI test harness: scratch profiles, the running instance, second
// starts over the session bus, widget lookups and dialog answers.
#include "gui_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "velto/base/testing/scratch.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/workers.hpp"

namespace gui {

namespace {

// Names the directory after the running test, for example "FrameTest.UsageErrorsNeedNoDisplay", so
// tests do not share files. It needs a current test and so cannot be called outside one.
fs::path freshScratch() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return vl_base::testing::scratch_dir("settings", std::string(info->test_suite_name()) + "." + info->name());
}

// The build's default data laid out as an installed system root: the
// pinyin profile's index (and its sidecar), an empty shape profile.
void layOutSystemRoot(const fs::path& root) {
  const fs::path vlx = VELTO_DEFAULT_PINYIN_VLX;
  fs::create_directories(root / "pinyin" / "tables");
  fs::create_directories(root / "shape" / "tables");
  fs::create_symlink(vlx, root / "pinyin" / "tables" / vlx.filename());
  fs::path sidecar = vlx;
  // Swaps the extension on a copy of the path: "a.vlx" gives "a.aux-v1". The sidecar is optional
  // and is linked only when the build has one.
  sidecar.replace_extension(".aux-v1");
  if (fs::exists(sidecar)) fs::create_symlink(sidecar, root / "pinyin" / "tables" / sidecar.filename());
}

// What the child watch reports back to start(). A status of -1 together with exited set means that
// the process ended by a signal rather than by returning a code.
struct Child {
  bool exited = false;
  int status = -1;
};

// Called from the main loop, so whoever waits for the exit has to keep the loop running. The Child
// behind `data` must still exist at that moment.
void onChildExit(GPid pid, gint waitStatus, gpointer data) {
  auto* child = static_cast<Child*>(data);
  child->exited = true;
  child->status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  g_spawn_close_pid(pid);
}

// Takes over the descriptor: reads up to end of file or an error, then closes it, so the caller
// must not use it again.
std::string drain(int fd) {
  std::string out;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Depth-first walk that tests a widget before its children, so results come parent first. With
// firstOnly unset, the inside of a match is searched as well.
void collect(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match, std::vector<GtkWidget*>& out,
             bool firstOnly) {
  // gtk_container_forall cannot be stopped halfway. Once a match is stored, the remaining
  // callbacks return here at once.
  if (firstOnly && !out.empty()) return;
  if (match(widget)) {
    out.push_back(widget);
    if (firstOnly) return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  // The GTK callback is a plain function with one data pointer, so the arguments travel in this
  // struct. It can live on the stack because the walk ends before the call returns.
  struct Walk {
    const std::function<bool(GtkWidget*)>* match;
    std::vector<GtkWidget*>* out;
    bool firstOnly;
  } walk{&match, &out, firstOnly};
  // forall also visits internal children, which foreach leaves out; parts that a composite widget
  // builds for itself are found this way.
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* w = static_cast<Walk*>(data);
        collect(child, *w->match, *w->out, w->firstOnly);
      },
      &walk);
}

// The grid row of the `occurrence`-th label with this text in column 0.
GtkWidget* gridRow(GtkWidget* pageWidget, std::string_view label, int occurrence, int column) {
  if (pageWidget == nullptr) return nullptr;
  // Only the first grid of the page is searched. A label in a later grid is not found.
  GtkWidget* grid = findWidget(pageWidget, [](GtkWidget* w) { return GTK_IS_GRID(w); });
  if (grid == nullptr) return nullptr;
  // Children in attachment order: the container lists them newest first.
  GList* children = gtk_container_get_children(GTK_CONTAINER(grid));
  std::vector<GtkWidget*> labels;
  for (GList* it = g_list_last(children); it != nullptr; it = it->prev) {
    GtkWidget* child = GTK_WIDGET(it->data);
    int left = -1;
    gtk_container_child_get(GTK_CONTAINER(grid), child, "left-attach", &left, nullptr);
    // Only labels in column 0 count, so equal text elsewhere in the row does not shift the
    // numbering. Occurrence starts at 0: with two equal labels, 1 picks the one attached second.
    if (left == 0 && GTK_IS_LABEL(child) && label == gtk_label_get_text(GTK_LABEL(child))) labels.push_back(child);
  }
  g_list_free(children);
  if (occurrence >= static_cast<int>(labels.size())) return nullptr;
  GtkWidget* found = labels[static_cast<std::size_t>(occurrence)];
  if (column == 0) return found;
  // The label's top row leads to its neighbour: a label at row 3 with column 1 gives the cell (1,
  // 3), or null if that cell is empty.
  int top = -1;
  gtk_container_child_get(GTK_CONTAINER(grid), found, "top-attach", &top, nullptr);
  return gtk_grid_get_child_at(GTK_GRID(grid), column, top);
}

}  // namespace

void writeText(const fs::path& path, std::string_view text) { vl_base::testing::write_text(path, text); }

std::string readText(const fs::path& path) { return vl_base::testing::read_text(path); }

// Returns 0 when the path cannot be read, so two missing files compare as equal; a test that
// relies on the inode should know the file exists.
unsigned long inodeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<unsigned long>(info.st_ino) : 0UL;
}

// A null root gives null, so lookups can be chained and the test checks only the last result.
GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  std::vector<GtkWidget*> out;
  if (root != nullptr) collect(root, match, out, true);
  return out.empty() ? nullptr : out.front();
}

std::vector<GtkWidget*> findWidgets(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  std::vector<GtkWidget*> out;
  if (root != nullptr) collect(root, match, out, false);
  return out;
}

GtkWidget* findButton(GtkWidget* root, std::string_view label) {
  return findWidget(root, [label](GtkWidget* w) {
    if (!GTK_IS_BUTTON(w)) return false;
    // A button that was given no label text reports null and never matches. Otherwise the whole
    // text has to be equal, not just a part.
    const char* text = gtk_button_get_label(GTK_BUTTON(w));
    return text != nullptr && label == text;
  });
}

GtkWidget* findLabel(GtkWidget* root, std::string_view text) {
  return findWidget(root, [text](GtkWidget* w) { return GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w)); });
}

GtkWindow* findToplevel(const std::function<bool(GtkWindow*)>& match) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr && found == nullptr; it = it->next) {
    GtkWindow* candidate = GTK_WINDOW(it->data);
    // Hidden toplevels are passed over, so a window that exists but is not shown yet is not
    // answered too early.
    if (gtk_widget_get_visible(GTK_WIDGET(candidate)) && match(candidate)) found = candidate;
  }
  g_list_free(toplevels);
  return found;
}

GtkWindow* findToplevel(std::string_view title) {
  return findToplevel([title](GtkWindow* w) {
    const char* text = gtk_window_get_title(w);
    return text != nullptr && title == text;
  });
}

GtkTextView* textViewOf(GtkWindow* dialog) {
  return GTK_TEXT_VIEW(findWidget(GTK_WIDGET(dialog), [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); }));
}

// Expects a window with a "text" property, as GtkMessageDialog has. The property is read as a
// copy, which is freed here.
std::string messageText(GtkWindow* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// Builds a step that is done after one run: it sends the response and reports true, so a script
// moves on without repeating it.
Step respond(int response) {
  return [response](GtkWindow* dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    return true;
  };
}

Step setText(std::string text) {
  // The text moves into the step, because the step runs later from the main loop when the caller's
  // string may be gone.
  return [text = std::move(text)](GtkWindow* dialog) {
    velto::setTextViewContents(textViewOf(dialog), text);
    return true;
  };
}

// Types the keys into a session of its own, apart from the settings window, and so shows what the
// saved files lead to. The snapshot is read only after the last key; without candidates the result
// is empty.
std::string firstCandidate(const std::string& root, const std::string& table, std::uint32_t flags,
                           std::string_view keys) {
  velto::Session session;
  EXPECT_TRUE(session.open(root, table, flags, "")) << velto::Session::lastError();
  velto::Snapshot snapshot;
  // Each byte is sent as one key, which suits ASCII input; a multi-byte character would arrive as
  // several keys.
  for (const char key : keys) {
    EXPECT_TRUE(session.transact(
        [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
          return velto_mobile_key_down(session.handle, VELTO_MOBILE_KEY_CHAR, static_cast<std::uint32_t>(key), 0, data,
                                       capacity, length);
        },
        snapshot));
  }
  return snapshot.candidates.empty() ? "" : snapshot.candidates.front();
}

namespace {

// True while another visible window stands over `window` (transient for it).
bool covered(GtkWindow* window) {
  return findToplevel([window](GtkWindow* other) { return gtk_window_get_transient_for(other) == window; }) !=
         nullptr;
}

}  // namespace

// The environment has to be set before the application is created, so that everything after it
// works in the scratch directories. Programs launched by start() inherit the same values. The data
// root is left uncreated, which lets tests see who prepares it.
void GuiTest::SetUp() {
  scratch_ = freshScratch();
  dataRoot_ = scratch_ / "data";
  systemRoot_ = scratch_ / "system";
  home_ = scratch_ / "home";
  configHome_ = scratch_ / "config";
  fs::create_directories(home_);
  fs::create_directories(configHome_);
  layOutSystemRoot(systemRoot_);
  ::setenv("VELTO_DATA_ROOT", dataRoot_.c_str(), 1);
  ::setenv("VELTO_SYSTEM_DATA_ROOT", systemRoot_.c_str(), 1);
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);

  application_ = velto::createApplication();
  GError* error = nullptr;
  // Registering makes this process the running instance that later starts reach over the session
  // bus.
  ASSERT_TRUE(g_application_register(G_APPLICATION(application_), nullptr, &error))
      << (error ? error->message : "no session bus");
  // If another process owned the name, the starts would go there and the tests would look for
  // windows that never open here.
  ASSERT_FALSE(g_application_get_is_remote(G_APPLICATION(application_))) << "another instance is running";
  // The status bar exists once the window's content is added, before the
  // window is shown and its first page reports anything.
  g_signal_connect(application_, "window-added", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer test) {
                     g_signal_connect(window, "add", G_CALLBACK(+[](GtkContainer*, GtkWidget*, gpointer t) {
                                        static_cast<GuiTest*>(t)->listenToStatus();
                                      }),
                                      test);
                   }),
                   this);
}

void GuiTest::listenToStatus() {
  // "add" can fire several times, and the label may not exist yet at the first. A second
  // connection would record each message twice.
  if (listening_ || velto::statusLabel() == nullptr) return;
  listening_ = true;
  // The notify signal reports later changes only, so the text already on the label is recorded by
  // hand.
  said_.push_back(status());
  g_signal_connect(velto::statusLabel(), "notify::label", G_CALLBACK(onStatus), this);
}

// GoogleTest also calls this after a failed assertion in SetUp, so the window may not exist.
// Pending events are handled before the workers stop and the application is released, while both
// can still be used.
void GuiTest::TearDown() {
  if (GtkWindow* w = velto::settingsWindow()) gtk_widget_destroy(GTK_WIDGET(w));
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  velto::shutdownWorkers();
  if (application_ != nullptr) g_object_unref(application_);
  application_ = nullptr;
}

// Runs the real program while this process keeps its main loop going. The loop is what lets the
// running instance serve the forwarded command line; a blocking spawn would leave both sides
// waiting.
StartResult GuiTest::start(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
  std::vector<gchar*> argv{const_cast<gchar*>(VELTO_SETTINGS_PROGRAM)};
  // These pointers borrow from `args`, which outlives the call. The closing null ends the list,
  // while an empty string stays a real argument.
  for (const std::string& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(nullptr);
  GPid pid = 0;
  int errorPipe = -1;
  GError* error = nullptr;
  StartResult result;
  // DO_NOT_REAP_CHILD leaves the exit status for the child watch to collect. Only the error output
  // is piped.
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                nullptr, nullptr, &errorPipe, &error)) {
    ADD_FAILURE() << "cannot start velto-settings: " << error->message;
    g_error_free(error);
    return result;
  }
  Child child;
  g_child_watch_add(pid, onChildExit, &child);
  // The watch writes into the local `child`, so the exit is awaited here. Past the deadline the
  // process is killed and awaited once more, which gives exited with status -1 and a test failure.
  if (!waitUntil([&] { return child.exited; }, deadline)) {
    ::kill(pid, SIGKILL);
    waitUntil([&] { return child.exited; }, 5s);
    ADD_FAILURE() << "velto-settings did not end in time";
  }
  result.exited = child.exited;
  result.status = child.status;
  // Read after the exit, when the text waits in the pipe and its end can be reached; drain also
  // closes the pipe.
  result.errors = drain(errorPipe);
  return result;
}

bool GuiTest::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // A ticker so that the loop wakes up to check even when nothing happens.
  const guint ticker = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Checked before the loop runs, so a condition that already holds returns without handling any
  // event.
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < until) {
    // Blocks until some source is ready, at most about one tick of 10 ms when idle. The deadline
    // is looked at only between iterations, so a long callback can overrun it.
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(ticker);
  return ok;
}

// The first pass lets queued events start their work before the workers are counted; the last one
// handles what finishing workers left in the loop.
void GuiTest::settle() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(waitUntil([] { return velto::workersPending() == 0; })) << "workers did not finish";
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void GuiTest::answerWindow(std::string title, std::function<bool(GtkWindow*)> answer) {
  answerWindow(
      [title = std::move(title)](GtkWindow* w) {
        const char* text = gtk_window_get_title(w);
        return text != nullptr && title == text;
      },
      std::move(answer));
}

// Register the answer before the action that opens the window. The timeout looks every 30 ms and
// also fires inside a nested loop such as gtk_dialog_run, where the test's own code is stuck.
void GuiTest::answerWindow(std::function<bool(GtkWindow*)> match, std::function<bool(GtkWindow*)> answer) {
  struct Answer {
    GuiTest* test;
    std::function<bool(GtkWindow*)> match;
    std::function<bool(GtkWindow*)> answer;
  };
  // Goes up here and down once the answer has succeeded, so a count above zero means that an
  // expected window is still unanswered.
  ++pendingAnswers_;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 30,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        GtkWindow* found = findToplevel(a->match);
        // Tries again on the next tick if the window is not there, if another dialog stands over
        // it, or if the answer reports that it is not finished.
        if (found == nullptr || covered(found) || !a->answer(found)) return G_SOURCE_CONTINUE;
        --a->test->pendingAnswers_;
        return G_SOURCE_REMOVE;
      },
      new Answer{this, std::move(match), std::move(answer)}, [](gpointer data) { delete static_cast<Answer*>(data); });
}

void GuiTest::scriptWindow(std::string title, std::vector<Step> steps) {
  // Shared, because std::function may copy the lambda and all copies must advance the same
  // position.
  auto next = std::make_shared<std::size_t>(0);
  answerWindow(std::move(title), [steps = std::move(steps), next](GtkWindow* window) {
    // Runs at most one step per tick and repeats a step that returns false. With two steps, the
    // first tick moves the position from 0 to 1 and the second to 2, which ends the script. A step
    // that opens a dialog holds back the next until that dialog is gone.
    if (*next < steps.size() && steps[*next](window)) ++*next;
    return *next == steps.size();
  });
}

// Works in two stages, because the chooser loads its folder in the background: first the file is
// set, then later ticks wait until the chooser reports that same path, and only then is it
// accepted.
void GuiTest::answerFileChooser(std::string title, fs::path file) {
  auto chosen = std::make_shared<bool>(false);
  answerWindow(std::move(title), [file = std::move(file), chosen](GtkWindow* window) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
    if (!*chosen) {
      gtk_file_chooser_set_filename(chooser, file.c_str());
      // A file to be saved need not exist yet, so folder and name are also given separately.
      if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_current_folder(chooser, file.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, file.filename().c_str());
      }
      *chosen = true;
      return false;
    }
    gchar* reported = gtk_file_chooser_get_filename(chooser);
    const bool ready = reported != nullptr && file == reported;
    g_free(reported);
    if (ready) gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT);
    return ready;
  });
}

void GuiTest::answerDialog(std::string title, int response) { answerWindow(std::move(title), respond(response)); }

void GuiTest::onStatus(GObject* label, GParamSpec*, gpointer test) {
  // Appends each change, so messages that were soon replaced on the label can still be checked.
  static_cast<GuiTest*>(test)->said_.emplace_back(gtk_label_get_text(GTK_LABEL(label)));
}

std::string GuiTest::status() const {
  GtkLabel* label = velto::statusLabel();
  return label != nullptr ? gtk_label_get_text(label) : "";
}

// Null until a start has built the window, which is how tests check that nothing was opened.
GtkWidget* GuiTest::window() const { return GTK_WIDGET(velto::settingsWindow()); }

GtkWidget* GuiTest::page(const char* name) const {
  GtkStack* stack = velto::settingsStack();
  return stack != nullptr ? gtk_stack_get_child_by_name(stack, name) : nullptr;
}

std::string GuiTest::visiblePage() const {
  GtkStack* stack = velto::settingsStack();
  const char* name = stack != nullptr ? gtk_stack_get_visible_child_name(stack) : nullptr;
  return name != nullptr ? name : "";
}

GtkWidget* GuiTest::rowControl(const char* pageName, std::string_view label, int occurrence) const {
  // Column 1 holds the control beside its label. A missing page, label or cell gives null.
  return gridRow(page(pageName), label, occurrence, 1);
}

GtkWidget* GuiTest::rowLabel(const char* pageName, std::string_view label, int occurrence) const {
  return gridRow(page(pageName), label, occurrence, 0);
}

std::string GuiTest::refuseWrites(bool pinyin) {
  const fs::path root = pinyin ? pinyinRoot() : shapeRoot();
  const fs::path lock = root / "velto.toml.lock";
  // A lock file left by an earlier write would stand in the way of the directory that takes its
  // place.
  fs::remove(lock);
  // A directory at the lock's path cannot be opened for writing as a file, so writes to this root
  // fail. It stays, so the refusal lasts for the rest of the test.
  fs::create_directories(lock);
  // The core's text for a refused write of this root, as the pages show it.
  EXPECT_FALSE(velto::configSet(root, "input.english_on_open", "false"));
  // Fetched right after the failed write, before another call can put a different error in its
  // place.
  const std::string text = velto::Session::lastError();
  EXPECT_FALSE(text.empty());
  return text;
}

// Sends a made-up focus-out event, so the entry's handlers run as if the user had left it, without
// depending on which window really has the focus.
void GuiTest::leaveEntry(GtkWidget* entry) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.in = FALSE;
  event->focus_change.window = gtk_widget_get_window(entry);
  // gdk_event_free drops a reference to the event's window. Without this extra one the entry's own
  // window would lose a reference it still needs.
  if (event->focus_change.window != nullptr) g_object_ref(event->focus_change.window);
  gtk_widget_send_focus_change(entry, event);
  gdk_event_free(event);
}

}  // namespace gui
