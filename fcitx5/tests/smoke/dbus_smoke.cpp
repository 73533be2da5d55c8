// Drives a running Fcitx5 through its D-Bus frontend as an application and
// a panel do, and checks what Fcitx5 sends them back: "nihao" and a space
// commit 你好; the status area (through the kimpanel route, as a desktop
// panel receives it) shows the core's switches from the start and follows
// Right Shift; the candidate window (the client-side panel of the input
// context) says when there are more pages, and its arrows page the core; a
// letter typed right after another program rewrote velto.toml is still
// taken by the input method; the scheme popup switches to the shape profile
// of the installed default data, and keys typed while its session opens
// reach the application before what it gets after the user turns to
// keyboard-us; a Wubi sentence commits; what is typed at once after a
// switch of profile from the status-area menu is typed in the profile
// chosen, also when Fcitx5 takes the menu click in only after the first
// key, and a word begun before a switch from the menu or the configuration
// tool loses no letter; the status area shows the mode the configuration
// tool chose without a key; the tools menu's entries and the settings
// hotkey start the installed settings program (answered here as the
// running instance it finds). Keys after a switch come at a person's pace,
// never after waiting for the panel to show the switch.
// Run on a private session bus where fcitx5 with the add-on is starting;
// exit status 0 when every check held. Asks Fcitx5 to exit at the end,
// unless given --keep-running (the caller then talks to Fcitx5 further and
// ends it). VELTO_SMOKE_PINYIN_TOML names the pinyin profile's velto.toml,
// VELTO_SMOKE_SETTINGS_PROGRAM the installed velto-settings.
// With --learning it commits a word about every second and prints those
// committed long enough ago to be on disk ("learned: <word>"), leaving Fcitx5
// running for the caller to kill; --learned <user-data dir> <word>... then
// checks that the profile's store holds each word.
#include <fcitx-utils/capabilityflags.h>
#include <fcitx-utils/dbus/bus.h>
#include <fcitx-utils/dbus/message.h>
#include <fcitx-utils/event.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dbus = fcitx::dbus;
using namespace std::chrono_literals;

namespace {

constexpr const char* kService = "org.fcitx.Fcitx5";
constexpr const char* kInputContext = "org.fcitx.Fcitx.InputContext1";
constexpr const char* kKimpanel = "org.kde.kimpanel.inputmethod";
constexpr const char* kController = "org.fcitx.Fcitx.Controller1";
constexpr const char* kAddonConfig = "fcitx://config/addon/velto";
constexpr std::uint64_t kCallTimeout = 10'000'000;  // µs
constexpr std::uint32_t kStateShift = 1;
constexpr std::uint32_t kStateCtrl = 4;
// A fast typist's time from one key to the next.
constexpr std::chrono::milliseconds kTypingPace{20};
// The settings program is a single-instance application: started again, it
// hands its command line to the instance that owns this name.
constexpr const char* kSettingsApplication = "app.mivora.velto.Settings";
constexpr const char* kSettingsObject = "/app/mivora/velto/Settings";

bool nameHasOwner(dbus::Bus& bus) {
  dbus::Message call = bus.createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner");
  call << std::string(kService);
  dbus::Message reply = call.call(kCallTimeout);
  bool owned = false;
  if (reply.type() == dbus::MessageType::Reply) reply >> owned;
  return owned;
}

// True when the method returned, with the reply in `reply`.
bool callOk(dbus::Message& call, dbus::Message& reply, const char* what) {
  reply = call.call(kCallTimeout);
  if (reply.type() == dbus::MessageType::Reply) return true;
  // errorName only on an error reply: on anything else it crashes.
  if (reply.isError())
    std::fprintf(stderr, "smoke: %s failed: %s %s\n", what, reply.errorName().c_str(), reply.errorMessage().c_str());
  else
    std::fprintf(stderr, "smoke: %s got no reply\n", what);
  return false;
}

// What the candidate window of the context last received.
struct Panel {
  std::string preedit;  // the one the application shows in its text
  std::vector<std::string> candidates;
  bool hasPrev = false;
  bool hasNext = false;
  int updates = 0;
  int emptied = 0;  // updates with no preedit
};

// The whole scenario runs inside one turn of the event loop: leaving a
// loop that the bus is attached to closes the connection. Each step is
// retried every few milliseconds until it holds or its time is up.
struct Step {
  std::string what;
  std::function<bool()> holds;
  std::chrono::milliseconds timeout = 10s;
};

class Client {
 public:
  explicit Client(bool keepRunning) : keepRunning_(keepRunning), bus_(dbus::BusType::Session) {}
  // Runs the checks after a restart (--shape-after-restart) instead.
  void checkShapeAfterRestart() { shapeAfterRestart_ = true; }

