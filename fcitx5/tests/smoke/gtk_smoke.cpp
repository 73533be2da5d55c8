// Types into real GTK 3 and GTK 4 windows through Debian's fcitx5 and its
// toolkit modules, as a user does: X key and button events for the keys and
// clicks (presses and releases, a fast typist's pace, the next key right
// after a switch, never waiting for the panel), the status-area menu through
// the desktop panel's route and the configuration tool's call for switches.
// What counts is what the window shows: each entry's text as the toolkit
// reports it (gtk_entries.c). A toolkit drops some things a D-Bus client
// takes, a key handed back later among them, so these cases pin that
// nothing the add-on took is lost or lands in another entry:
// - a switch to the shape profile, Wubi keys typed while its session opens,
//   then Ctrl+Space to keyboard-us, or a click into the other entry;
// - a word begun in pinyin, a switch to a shape profile whose table cannot
//   be read, the word finished;
// - a long pinyin composition carried into the shape profile;
// - a composition at a turn to keyboard-us (Ctrl+Space, or Fcitx5's
//   SetCurrentIM).
// "The open still runs" is made certain with the open gate (open_gate.cpp),
// never by racing the machine.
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
// How long a window may take to show what it was sent.
constexpr auto kSettle = 3s;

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
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  ~Child() { stop(); }
  // Waits up to `grace` for it to end by itself, then kills it.
  void stop(std::chrono::milliseconds grace = 0ms) {
    if (pid_ <= 0) return;
    const auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline && ::waitpid(pid_, nullptr, WNOHANG) == 0) std::this_thread::sleep_for(10ms);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// What the window shows, as gtk_entries.c writes it.
struct Shown {
  unsigned long id = 0;
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::map<int, Box> boxes;
  std::map<int, std::string> texts;
  int focus = 0;

