// Types "nihao" and a space into a running Fcitx5 through its D-Bus
// frontend, as an application does, and checks that 你好 is committed.
// Run on a private session bus where fcitx5 with the add-on is starting;
// exit status 0 on success. Asks Fcitx5 to exit at the end, unless given
// --keep-running (the caller then talks to Fcitx5 further and ends it).
#include <fcitx-utils/dbus/bus.h>
#include <fcitx-utils/dbus/message.h>
#include <fcitx-utils/event.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dbus = fcitx::dbus;
using namespace std::chrono_literals;

namespace {

constexpr const char* kService = "org.fcitx.Fcitx5";
constexpr const char* kInputContext = "org.fcitx.Fcitx.InputContext1";
constexpr std::uint64_t kCallTimeout = 10'000'000;  // µs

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

// Fcitx5 may exit before it answers: the reply is not waited for.
void askToExit(dbus::Bus& bus) {
  dbus::Message exit = bus.createMethodCall(kService, "/controller", "org.fcitx.Fcitx.Controller1", "Exit");
  static_cast<void>(exit.send());
  bus.flush();
}

}  // namespace

int main(int argc, char** argv) {
  const bool keepRunning = argc > 1 && std::string(argv[1]) == "--keep-running";
  fcitx::EventLoop loop;
  dbus::Bus bus(dbus::BusType::Session);
  if (!bus.isOpen()) {
    std::fprintf(stderr, "smoke: no session bus\n");
    return 2;
  }
  bus.attachEventLoop(&loop);
  int status = 1;
  bool exitAsked = false;
  std::function<void()> gotCommit;
  std::vector<std::string> commits;
  std::unique_ptr<dbus::Slot> filter;
  do {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!nameHasOwner(bus)) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "smoke: %s never appeared on the bus\n", kService);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (!nameHasOwner(bus)) break;

    dbus::Message create = bus.createMethodCall(kService, "/org/freedesktop/portal/inputmethod",
                                                "org.fcitx.Fcitx.InputMethod1", "CreateInputContext");
    create << std::vector<dbus::DBusStruct<std::string, std::string>>{{"program", "velto-smoke"}};
    dbus::Message reply;
    if (!callOk(create, reply, "CreateInputContext")) break;
    dbus::ObjectPath path;
    std::vector<std::uint8_t> uuid;
    reply >> path >> uuid;
    const std::string ic = path.path();

    filter = bus.addFilter([&](dbus::Message& message) {
      if (message.type() == dbus::MessageType::Signal && message.interface() == kInputContext &&
          message.member() == "CommitString" && message.path() == ic) {
        std::string text;
        message >> text;
        commits.push_back(text);
        if (gotCommit) gotCommit();
      }
      return false;
    });

    dbus::Message focus = bus.createMethodCall(kService, ic.c_str(), kInputContext, "FocusIn");
    if (!callOk(focus, reply, "FocusIn")) break;
    dbus::Message select =
        bus.createMethodCall(kService, "/controller", "org.fcitx.Fcitx.Controller1", "SetCurrentIM");
    select << std::string("velto");
    if (!callOk(select, reply, "SetCurrentIM")) break;

    auto press = [&](std::uint32_t keyval, bool release) {
      dbus::Message key = bus.createMethodCall(kService, ic.c_str(), kInputContext, "ProcessKeyEvent");
      key << keyval << std::uint32_t(0) << std::uint32_t(0) << release << std::uint32_t(0);
      dbus::Message answer;
      bool accepted = false;
      if (callOk(key, answer, "ProcessKeyEvent")) answer >> accepted;
      return accepted;
    };
    // Keys pass through while the session opens in the background: probe
    // with "n" until the add-on takes it, then take it back.
    bool ready = false;
    while (!(ready = press('n', false)) && std::chrono::steady_clock::now() < deadline) {
      press('n', true);
      std::this_thread::sleep_for(100ms);
    }
    if (!ready) {
      std::fprintf(stderr, "smoke: the add-on never took a key\n");
      break;
    }
    press('n', true);
    press(0xFF08, false);  // BackSpace
    press(0xFF08, true);
    for (char c : std::string("nihao ")) {
      press(static_cast<std::uint32_t>(c), false);
      press(static_cast<std::uint32_t>(c), true);
    }
    // The signal is still queued: run the loop until it comes. Fcitx5 is
    // asked to exit from inside the loop, because leaving a loop that the
    // bus is attached to closes the connection.
    std::unique_ptr<fcitx::EventSource> finish;
    auto done = [&] {
      if (!finish) finish = loop.addDeferEvent([&](fcitx::EventSource*) {
        if (!keepRunning) askToExit(bus);
        exitAsked = true;
        bus.detachEventLoop();
        loop.exit();
        return true;
      });
    };
    gotCommit = done;
    auto timeout = loop.addTimeEvent(CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + 10'000'000, 0,
                                     [&](fcitx::EventSourceTime*, std::uint64_t) {
                                       done();
                                       return true;
                                     });
    loop.exec();
    gotCommit = nullptr;
    for (const auto& text : commits) std::printf("commit: %s\n", text.c_str());
    status = !commits.empty() && commits.back() == "你好" ? 0 : 1;
  } while (false);

  if (!exitAsked && !keepRunning) askToExit(bus);
  filter.reset();
  bus.detachEventLoop();
  return status;
}