  int run();
  int runLearning();

 private:
  bool setUp();
  // Runs the steps in order on the event loop; 0 when every one held.
  int runSteps(std::vector<Step>& steps);
  bool call(dbus::Message&& message, const char* what) {
    dbus::Message reply;
    return callOk(message, reply, what);
  }
  dbus::Message icCall(const char* method) { return bus_.createMethodCall(kService, ic_.c_str(), kInputContext, method); }
  bool press(std::uint32_t keyval, std::uint32_t states, bool release) {
    dbus::Message key = icCall("ProcessKeyEvent");
    key << keyval << std::uint32_t(0) << states << release << std::uint32_t(0);
    dbus::Message answer;
    bool accepted = false;
    if (callOk(key, answer, "ProcessKeyEvent")) answer >> accepted;
    return accepted;
  }
  // A key sent without waiting for the answer, as an application sends it:
  // the answer is taken in among Fcitx5's signals in the order they came,
  // and a press the input method did not take is typed by the application.
  void pressAsync(std::uint32_t keyval, std::uint32_t states, bool release) {
    dbus::Message key = icCall("ProcessKeyEvent");
    key << keyval << std::uint32_t(0) << states << release << std::uint32_t(0);
    ++pendingKeys_;
    keySlots_.push_back(key.callAsync(kCallTimeout, [this, keyval, release](dbus::Message& answer) {
      --pendingKeys_;
      bool accepted = true;
      if (answer.type() == dbus::MessageType::Reply) answer >> accepted;
      if (!accepted && !release) typeInApplication(keyval);
      return true;
    }));
  }
  // What a plain key adds to the application's text.
  void typeInApplication(std::uint32_t keyval) {
    if (keyval >= 0x20 && keyval < 0x7F) typed_ += static_cast<char>(keyval);
  }
  // The commits since the first `from` were exactly `expected`, and no key
  // was handed to the application since `forwarded` of them were.
  bool committedSince(std::size_t from, int forwarded, const std::vector<std::string>& expected) const {
    return commits_.size() >= from && std::vector<std::string>(commits_.begin() + from, commits_.end()) == expected &&
           forwardedPresses_ == forwarded;
  }
  // The preedit shows these letters (codes may be shown in pieces).
  bool preeditSpells(const std::string& letters) const {
    std::string shown;
    for (char c : panel_.preedit)
      if (c != ' ' && c != '\'') shown += c;
    return shown == letters;
  }
  // What the configuration tool does when the user saves another input
  // mode: it reads the add-on's options, then sends them back with the
  // mode changed.
  bool toolChooses(const char* mode) {
    dbus::Message get = bus_.createMethodCall(kService, "/controller", kController, "GetConfig");
    get << std::string(kAddonConfig);
    if (!call(std::move(get), "GetConfig")) return false;
    dbus::Message set = bus_.createMethodCall(kService, "/controller", kController, "SetConfig");
    set << std::string(kAddonConfig) << dbus::Container(dbus::Container::Type::Variant, dbus::Signature("a{sv}"))
        << dbus::Container(dbus::Container::Type::Array, dbus::Signature("{sv}"))
        << dbus::Container(dbus::Container::Type::DictEntry, dbus::Signature("sv")) << std::string("InputMode")
        << dbus::Container(dbus::Container::Type::Variant, dbus::Signature("s")) << std::string(mode)
        << dbus::ContainerEnd() << dbus::ContainerEnd() << dbus::ContainerEnd() << dbus::ContainerEnd();
    return call(std::move(set), "SetConfig");
  }
  // Presses and releases each character, the next one `pace` later; the
  // number of presses the input method did not take. A person types a key
  // every 20 ms at most: Fcitx5 takes a panel's menu click in between two
  // such keys, but it may leave it until a burst of keys sent back to back
  // is over.
  int type(const std::string& text, std::chrono::milliseconds pace = 0ms) {
    int passed = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(pace);
      if (!press(static_cast<std::uint32_t>(text[i]), 0, false)) ++passed;
      press(static_cast<std::uint32_t>(text[i]), 0, true);
    }
    return passed;
  }
  // Keys pass while a session opens in the background: true once the
  // add-on takes the letter, which is then taken back.
  bool probe(std::uint32_t letter) {
    const bool taken = press(letter, 0, false);
    press(letter, 0, true);
    if (!taken) return false;
    press(0xFF08, 0, false);  // BackSpace
    press(0xFF08, 0, true);
    return true;
  }
  void record(dbus::Message& message);
  // Answers the settings program as its running instance does; true for a
  // call to that instance.
  bool answerSettingsProgram(dbus::Message& message);
  // The program file of the process behind a bus connection.
  std::string programOf(const std::string& connection);
  bool trigger(const std::string& action) {
    dbus::Message signal = bus_.createSignal("/org/kde/impanel", "org.kde.impanel", "TriggerProperty");
    signal << "/Fcitx/" + action;
    return signal.send();
  }
  // True once the settings program was last started with `arguments` (after
  // its name), and was the installed one.
  bool settingsStartedWith(const std::vector<std::string>& arguments) const;
  // True once the panel shows the input mode named `label`.
  bool modeShown(const std::string& label) const {
    auto it = longTexts_.find("velto-profile");
    return it != longTexts_.end() && it->second == label;
  }
  std::string property(const std::string& action) const {
    auto it = properties_.find(action);
    return it == properties_.end() ? "(none)" : it->second;
  }
  std::string longText(const std::string& action) const {
    auto it = longTexts_.find(action);
    return it == longTexts_.end() ? "(none)" : it->second;
  }
  // A step that holds once `wait` has passed since it was first asked:
  // the signals sent meanwhile have been taken in by then.
  static Step pause(std::string what, std::chrono::milliseconds wait) {
    return {std::move(what), [wait, start = std::chrono::steady_clock::time_point{}]() mutable {
              if (start == std::chrono::steady_clock::time_point{}) start = std::chrono::steady_clock::now();
              return std::chrono::steady_clock::now() - start > wait;
            }};
  }
  // Rewrites the pinyin profile's velto.toml with the same text, as another
  // program saving its settings does: a new file in its place.
  static bool rewritePinyinConfig();

