// Types into real GTK 3, GTK 4 and Qt 5 applications through Debian's fcitx5
// and its toolkit modules, as a user does: X key and button events for the
// keys and clicks (presses and releases, a fast typist's pace, the next key
// right after a switch or a click, never waiting for the panel; a click
// into another field once the keys before it show in the field, as a user
// clicks after seeing them), the status-area menu
// through the desktop panel's route and the configuration tool's call for
// switches. What counts is what the application shows: each field's text
// (and composition) as the toolkit reports it, and each Return that
// activated a field (gtk_entries.c, qt_entries.cpp). Toolkits drop a key
// handed back later (GTK 4), apply it after text committed later (GTK 3,
// Qt), or put a commit into whatever has the focus when it comes (Qt), so
// these cases pin that nothing the add-on took is lost, reordered or lands
// in another field:
// - a switch to the shape profile, Wubi keys typed while its session opens,
//   then Ctrl+Space to keyboard-us, a click into the other field or into
//   the other window, Return, or BackSpace;
// - BackSpaces typed right after a switch, into text already there;
// - a word begun in pinyin, a switch to a shape profile whose table cannot
//   be read, the word finished;
// - a long pinyin composition carried into the shape profile;
// - a composition at a turn to keyboard-us (Ctrl+Space, or Fcitx5's
//   SetCurrentIM), also one paged and partly chosen.
// "The open still runs" is made certain with the open gate (open_gate.cpp),
// never by racing the machine; it is let go a fixed time after a case's
// keys (where the keys must wait, once the field shows them waiting),
// never by watching the panel.
// Run under Xvfb on a private session bus, with the installed add-on's
// variables set; each case starts its own fcitx5 and window with a fresh
// home below SCRATCH.
// Usage: velto_fcitx5_gtk_smoke SCRATCH GATE-LIBRARY APPLICATION...
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kService = "org.fcitx.Fcitx5";
constexpr const char* kController = "org.fcitx.Fcitx.Controller1";
// A fast typist's time from one key to the next.
constexpr auto kPace = 20ms;
// How long a window may take to show what it was sent: an open let go
// takes up to a second on a busy machine.
constexpr auto kSettle = 5s;
// How long what a window shows must stay the same to count as final.
constexpr auto kQuiet = 300ms;
// How long after a case's last key its held open is let go: well inside
// the two seconds the add-on holds keys for an opening session, so that
// every key of the case reaches fcitx5 while the open runs.
constexpr auto kOpenAfterKeys = 300ms;

// One running program, ended when this goes.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}
  Child& operator=(Child&& other) noexcept {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    return *this;
  }
  ~Child() { stop(); }
  // How it ended, once it has by itself ("crashed (signal 11)"); empty
  // while it runs. A window that died keeps its last state file, which
  // would otherwise read as keys lost.
  std::string ended() {
    int status = 0;
    if (pid_ > 0 && !status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    if (!status_) return {};
    if (WIFSIGNALED(*status_)) return "crashed (signal " + std::to_string(WTERMSIG(*status_)) + ")";
    return "exited (" + std::to_string(WEXITSTATUS(*status_)) + ")";
  }
  // Waits up to `grace` for it to end by itself, then kills it.
  void stop(std::chrono::milliseconds grace = 0ms) {
    if (pid_ <= 0) return;
    if (status_) {
      pid_ = -1;
      return;
    }
    const auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline && ::waitpid(pid_, nullptr, WNOHANG) == 0) std::this_thread::sleep_for(10ms);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;  // waitpid's, once reaped by ended()
};

// What the application shows, as gtk_entries.c and qt_entries.cpp write it:
// fields 1 and 2 (A, B) in its first window, 3 (C) in a second one.
struct Shown {
  unsigned long id = 0;
  struct Box {
    unsigned long window = 0;
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::map<int, Box> boxes;
  std::map<int, std::string> texts;
  std::map<int, std::string> preedits;
  int focus = 0;
  // Each Return that activated a field: the field and its text then.
  std::vector<std::pair<int, std::string>> activations;