  static std::optional<Shown> read(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    Shown w;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name;
      fields >> name;
      if (name == "window") {
        fields >> w.id;
      } else if (name.starts_with("entry")) {
        Box box;
        fields >> box.x >> box.y >> box.width >> box.height;
        w.boxes[std::atoi(name.c_str() + 5)] = box;
      } else if (name.starts_with("text")) {
        w.texts[std::atoi(name.c_str() + 4)] = line.size() > name.size() + 1 ? line.substr(name.size() + 1) : "";
      } else if (name == "focus") {
        fields >> w.focus;
      }
    }
    return w;
  }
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
    fcitx_ = Child({"fcitx5", "--disable=all", "--enable=keyboard,dbus,dbusfrontend,kimpanel,velto"}, fcitxEnv,
                   dir_ / "fcitx5.log");
    const auto deadline = Clock::now() + 60s;
    while (!setup.bus->hasOwner(kService) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (!setup.bus->hasOwner(kService) || !setup.bus->actAsPanel()) return;
    env.push_back("GTK_IM_MODULE=fcitx");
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

  // The window is up, the first entry has the focus, the add-on types
  // there and its pinyin session is ready: "nihao " gives 你好, which stays
  // as the entry's first text.
  bool ready() {
    if (!started_) return fail("fcitx5 did not start");
    const auto deadline = Clock::now() + 60s;
    Shown w;
    while (Clock::now() < deadline) {
      w = window();
      if (w.id != 0 && w.boxes.size() == 2) break;
      std::this_thread::sleep_for(20ms);
    }
    if (w.id == 0 || w.boxes.size() != 2) return fail("the window did not show");
    windowId_ = w.id;
    devices_.focus(windowId_);
    clickEntry(1);
    while (Clock::now() < deadline) {
      if (window().focus == 1) break;
      std::this_thread::sleep_for(20ms);
    }
    while (Clock::now() < deadline) {
      // What an earlier try typed before the add-on served the entry.
      for (long i = g_utf8_strlen(window().texts[1].c_str(), -1); i > 0; --i) devices_.tap(XK_BackSpace);
      if (!settled(1).empty()) continue;
      bus().controller("SetCurrentIM", g_variant_new("(s)", "velto"));
      devices_.type("nihao ");
      if (settled(1) == "你好") return true;
    }
    return fail("the add-on never typed 你好 into the window");
  }

  void clickEntry(int entry) {
    const Shown::Box box = window().boxes[entry];
    devices_.click(windowId_, box.x + box.width / 2, box.y + box.height / 2);
  }
  // While closed, the open of a profile chosen next waits.
  void closeGate() { std::ofstream(gateFile_) << "closed\n"; }
  void openGate() { fs::remove(gateFile_); }

  // True once the entry shows `expected`; says what it shows when it never does.
  bool shows(int entry, const std::string& expected) {
    const auto deadline = Clock::now() + kSettle;
    std::string text;
    while (Clock::now() < deadline) {
      text = window().texts[entry];
      if (text == expected) return true;
      std::this_thread::sleep_for(20ms);
    }
    std::fprintf(stderr, "gtk smoke: entry %d shows \"%s\", not \"%s\"\n", entry, text.c_str(), expected.c_str());
    return false;
  }
  // The entry's text once it has not changed for `quiet`.
  std::string settled(int entry, std::chrono::milliseconds quiet = 500ms) {
    std::string last = window().texts[entry];
    auto since = Clock::now();
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() - since < quiet && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      const std::string now = window().texts[entry];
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
  Child fcitx_;
  Child app_;
  bool started_ = false;
  unsigned long windowId_ = 0;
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

const std::vector<Case> kCases = {
    {"wubi-then-ctrl-space",
     // Typed while the shape session opens, then the user turns to
     // keyboard-us and types on: the Wubi keys come first, in this entry.
     [](Scene& s) {
       s.closeGate();
       if (!s.bus().toolChooses("Shape")) return false;
       s.devices().type("wqvb ");
       s.devices().tap(XK_space, {XK_Control_L});
       s.devices().type("abc");
       const bool shown = s.shows(1, "你好wqvb abc");
       s.openGate();
       return shown && s.shows(2, "");
     }},
    {"wubi-then-click",
     // The same, but the user clicks into the other entry and types there:
     // the Wubi keys stay in the entry they were typed in.
     [](Scene& s) {
       s.closeGate();
       if (!s.bus().toolChooses("Shape")) return false;
       s.devices().type("wqvb ");
       s.clickEntry(2);
       s.devices().type("abc");
       const bool shown = s.shows(1, "你好wqvb ") && s.shows(2, "abc");
       s.openGate();
       return shown;
     }},
    {"failed-open",
     // A word begun in pinyin, a switch to a shape profile that cannot
     // open, the word's last letters: every letter reaches the entry.
     [](Scene& s) {
       s.devices().type("nih");
       if (!breakShapeTable(s)) return false;
       s.closeGate();
       if (!s.bus().toolChooses("Shape")) return false;
       s.devices().type("ao ");
       s.openGate();
       return s.shows(1, "你好nihao ");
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
       s.openGate();
       const std::string carried = s.settled(1);
       // The same keys typed with the shape session ready.
       s.devices().type(letters + "wqvb ");
       const std::string typed = s.settled(1);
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
     // letters are typed into the entry, as the user typed them.
     [](Scene& s) {
       s.devices().type("nihao");
       s.devices().tap(XK_space, {XK_Control_L});
       s.devices().type("x");
       return s.shows(1, "你好nihaox");
     }},
    {"composition-then-set-current-im",
     [](Scene& s) {
       s.devices().type("nihao");
       std::this_thread::sleep_for(200ms);  // the letters reach Fcitx5 before the bus call
       if (!s.bus().controller("SetCurrentIM", g_variant_new("(s)", "keyboard-us"))) return false;
       s.devices().type("x");
       return s.shows(1, "你好nihaox");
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
      {
        Scene session(setup, app, name);
        ok = session.ready() && c.run(session);
      }
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      std::printf("gtk smoke: %s: %s (%lld ms)\n", ok ? "ok" : "FAILED", name.c_str(), static_cast<long long>(ms));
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