  bool keepRunning_;
  fcitx::EventLoop loop_;
  dbus::Bus bus_;
  std::string ic_;
  std::unique_ptr<dbus::Slot> filter_;
  std::vector<std::string> commits_;
  // The presses Fcitx5 handed to the application.
  int forwardedPresses_ = 0;
  // The application's text as it grew, in the order it got each part:
  // commits, keys handed on, and the keys it typed itself (of those sent
  // with pressAsync).
  std::string typed_;
  int pendingKeys_ = 0;
  std::vector<std::unique_ptr<dbus::Slot>> keySlots_;
  std::map<std::string, std::string> properties_;  // action name -> short text, as the panel got them
  std::map<std::string, std::string> longTexts_;   // action name -> long text, as the panel got them
  bool shapeAfterRestart_ = false;
  Panel panel_;
  // Each start of the settings program: its arguments after its name, and
  // the program file that ran.
  struct Started {
    std::vector<std::string> arguments;
    std::string program;
  };
  std::vector<Started> settingsStarts_;
};

bool Client::answerSettingsProgram(dbus::Message& message) {
  if (message.type() != dbus::MessageType::MethodCall || message.path() != kSettingsObject) return false;
  dbus::Message reply = message.createReply();
  if (message.interface() == "org.gtk.Actions" && message.member() == "DescribeAll") {
    // Asked first, to be sure the instance is there: it has no actions.
    reply << dbus::Container(dbus::Container::Type::Array, dbus::Signature("{s(bgav)}")) << dbus::ContainerEnd();
  } else if (message.interface() == "org.gtk.Application" && message.member() == "CommandLine") {
    // Each argument read on its own: read as a whole, the list of byte
    // strings comes back with each one holding the ones before it.
    dbus::ObjectPath path;
    message >> path >> dbus::Container(dbus::Container::Type::Array, dbus::Signature("ay"));
    Started started;
    for (bool name = true; message && !message.end(); name = false) {
      std::vector<std::uint8_t> bytes;
      message >> bytes;
      std::string text(bytes.begin(), bytes.end());
      while (!text.empty() && text.back() == '\0') text.pop_back();
      if (!name) started.arguments.push_back(text);
    }
    // Asked while it waits for the answer, so it is still running.
    started.program = programOf(message.sender());
    settingsStarts_.push_back(std::move(started));
    reply << std::int32_t(0);
  } else {
    reply = message.createError("org.freedesktop.DBus.Error.UnknownMethod", "not answered by the smoke test");
  }
  static_cast<void>(reply.send());
  return true;
}

std::string Client::programOf(const std::string& connection) {
  dbus::Message call = bus_.createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                             "GetConnectionUnixProcessID");
  call << connection;
  dbus::Message reply;
  std::uint32_t pid = 0;
  if (!callOk(call, reply, "GetConnectionUnixProcessID")) return {};
  reply >> pid;
  std::error_code ec;
  const std::filesystem::path program =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : program.string();
}