  static std::optional<Shown> read(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    Shown w;
    std::string line;
    const auto rest = [&line](const std::string& name) {
      return line.size() > name.size() + 1 ? line.substr(name.size() + 1) : std::string();
    };
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name;
      fields >> name;
      if (name == "window") {
        fields >> w.id;
      } else if (name.starts_with("entry")) {
        Box box;
        fields >> box.window >> box.x >> box.y >> box.width >> box.height;
        w.boxes[std::atoi(name.c_str() + 5)] = box;
      } else if (name.starts_with("text")) {
        w.texts[std::atoi(name.c_str() + 4)] = rest(name);
      } else if (name.starts_with("preedit")) {
        w.preedits[std::atoi(name.c_str() + 7)] = rest(name);
      } else if (name.starts_with("activated")) {
        w.activations.emplace_back(std::atoi(name.c_str() + 9), rest(name));
      } else if (name == "focus") {
        fields >> w.focus;
      }
    }
    return w;
  }

  // Each field's text, its composition after a bar, then the activations.
  std::string describe() const {
    std::string out;
    for (int field = 1; field <= 3; ++field) {
      out += std::string(out.empty() ? "" : ", ") + static_cast<char>('A' + field - 1) + " \"" + text(field) + "\"";
      if (!preedit(field).empty()) out += " | \"" + preedit(field) + "\"";
    }
    for (const auto& [field, text] : activations)
      out += std::string(", Return in ") + static_cast<char>('A' + field - 1) + " at \"" + text + "\"";
    return out;
  }
  std::string text(int field) const { return texts.contains(field) ? texts.at(field) : ""; }
  std::string preedit(int field) const { return preedits.contains(field) ? preedits.at(field) : ""; }
};

// The keyboard and the mouse of the X display, through XTEST.
class Devices {
 public:
  explicit Devices(Display* display) : display_(display) {}
  void key(KeySym sym, bool press) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), press ? True : False, CurrentTime);
    XFlush(display_);
  }
  // Pressed and released, the next key a typist's pace after it.
  void tap(KeySym sym, const std::vector<KeySym>& held = {}) {
    for (KeySym modifier : held) key(modifier, true);
    key(sym, true);
    std::this_thread::sleep_for(kPace / 2);
    key(sym, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it) key(*it, false);
    std::this_thread::sleep_for(kPace / 2);
  }
  void type(const std::string& letters) {
    for (char c : letters) tap(c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(c)));
  }
  void click(unsigned long window, int x, int y) {
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display_, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XFlush(display_);
    std::this_thread::sleep_for(kPace / 2);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    std::this_thread::sleep_for(kPace / 2);
  }
  // What a window manager does for a window the user chose.
  void focus(unsigned long window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XFlush(display_);
  }
  // What a window manager does with a new window: the application's two
  // windows side by side, none covering the other.
  void place(unsigned long window, int x, int y) {
    XMoveWindow(display_, window, x, y);
    XFlush(display_);
  }

 private:
  Display* display_;
};

class Bus {
 public:
  bool open() {
    GError* error = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection_ == nullptr) return fail("no session bus", error);
    return true;
  }
  ~Bus() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }
  bool hasOwner(const char* name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name), true);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
  }
  // The desktop panel's name: Fcitx5 then sends its status area that way
  // and takes the panel's menu clicks.
  bool actAsPanel() {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", "org.kde.impanel", 0u));
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return signal("PanelCreated", nullptr);
  }
  // A click on a status-area menu entry.
  bool trigger(const std::string& action) {
    return signal("TriggerProperty", g_variant_new("(s)", ("/Fcitx/" + action).c_str()));
  }
  std::string currentInputMethod() {
    GVariant* reply = call(kService, "/controller", kController, "CurrentInputMethod", nullptr);
    std::string name;
    if (reply != nullptr) {
      const char* value = nullptr;
      g_variant_get(reply, "(&s)", &value);
      name = value;
      g_variant_unref(reply);
    }
    return name;
  }
  bool controller(const char* method, GVariant* arguments) {
    GVariant* reply = call(kService, "/controller", kController, method, arguments);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }
  // What the configuration tool does when the user saves another input
  // mode: it reads the add-on's options, then sends one back changed.
  bool toolChooses(const char* mode) {
    if (!controller("GetConfig", g_variant_new("(s)", "fcitx://config/addon/velto"))) return false;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "InputMode", g_variant_new_string(mode));
    return controller("SetConfig",
                      g_variant_new("(sv)", "fcitx://config/addon/velto", g_variant_builder_end(&options)));
  }

 private:
  GVariant* call(const char* service, const char* path, const char* interface, const char* method, GVariant* arguments,
                 bool quiet = false) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, service, path, interface, method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr && !quiet) fail(method, error);
    if (error != nullptr && quiet) g_error_free(error);
    return reply;
  }
  bool signal(const char* name, GVariant* arguments) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection_, nullptr, "/org/kde/impanel", "org.kde.impanel", name, arguments,
                                       &error))
      return fail(name, error);
    return g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }
  static bool fail(const char* what, GError* error) {
    std::fprintf(stderr, "gtk smoke: %s: %s\n", what, error != nullptr ? error->message : "failed");
    if (error != nullptr) g_error_free(error);
    return false;
  }

  GDBusConnection* connection_ = nullptr;
};