bool Client::settingsStartedWith(const std::vector<std::string>& arguments) const {
  const char* installed = std::getenv("VELTO_SMOKE_SETTINGS_PROGRAM");
  return installed != nullptr && !settingsStarts_.empty() && settingsStarts_.back().arguments == arguments &&
         settingsStarts_.back().program == installed;
}

void Client::record(dbus::Message& message) {
  if (message.type() != dbus::MessageType::Signal) return;
  if (message.interface() == kInputContext && message.path() == ic_) {
    if (message.member() == "CommitString") {
      std::string text;
      message >> text;
      commits_.push_back(text);
      typed_ += text;
    } else if (message.member() == "ForwardKey") {
      std::uint32_t keyval = 0, states = 0;
      bool release = false;
      message >> keyval >> states >> release;
      if (message && !release) {
        ++forwardedPresses_;
        if (states == 0) typeInApplication(keyval);
      }
    } else if (message.member() == "UpdateFormattedPreedit") {
      std::vector<dbus::DBusStruct<std::string, int>> preedit;
      int cursor = 0;
      message >> preedit >> cursor;
      panel_.preedit.clear();
      for (const auto& piece : preedit) panel_.preedit += std::get<0>(piece.data());
      if (panel_.preedit.empty()) ++panel_.emptied;
    } else if (message.member() == "UpdateClientSideUI") {
      std::vector<dbus::DBusStruct<std::string, int>> preedit, auxUp, auxDown;
      std::vector<dbus::DBusStruct<std::string, std::string>> candidates;
      int cursor = 0, index = 0, layout = 0;
      bool hasPrev = false, hasNext = false;
      message >> preedit >> cursor >> auxUp >> auxDown >> candidates >> index >> layout >> hasPrev >> hasNext;
      if (!message) {
        std::fprintf(stderr, "smoke: UpdateClientSideUI with signature %s\n", message.signature().c_str());
        return;
      }
      panel_.candidates.clear();
      for (const auto& candidate : candidates) panel_.candidates.push_back(std::get<1>(candidate.data()));
      panel_.hasPrev = hasPrev;
      panel_.hasNext = hasNext;
      ++panel_.updates;
    }
  } else if (message.interface() == kKimpanel) {
    // Properties travel as "/Fcitx/<action>:<short text>:<icon>:<long text>:<hints>".
    std::vector<std::string> texts;
    if (message.member() == "RegisterProperties") {
      message >> texts;
    } else if (message.member() == "UpdateProperty") {
      std::string one;
      message >> one;
      texts.push_back(one);
    }
    for (const std::string& text : texts) {
      const std::size_t colon = text.find(':');
      if (!text.starts_with("/Fcitx/") || colon == std::string::npos) continue;
      const std::size_t next = text.find(':', colon + 1);
      properties_[text.substr(7, colon - 7)] = text.substr(colon + 1, next == std::string::npos ? next : next - colon - 1);
      // The long text, after the icon: the input-mode action names the mode.
      const std::size_t icon = next == std::string::npos ? next : text.find(':', next + 1);
      if (icon != std::string::npos) {
        const std::size_t end = text.find(':', icon + 1);
        longTexts_[text.substr(7, colon - 7)] = text.substr(icon + 1, end == std::string::npos ? end : end - icon - 1);
      }
    }
  }
}

bool Client::rewritePinyinConfig() {
  const char* path = std::getenv("VELTO_SMOKE_PINYIN_TOML");
  if (path == nullptr) return false;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return false;
  const std::string temporary = std::string(path) + ".smoke";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text.str();
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

bool Client::setUp() {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!nameHasOwner(bus_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "smoke: %s never appeared on the bus\n", kService);
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  // The panel: the kimpanel route is taken once this name has an owner,
  // and its signals are broadcast.
  if (!bus_.requestName("org.kde.impanel", fcitx::Flags<dbus::RequestNameFlag>(0))) {
    std::fprintf(stderr, "smoke: cannot own org.kde.impanel\n");
    return false;
  }
  dbus::Message match = bus_.createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "AddMatch");
  match << std::string("type='signal',interface='") + kKimpanel + "'";
  if (!call(std::move(match), "AddMatch")) return false;

  dbus::Message create = bus_.createMethodCall(kService, "/org/freedesktop/portal/inputmethod",
                                               "org.fcitx.Fcitx.InputMethod1", "CreateInputContext");
  create << std::vector<dbus::DBusStruct<std::string, std::string>>{{"program", "velto-smoke"}};
  dbus::Message reply;
  if (!callOk(create, reply, "CreateInputContext")) return false;
  dbus::ObjectPath path;
  std::vector<std::uint8_t> uuid;
  reply >> path >> uuid;
  ic_ = path.path();
  filter_ = bus_.addFilter([this](dbus::Message& message) {
    record(message);
    return answerSettingsProgram(message);
  });
  // The application draws the candidate window itself from what it is sent.
  dbus::Message capability = icCall("SetCapability");
  capability << (static_cast<std::uint64_t>(fcitx::CapabilityFlag::Preedit) |
                 static_cast<std::uint64_t>(fcitx::CapabilityFlag::ClientSideInputPanel));
  if (!call(std::move(capability), "SetCapability")) return false;
  if (!call(icCall("FocusIn"), "FocusIn")) return false;
  dbus::Message select = bus_.createMethodCall(kService, "/controller", "org.fcitx.Fcitx.Controller1", "SetCurrentIM");
  select << std::string("velto");
  if (!call(std::move(select), "SetCurrentIM")) return false;
  dbus::Message created = bus_.createSignal("/org/kde/impanel", "org.kde.impanel", "PanelCreated");
  static_cast<void>(created.send());
  return true;
}

int Client::run() {
  if (!bus_.isOpen()) {
    std::fprintf(stderr, "smoke: no session bus\n");
    return 2;
  }
  if (!setUp()) return 1;
  bus_.attachEventLoop(&loop_);

  int passedAfterRewrite = -1;
  int passedAfterSwitch = -1;
  std::size_t commitsBefore = 0;
  int forwardedBefore = 0;
  int emptiedBefore = 0;
  std::vector<std::string> firstPage;
  std::vector<Step> steps = {
      {"the add-on takes keys", [&] { return probe('n'); }, 60s},
      {"the status area shows Chinese mode from the start", [&] { return property("velto-english") == "中"; }},
      {"nihao and a space commit 你好",
       [&] {
         commitsBefore = commits_.size();
         return type("nihao ") == 0;
       }},
      {"你好 was committed", [&] { return commits_.size() > commitsBefore && commits_.back() == "你好"; }},
      {"Right Shift switches to English",
       [&] {
         press(0xFFE2, 0, false);
         press(0xFFE2, kStateShift, true);
         return true;
       }},
      {"the status area shows English", [&] { return property("velto-english") == "英"; }},
      // Keys that change no switch leave the status area as it is.
      {"a letter in English mode goes to the application", [&] { return type("n") == 1; }},
      pause("a moment for the panel's signals", 300ms),
      {"the status area still shows English", [&] { return property("velto-english") == "英"; }, 0ms},
      {"Right Shift switches back",
       [&] {
         press(0xFFE2, 0, false);
         press(0xFFE2, kStateShift, true);
         return true;
       }},
      {"the status area shows Chinese again", [&] { return property("velto-english") == "中"; }},
      {"a comma is taken",
       [&] {
         commitsBefore = commits_.size();
         return type(",") == 0;
       }},
      pause("a moment for the panel's signals", 300ms),
      {"the Chinese comma was committed and the status area still shows Chinese punctuation",
       [&] {
         return commits_.size() > commitsBefore && commits_.back() == "，" &&
                property("velto-punctuation") == "中文标点";
       },
       0ms},
      {"ni shows candidates", [&] { return type("ni") == 0; }},
      {"the window says there is a next page and no previous one",
       [&] {
         firstPage = panel_.candidates;
         return !firstPage.empty() && panel_.hasNext && !panel_.hasPrev;
       }},
      {"the next-page arrow", [&] { return call(icCall("NextPage"), "NextPage"); }},
      {"the core's second page is shown",
       [&] { return !panel_.candidates.empty() && panel_.candidates != firstPage && panel_.hasPrev; }},
      {"the previous-page arrow", [&] { return call(icCall("PrevPage"), "PrevPage"); }},
      {"the first page is back", [&] { return panel_.candidates == firstPage && !panel_.hasPrev; }},
      {"Escape",
       [&] {
         press(0xFF1B, 0, false);
         press(0xFF1B, 0, true);
         return true;
       }},
      {"another program rewrites velto.toml", [&] { return rewritePinyinConfig(); }},
      {"the stamp check's interval passes",
       [&, start = std::chrono::steady_clock::time_point{}]() mutable {
         if (start == std::chrono::steady_clock::time_point{}) start = std::chrono::steady_clock::now();
         return std::chrono::steady_clock::now() - start > 400ms;
       }},
      {"no letter passes while the session reopens",
       [&] {
         commitsBefore = commits_.size();
         passedAfterRewrite = type("nihao ");
         return passedAfterRewrite == 0;
       }},
      {"你好 was committed after the rewrite",
       [&] { return commits_.size() > commitsBefore && commits_.back() == "你好"; }},
      // The scheme popup chooses Wubi, and the shape session opens for the
      // first time in this Fcitx5 while the user types on at a person's
      // pace and turns to keyboard-us (Ctrl+Space), then types abc there:
      // whether the session was ready in time or not, the Wubi keys reach
      // the application first.
      {"the scheme popup chooses 五笔 86, whose session opens",
       [&] {
         press('~', kStateCtrl | kStateShift, false);
         press('~', kStateCtrl | kStateShift, true);
         press('1', 0, false);
         press('1', 0, true);
         return true;
       }},
      {"wqvb and a space at 20 ms a key, Ctrl+Space to keyboard-us, and abc",
       [&] {
         typed_.clear();
         for (const char c : std::string("wqvb ")) {
           pressAsync(static_cast<std::uint32_t>(c), 0, false);
           pressAsync(static_cast<std::uint32_t>(c), 0, true);
           std::this_thread::sleep_for(kTypingPace);
         }
         pressAsync(' ', kStateCtrl, false);
         pressAsync(' ', kStateCtrl, true);
         for (const char c : std::string("abc")) {
           pressAsync(static_cast<std::uint32_t>(c), 0, false);
           pressAsync(static_cast<std::uint32_t>(c), 0, true);
         }
         return true;
       }},
      {"the application shows 你好abc or wqvb abc",
       [&] {
         if (pendingKeys_ != 0 || (typed_ != "你好abc" && typed_ != "wqvb abc")) return false;
         std::printf("smoke: the application got %s\n", typed_.c_str());
         return true;
       },
       5s},
      {"Ctrl+Space turns back to the add-on",
       [&] {
         keySlots_.clear();
         press(' ', kStateCtrl, false);
         press(' ', kStateCtrl, true);
         return true;
       }},
      {"the panel shows 仅形码", [&] { return modeShown("仅形码"); }},
      // "wq" is 你 only in Wubi.
      {"the shape session serves: wq shows 你 first",
       [&] {
         const bool shape = !panel_.candidates.empty() && panel_.candidates.front() == "你";
         press(0xFF1B, 0, false);  // Escape
         press(0xFF1B, 0, true);
         if (!shape) type("wq");
         return shape;
       },
       60s},
      {"wqvbtrwu and a space commit 你好我们 (Wubi 86, words of the pinyin profile)",
       [&] {
         commitsBefore = commits_.size();
         return type("wqvbtrwu ") == 0;
       }},
      {"你好我们 was committed", [&] { return commits_.size() > commitsBefore && commits_.back() == "你好我们"; }},
  };

  // Fcitx5 takes a panel's menu click in a moment after it arrives, or
  // right after a key that comes first: typed that soon, the first letter
  // goes to the profile left, and must still end in the word typed in the
  // profile chosen. Both profiles' sessions are open by now: each switch
  // takes one up from parking.
  for (const std::chrono::milliseconds delay : {20ms, 50ms, 100ms, 200ms}) {
    const std::string after = std::to_string(delay.count()) + " ms later";
    for (const bool toPinyin : {true, false}) {
      const char* mode = toPinyin ? "velto-profile-pinyin" : "velto-profile-shape";
      const std::string keys = toPinyin ? "nihao " : "wqvb ";
      steps.push_back({std::string("the menu chooses ") + (toPinyin ? "仅拼音" : "仅形码") + ", and " + keys +
                           "follows " + after,
                       [&, mode, keys, delay] {
                         commitsBefore = commits_.size();
                         forwardedBefore = forwardedPresses_;
                         if (!trigger(mode)) return false;
                         std::this_thread::sleep_for(delay);
                         passedAfterSwitch = type(keys, kTypingPace);
                         return true;
                       }});
      steps.push_back({"你好 was committed, no letter lost", [&] {
                         return passedAfterSwitch == 0 && committedSince(commitsBefore, forwardedBefore, {"你好"});
                       }});
    }
  }

  const std::vector<Step> more = {
      // A word begun in pinyin goes on in the shape profile chosen from the
      // menu, then back in pinyin chosen in the configuration tool, and
      // ends there: not a letter of it is lost.
      {"the menu chooses 仅拼音, and nih follows at once",
       [&] {
         commitsBefore = commits_.size();
         forwardedBefore = forwardedPresses_;
         if (!trigger("velto-profile-pinyin")) return false;
         passedAfterSwitch = type("nih", kTypingPace);
         return true;
       }},
      {"the preedit shows nih", [&] { return preeditSpells("nih"); }},
      {"the menu chooses 仅形码 in the middle of the word",
       [&] {
         emptiedBefore = panel_.emptied;
         return trigger("velto-profile-shape");
       }},
      // The pinyin session's preedit goes at the switch; then the shape
      // session shows the word.
      {"the shape session shows nih",
       [&] { return modeShown("仅形码") && panel_.emptied > emptiedBefore && preeditSpells("nih"); }},
      {"the configuration tool chooses 仅拼音, and ao and a space follow at once",
       [&] {
         if (!toolChooses("Pinyin")) return false;
         passedAfterSwitch += type("ao ", kTypingPace);
         return true;
       }},
      {"你好 was committed, no letter of nih lost",
       [&] { return passedAfterSwitch == 0 && committedSince(commitsBefore, forwardedBefore, {"你好"}); }},
      // The status area follows the configuration tool's switches, also to
      // a parked session, with no key or focus change.
      {"the configuration tool chooses 仅形码", [&] { return toolChooses("Shape"); }},
      {"the panel shows 仅形码 with no key typed", [&] { return modeShown("仅形码"); }, 3s},
      {"the configuration tool chooses 仅拼音", [&] { return toolChooses("Pinyin"); }},
      {"the panel shows 仅拼音 with no key typed", [&] { return modeShown("仅拼音"); }, 3s},
      // Another program's change drops the parked sessions: the shape
      // session chosen next from the menu opens again.
      {"another program rewrites velto.toml again", [&] { return rewritePinyinConfig(); }},
      pause("the stamp check's interval passes again", 400ms),
      {"a letter notices the change", [&] { return probe('n'); }},
      // What a panel sends when its status-area menu entry is clicked. The
      // keys follow at once, as a user types them, without waiting for the
      // panel to show the choice: they wait for the shape session, and none
      // reaches the pinyin session or the application.
      {"the status-area menu switches to the shape-only mode, and wqvb and a space follow at once",
       [&] {
         commitsBefore = commits_.size();
         forwardedBefore = forwardedPresses_;
         if (!trigger("velto-profile-shape")) return false;
         passedAfterSwitch = type("wqvb ", kTypingPace);
         return true;
       }},
      {"你好 was committed right after the switch",
       [&] { return passedAfterSwitch == 0 && committedSince(commitsBefore, forwardedBefore, {"你好"}); }},
      {"the panel shows 仅形码 again", [&] { return modeShown("仅形码"); }},
      // The tools menu and the settings hotkey start the installed program,
      // found on the search path Fcitx5 was given.
      {"this client answers for the running settings program",
       [&] { return bus_.requestName(kSettingsApplication, fcitx::Flags<dbus::RequestNameFlag>(0)); }},
      {"功能设置… in the tools menu", [&] { return trigger("velto-tools-settings"); }},
      {"it starts the installed velto-settings with no argument", [&] { return settingsStartedWith({}); }},
      {"词库管理… in the tools menu", [&] { return trigger("velto-tools-vocabulary"); }},
      {"it starts the installed velto-settings with --dict", [&] { return settingsStartedWith({"--dict"}); }},
      {"the settings hotkey Ctrl+/",
       [&] {
         settingsStarts_.clear();
         press('/', kStateCtrl, false);
         press('/', kStateCtrl, true);
         return true;
       }},
      {"it starts the installed velto-settings again", [&] { return settingsStartedWith({}); }},
  };
  steps.insert(steps.end(), more.begin(), more.end());

  // Fcitx5 has just started again after another program chose the
  // shape-only mode in velto.toml: the mode is kept, and Wubi types.
  if (shapeAfterRestart_) {
    steps = {
        {"the add-on takes keys", [&] { return probe('n'); }, 60s},
        {"the status area shows the shape-only mode", [&] { return longText("velto-profile") == "仅形码"; }},
        {"wqvb and a space commit 你好",
         [&] {
           commitsBefore = commits_.size();
           return type("wqvb ") == 0;
         }},
        {"你好 was committed", [&] { return commits_.size() > commitsBefore && commits_.back() == "你好"; }},
    };
  }

  const int status = runSteps(steps);
  for (const auto& text : commits_) std::printf("commit: %s\n", text.c_str());
  if (status != 0) {
    std::fprintf(stderr, "smoke: velto-english shows \"%s\"; the window has %zu candidates (prev %d, next %d)",
                 property("velto-english").c_str(), panel_.candidates.size(), panel_.hasPrev, panel_.hasNext);
    std::fprintf(stderr, "; letters passed after the rewrite: %d, after a switch: %d\n", passedAfterRewrite,
                 passedAfterSwitch);
    std::fprintf(stderr, "smoke: the preedit last showed \"%s\"; the application's text: \"%s\" (%d keys unanswered)\n",
                 panel_.preedit.c_str(), typed_.c_str(), pendingKeys_);
    for (const Started& started : settingsStarts_) {
      std::string arguments;
      for (const auto& argument : started.arguments) arguments += " " + argument;
      std::fprintf(stderr, "smoke: the settings program started:%s, as %s\n", arguments.c_str(),
                   started.program.c_str());
    }
    std::string shown;
    for (const auto& candidate : panel_.candidates) shown += " " + candidate;
    std::fprintf(stderr, "smoke: the window last showed:%s\n", shown.c_str());
  }
  filter_.reset();
  return status;
}