struct Setup {
  fs::path scratch;
  std::string gate;  // the preloaded library
  Display* display = nullptr;
  Bus* bus = nullptr;
};

// One case: its own fcitx5, with a fresh home, and one window.
class Scene {
 public:
  Scene(const Setup& setup, const std::string& app, const std::string& name)
      : setup_(setup), devices_(setup.display), dir_(setup.scratch / name) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config/fcitx5/conf");
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    std::ofstream(dir_ / "config/fcitx5/profile") << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=velto\n\n"
                                                     "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                                                     "[Groups/0/Items/1]\nName=velto\nLayout=\n\n"
                                                     "[GroupOrder]\n0=Default\n";
    gateFile_ = dir_ / "open-gate";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string one = *e;
      const std::string key = one.substr(0, one.find('='));
      if (key == "HOME" || key == "XDG_CONFIG_HOME" || key == "XDG_DATA_HOME" || key == "XDG_CACHE_HOME" ||
          key == "XDG_RUNTIME_DIR" || key == "VELTO_DATA_ROOT" || key == "LD_PRELOAD")
        continue;
      env.push_back(one);
    }
    env.push_back("HOME=" + dir_.string());
    env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    env.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
    std::vector<std::string> fcitxEnv = env;
    fcitxEnv.push_back("LD_PRELOAD=" + setup.gate);
    fcitxEnv.push_back("VELTO_TEST_OPEN_GATE=" + gateFile_.string());
    std::vector<std::string> fcitxArgs = {"fcitx5", "--disable=all",
                                          "--enable=keyboard,dbus,dbusfrontend,kimpanel,velto"};
    // When looking into a case: each key fcitx5 receives, in its log, and
    // what the bus carries (keys, focus, commits, forwarded keys).
    if (std::getenv("VELTO_GTK_SMOKE_TRACE") != nullptr) {
      fcitxArgs.push_back("--verbose=key_trace=5");
      monitor_ = Child({"dbus-monitor", "--session"}, env, dir_ / "bus.log");
    }
    fcitx_ = Child(fcitxArgs, fcitxEnv, dir_ / "fcitx5.log");
    const auto deadline = Clock::now() + 60s;
    while (!setup.bus->hasOwner(kService) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (!setup.bus->hasOwner(kService) || !setup.bus->actAsPanel()) return;
    env.push_back("GTK_IM_MODULE=fcitx");
    env.push_back("QT_IM_MODULE=fcitx");
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("GTK_A11Y=none");
    app_ = Child({app, (dir_ / "window.txt").string()}, env, dir_ / "window.log");
    started_ = true;
  }
  ~Scene() {
    app_.stop();
    if (started_) setup_.bus->controller("Exit", nullptr);
    fcitx_.stop(5s);
    // Wait until the name is free, so that the next case's fcitx5 owns it.
    const auto deadline = Clock::now() + 5s;
    while (setup_.bus->hasOwner(kService) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }

  Devices& devices() { return devices_; }
  Bus& bus() { return *setup_.bus; }
  const fs::path& dir() const { return dir_; }
  Shown window() const { return Shown::read(dir_ / "window.txt").value_or(Shown{}); }

  // The windows are up, the first field has the focus, the add-on types
  // there and its pinyin session is ready: "nihao " gives 你好, which stays
  // as the field's first text.
  bool ready() {
    if (!started_) return fail("fcitx5 did not start");
    const auto deadline = Clock::now() + 60s;
    Shown w;
    while (Clock::now() < deadline) {
      w = window();
      if (w.id != 0 && w.boxes.size() == 3) break;
      std::this_thread::sleep_for(20ms);
    }
    if (w.id == 0 || w.boxes.size() != 3) return fail("the windows did not show");
    devices_.place(w.boxes[1].window, 0, 0);
    devices_.place(w.boxes[3].window, 480, 0);
    clickEntry(1);
    while (Clock::now() < deadline) {
      if (window().focus == 1) break;
      std::this_thread::sleep_for(20ms);
    }
    // The field's input context reaches fcitx5 a moment after the field
    // has the focus.
    while (Clock::now() < deadline && bus().currentInputMethod() != "velto") {
      bus().controller("SetCurrentIM", g_variant_new("(s)", "velto"));
      std::this_thread::sleep_for(20ms);
    }
    // Keys typed before the pinyin session is open pass as they are: the
    // add-on's log says when it is.
    const auto logged = Clock::now() + 20s;
    while (Clock::now() < logged && !logSays("开会话")) std::this_thread::sleep_for(20ms);
    while (Clock::now() < deadline) {
      // What an earlier try typed before the add-on served the field.
      for (long i = g_utf8_strlen(window().text(1).c_str(), -1); i > 0; --i) devices_.tap(XK_BackSpace);
      if (!reaches(1, "", 2s)) continue;
      bus().controller("SetCurrentIM", g_variant_new("(s)", "velto"));
      devices_.type("nihao ");
      if (reaches(1, "你好", 2s)) return true;
    }
    return fail("the add-on never typed 你好 into the window");
  }

  // A click into a field; into another window, that window is given the
  // keyboard first, as a window manager does at a click.
  void clickEntry(int entry) {
    const Shown::Box box = window().boxes[entry];
    if (box.window != focusedWindow_) {
      devices_.focus(box.window);
      focusedWindow_ = box.window;
    }
    devices_.click(box.window, box.x + box.width / 2, box.y + box.height / 2);
  }
  // While closed, the open of a profile chosen next waits.
  void closeGate() { std::ofstream(gateFile_) << "closed\n"; }
  void openGate() { fs::remove(gateFile_); }
  // The case's keys are typed: the open goes on a fixed time later.
  void openGateAfterKeys() {
    std::this_thread::sleep_for(kOpenAfterKeys);
    openGate();
  }

  // What a case wants a field to show in the end: one of `texts`, as its
  // text or, with `composed`, as its text followed by the letters of its
  // composition (the shape profile spaces a code's parts: "ab c").
  struct Want {
    int field;
    std::vector<std::string> texts;
    bool composed = false;
  };
  using Activations = std::vector<std::pair<int, std::string>>;
  // True once every field shows what is wanted (and Return activated the
  // fields wanted, at the texts wanted), and still does a moment later.
  bool showsFinally(const std::vector<Want>& wants, const std::optional<Activations>& activations = std::nullopt) {
    const auto wanted = [&](const Shown& w) {
      for (const Want& want : wants) {
        std::string shown = w.text(want.field);
        const auto letter = [](char c) { return c != ' '; };
        if (want.composed) std::ranges::copy_if(w.preedit(want.field), std::back_inserter(shown), letter);
        if (std::ranges::find(want.texts, shown) == want.texts.end()) return false;
      }
      return !activations || w.activations == *activations;
    };
    const auto deadline = Clock::now() + kSettle;
    Shown w = window();
    while (Clock::now() < deadline) {
      if (wanted(w)) {
        std::this_thread::sleep_for(kQuiet);
        w = window();
        if (wanted(w)) return true;
        continue;
      }
      std::this_thread::sleep_for(20ms);
      w = window();
    }
    std::fprintf(stderr, "gtk smoke: %s: the window shows %s\n", dir_.filename().c_str(), w.describe().c_str());
    if (const std::string how = app_.ended(); !how.empty()) {
      std::fprintf(stderr, "gtk smoke: %s: the application %s\n", dir_.filename().c_str(), how.c_str());
    }
    return false;
  }

  // Whether the add-on has logged `what` in this case's fcitx5.
  bool logSays(const std::string& what) const {
    std::ifstream log(dir_ / "fcitx5.log");
    return std::string(std::istreambuf_iterator<char>(log), {}).find(what) != std::string::npos;
  }
  // True once what the window shows passes `holds`, within `within`.
  template <typename Holds>
  bool shows(std::chrono::milliseconds within, Holds holds) {
    const auto deadline = Clock::now() + within;
    while (!holds(window())) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // True once the field's composition, its spaces aside, is `letters`,
  // within kSettle.
  bool composes(int entry, const std::string& letters) {
    return shows(kSettle, [&](const Shown& w) {
      std::string shown = w.preedit(entry);
      std::erase(shown, ' ');
      return shown == letters;
    });
  }
  // True once the field's text is `expected`, within `within`.
  bool reaches(int entry, const std::string& expected, std::chrono::milliseconds within) {
    return shows(within, [&](const Shown& w) { return w.text(entry) == expected; });
  }
  // The field's text once it is no longer `before` and has not changed for
  // `quiet`.
  std::string settled(int entry, const std::string& before, std::chrono::milliseconds quiet = 500ms) {
    const auto deadline = Clock::now() + 10s;
    while (window().text(entry) == before && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    std::string last = window().text(entry);
    auto since = Clock::now();
    while (Clock::now() - since < quiet && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      const std::string now = window().text(entry);
      if (now != last) {
        last = now;
        since = Clock::now();
      }
    }
    return last;
  }
  bool fail(const char* what) {
    std::fprintf(stderr, "gtk smoke: %s (%s)\n", what, dir_.c_str());
    return false;
  }

 private:
  const Setup& setup_;
  Devices devices_;
  fs::path dir_;
  fs::path gateFile_;
  Child monitor_;
  Child fcitx_;
  Child app_;
  bool started_ = false;
  unsigned long focusedWindow_ = 0;
};

// The shape profile's table in the user's data root, made unreadable: the
// link the first start made to the installed table is replaced by a file
// that is no table.
bool breakShapeTable(Scene& s) {
  const fs::path tables = s.dir() / "data/velto/shape/tables";
  std::error_code ec;
  bool broken = false;
  for (const auto& entry : fs::directory_iterator(tables, ec)) {
    if (entry.path().extension() != ".mb") continue;
    fs::remove(entry.path(), ec);
    std::ofstream(entry.path()) << "not a table\n";
    broken = true;
  }
  return broken || s.fail("the shape profile has no table to break");
}

struct Case {
  const char* name;
  std::function<bool(Scene&)> run;
};

// The configuration tool switches to the shape profile; its open is held
// until the case lets it go.
bool switchToShape(Scene& s) {
  s.closeGate();
  return s.bus().toolChooses("Shape");
}

// Ctrl+Space: the turn between keyboard-us and the add-on.
void toggle(Scene& s) { s.devices().tap(XK_space, {XK_Control_L}); }

// Field A holds 你好 from the start (Scene::ready); B and C are empty.
const std::vector<Case> kCases = {
    {"wubi-then-ctrl-space",
     // Typed while the shape session opens, then the user turns to
     // keyboard-us and types on: the Wubi keys come first, in this field.
     [](Scene& s) {
       if (!switchToShape(s)) return false;
       s.devices().type("wqvb ");
       toggle(s);
       s.devices().type("abc");
       s.openGateAfterKeys();
       return s.showsFinally({{1, {"你好wqvb abc"}}, {2, {""}}, {3, {""}}});
     }},
    {"wubi-then-click",
     // The same, but the user clicks into field B and types there: the
     // Wubi word stays in A, typed or as its keys. B types on in the input
     // method it has (GTK gives each field its own, Qt one per window, so
     // there `abc` may still be a shape code being composed).
     [](Scene& s) {
       if (!switchToShape(s)) return false;
       s.devices().type("wqvb ");
       if (!s.composes(1, "wqvb")) return s.fail("the keys never showed in the field");
       s.clickEntry(2);
       s.devices().type("abc");
       s.openGateAfterKeys();
       return s.showsFinally({{1, {"你好你好", "你好wqvb "}}, {2, {"abc"}, true}, {3, {""}}});
     }},
    {"wubi-then-other-window",
     // The same, but the user turns to the application's other window.
     [](Scene& s) {
       if (!switchToShape(s)) return false;
       s.devices().type("wqvb ");
       if (!s.composes(1, "wqvb")) return s.fail("the keys never showed in the field");
       s.clickEntry(3);
       s.devices().type("abc");
       s.openGateAfterKeys();
       return s.showsFinally({{1, {"你好你好", "你好wqvb "}}, {2, {""}}, {3, {"abc"}}});
     }},
    {"wubi-then-return",
     // Return after the word: the field gets the word, then the activation.
     [](Scene& s) {
       if (!switchToShape(s)) return false;
       s.devices().type("wqvb ");
       s.devices().tap(XK_Return);
       s.openGateAfterKeys();
       return s.showsFinally({{1, {"你好你好"}}, {2, {""}}, {3, {""}}}, Scene::Activations{{1, "你好你好"}});
     }},
    {"backspaces-then-wubi",
     // Text typed in keyboard-us, back to the add-on, a switch: the
     // BackSpaces right after it take letters of that text, the word
     // follows them.
     [](Scene& s) {
       toggle(s);
       s.devices().type("xyz");
       toggle(s);
       if (!switchToShape(s)) return false;
       s.devices().tap(XK_BackSpace);
       s.devices().tap(XK_BackSpace);
       s.devices().type("wqvb ");
       s.openGateAfterKeys();
       return s.showsFinally({{1, {"你好x你好"}}});
     }},
    {"wubi-backspace-wubi",
     // A BackSpace between two words typed while the open runs takes the
     // last character of the first.
     [](Scene& s) {
       if (!switchToShape(s)) return false;
       s.devices().type("wqvb ");
       s.devices().tap(XK_BackSpace);
       s.devices().type("wqvb ");
       s.openGateAfterKeys();
       return s.showsFinally({{1, {"你好你你好"}}});
     }},
    {"failed-open",
     // A word begun in pinyin, a switch to a shape profile that cannot
     // open, the word's last letters: every letter reaches the field.
     [](Scene& s) {
       s.devices().type("nih");
       if (!breakShapeTable(s) || !switchToShape(s)) return false;
       s.devices().type("ao ");
       // The open fails only once the letters wait for it: on busy cores
       // they may reach Fcitx5 later than a fixed time after they were
       // typed, and then find no open to wait for. They show in the field
       // while they wait.
       if (!s.composes(1, "nihao")) return s.fail("the letters never showed in the field");
       s.openGate();
       return s.showsFinally({{1, {"你好nihao "}}});
     }},
    {"long-composition",
     // 69 pinyin letters composed, the menu's switch to the shape profile,
     // a Wubi word typed at once: the shape profile gets every letter and
     // the word, as if all had been typed there.
     [](Scene& s) {
       const std::string letters = "jintiantianqihenhaowomenyiqiquxuexiaokankanranhouqushangdianmaidongxi";
       s.devices().type(letters);
       s.closeGate();
       if (!s.bus().trigger("velto-profile-shape")) return false;
       s.devices().type("wqvb ");
       s.openGateAfterKeys();
       const std::string carried = s.settled(1, "你好");
       // The same keys typed with the shape session ready.
       s.devices().type(letters + "wqvb ");
       const std::string typed = s.settled(1, carried);
       if (carried.size() <= std::string("你好").size() || !carried.ends_with("你好") ||
           typed != carried + carried.substr(std::string("你好").size())) {
         std::fprintf(stderr, "gtk smoke: carried: \"%s\"; typed in the shape profile: \"%s\"\n", carried.c_str(),
                      typed.c_str());
         return false;
       }
       return true;
     }},
    {"composition-then-ctrl-space",
     // A word being composed when the user turns to keyboard-us: its
     // letters are typed into the field, as the user typed them.
     [](Scene& s) {
       s.devices().type("nihao");
       toggle(s);
       s.devices().type("x");
       return s.showsFinally({{1, {"你好nihaox"}}});
     }},
    {"chosen-then-ctrl-space",
     // The second page, its first candidate chosen: the field gets what
     // the composition stands for, never a page or selection key.
     [](Scene& s) {
       s.devices().type("nihao=1");
       toggle(s);
       s.devices().type("x");
       return s.showsFinally({{1, {"你好你haox", "你好nihaox"}}});
     }},
    {"paged-then-ctrl-space",
     [](Scene& s) {
       s.devices().type("nihao=");
       toggle(s);
       s.devices().type("x");
       return s.showsFinally({{1, {"你好nihaox"}}});
     }},
    // What the add-on relies on at a focus change: a composition shown when
    // the focus moves stays in its own field, as shown (fcitx5 commits it
    // for GTK, the Qt module itself), and nothing of it reaches the field
    // or window the user turns to. "Shown": the click comes once the field
    // shows it, as the user sees it; Qt commits at a focus change the
    // composition it last received, so a click while a key is still on its
    // way leaves that key's letter out, whatever the input method.
    {"composition-then-click",
     [](Scene& s) {
       s.devices().type("nihao");
       if (!s.composes(1, "nihao")) return s.fail("the letters never showed composed");
       s.clickEntry(2);
       s.devices().type("x");
       return s.showsFinally({{1, {"你好nihao"}}, {2, {"x"}, true}, {3, {""}}});
     }},
    {"composition-then-other-window",
     [](Scene& s) {
       s.devices().type("nihao");
       if (!s.composes(1, "nihao")) return s.fail("the letters never showed composed");
       s.clickEntry(3);
       s.devices().type("x");
       return s.showsFinally({{1, {"你好nihao"}}, {2, {""}}, {3, {"x"}}});
     }},
    {"composition-then-set-current-im",
     // The turn comes over the bus, beside the keys: it is made once the
     // window shows every letter composed, and the next key typed once the
     // window shows what the turn committed, since a toolkit applies a
     // commit from the bus after keys it already holds (GTK 4).
     [](Scene& s) {
       s.devices().type("nihao");
       if (!s.composes(1, "nihao")) return s.fail("the letters never showed composed");
       if (!s.bus().controller("SetCurrentIM", g_variant_new("(s)", "keyboard-us"))) return false;
       if (!s.reaches(1, "你好nihao", kSettle)) return s.fail("the turn to keyboard-us committed no letters");
       s.devices().type("x");
       return s.showsFinally({{1, {"你好nihaox"}}});
     }},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SCRATCH GATE-LIBRARY APPLICATION...\n", argv[0]);
    return 2;
  }
  Setup setup;
  setup.scratch = argv[1];
  setup.gate = argv[2];
  setup.display = XOpenDisplay(nullptr);
  if (setup.display == nullptr) {
    std::fprintf(stderr, "gtk smoke: no X display\n");
    return 2;
  }
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(setup.display, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "gtk smoke: the X server lacks XTEST\n");
    return 2;
  }
  Bus bus;
  if (!bus.open()) return 2;
  setup.bus = &bus;
  const char* only = std::getenv("VELTO_GTK_SMOKE_CASE");  // one case, when debugging
  int failed = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string app = argv[i];
    const std::string toolkit = fs::path(app).filename().string();
    for (const Case& c : kCases) {
      if (only != nullptr && c.name != std::string(only)) continue;
      const std::string name = toolkit + "-" + c.name;
      const auto start = Clock::now();
      bool ok = false;
      std::string shown;
      {
        Scene session(setup, app, name);
        ok = session.ready() && c.run(session);
        shown = session.window().describe();
      }
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      std::printf("gtk smoke: %s: %s (%lld ms): %s\n", ok ? "ok" : "FAILED", name.c_str(), static_cast<long long>(ms),
                  shown.c_str());
      std::fflush(stdout);
      if (!ok) {
        ++failed;
        std::ifstream log(setup.scratch / name / "fcitx5.log");
        std::fprintf(stderr, "gtk smoke: the fcitx5 log of %s follows\n%s\n", name.c_str(),
                     std::string(std::istreambuf_iterator<char>(log), {}).c_str());
      }
    }
  }
  XCloseDisplay(setup.display);
  return failed == 0 ? 0 : 1;
}