int Client::runSteps(std::vector<Step>& steps) {
  int status = 0;
  std::size_t current = 0;
  auto started = std::chrono::steady_clock::now();
  std::unique_ptr<fcitx::EventSourceTime> ticker = loop_.addTimeEvent(
      CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + 20'000, 0, [&](fcitx::EventSourceTime* timer, std::uint64_t) {
        while (current < steps.size() && steps[current].holds()) {
          std::printf("smoke: ok: %s\n", steps[current].what.c_str());
          ++current;
          started = std::chrono::steady_clock::now();
        }
        if (current < steps.size() && std::chrono::steady_clock::now() - started > steps[current].timeout) {
          std::fprintf(stderr, "smoke: FAILED: %s\n", steps[current].what.c_str());
          status = 1;
          current = steps.size();
        }
        if (current >= steps.size()) {
          // Fcitx5 is asked to exit from inside the loop.
          if (!keepRunning_) {
            dbus::Message exit =
                bus_.createMethodCall(kService, "/controller", "org.fcitx.Fcitx.Controller1", "Exit");
            static_cast<void>(exit.send());
            bus_.flush();
          }
          bus_.detachEventLoop();
          loop_.exit();
          return true;
        }
        timer->setTime(fcitx::now(CLOCK_MONOTONIC) + 20'000);
        timer->setOneShot();
        return true;
      });
  loop_.exec();
  return status;
}

int Client::runLearning() {
  if (!bus_.isOpen()) {
    std::fprintf(stderr, "smoke: no session bus\n");
    return 2;
  }
  if (!setUp()) return 1;
  bus_.attachEventLoop(&loop_);
  // The second candidate of each, so that its use is something to learn.
  const std::vector<std::string> inputs = {"women", "shijie", "zhongguo", "pengyou", "xuexi", "gongzuo"};
  struct Learned {
    std::string word;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Learned> learned;
  std::size_t commitsBefore = 0;
  std::vector<Step> steps = {
      {"the add-on takes keys", [&] { return probe('n'); }, 60s},
      // Whatever profile the last run left, the words are pinyin.
      // The first word is typed at once, as a person types: its keys wait
      // for the pinyin session if it opens.
      {"the menu chooses pinyin only", [&] { return trigger("velto-profile-pinyin"); }},
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    steps.push_back({"a commit a second: " + inputs[i], [&, i] {
                       if (i > 0 && std::chrono::steady_clock::now() < learned.front().at + i * 1s) return false;
                       commitsBefore = commits_.size();
                       return type(inputs[i] + "2", i == 0 ? kTypingPace : 0ms) == 0;
                     }});
    steps.push_back({"it was committed", [&] {
                       if (commits_.size() <= commitsBefore) return false;
                       learned.push_back({commits_.back(), std::chrono::steady_clock::now()});
                       return true;
                     }});
  }
  const int status = runSteps(steps);
  // Due on disk by now: the flush comes at most three seconds after a
  // commit, and half a second more is left for its timer.
  const auto now = std::chrono::steady_clock::now();
  for (const Learned& one : learned)
    if (now - one.at >= 3500ms) std::printf("learned: %s\n", one.word.c_str());
  std::fflush(stdout);
  filter_.reset();
  return status;
}

// 0 when every word is in the candidate use of some store in `dir`.
int checkLearned(const std::string& dir, const std::vector<std::string>& words) {
  std::set<std::string> stored;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".db") continue;
    sqlite3* db = nullptr;
    // Read-write, so that the log of a killed writer is read in.
    if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT word FROM candidate_frequency", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
          stored.emplace(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
  }
  int missing = 0;
  for (const std::string& word : words) {
    if (stored.contains(word)) continue;
    std::fprintf(stderr, "smoke: %s was committed over three seconds before the kill and is not stored\n",
                 word.c_str());
    ++missing;
  }
  return missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--learned" && argc > 2)
    return checkLearned(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  if (mode == "--learning") return Client(true).runLearning();
  Client client(mode == "--keep-running");
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--shape-after-restart") client.checkShapeAfterRestart();
  return client.run();
}
