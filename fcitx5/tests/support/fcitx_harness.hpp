#pragma once
// A real Fcitx5 inside the test process, with the add-on loaded from the
// build tree as Fcitx5 loads it, one focused input context of the test
// frontend, and the commits and log lines it produced. Fcitx5 runs its
// event loop on a thread of its own; the test hands it work with `run` and
// waits for asynchronous results with `waitFor`, never with fixed sleeps.
// No X server and no bus are needed.
#include <fcitx-utils/capabilityflags.h>
#include <fcitx-utils/key.h>
#include <fcitx/inputcontext.h>
#include <fcitx/instance.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace velto {
class VeltoEngine;
}

namespace fcitx_harness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Options {
  fs::path systemRoot;   // VELTO_SYSTEM_DATA_ROOT; empty: left as it is
  fs::path userRoot;     // VELTO_DATA_ROOT
  std::chrono::seconds watchdog = 120s;  // ends a stuck test
  bool preeditCapability = true;         // the client shows preedit itself
  // The client commits the preedit it shows when the focus moves, as Qt's
  // does (Fcitx5 then leaves that to it).
  bool clientCommitsPreedit = false;
  bool surroundingText = false;  // the client tells the text around the caret
  // Add-ons enabled besides the test frontend and velto, such as
  // "classicui" (a stand-in that logs when its configuration is reloaded).
  std::vector<std::string> extraAddons;
};

class Harness {
 public:
  static constexpr int kFocusedWindow = -3;

  // Sets the environment, starts Fcitx5 and waits until the context is
  // focused with the add-on's input method (or the start failed: `ready`).
  explicit Harness(Options options);
  // Leaves the event loop (destroying the engine without deactivating) and
  // joins Fcitx5's thread.
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  bool ready() const { return ready_; }

  // Runs `fn` on Fcitx5's loop and returns its result.
  template <class F>
  std::invoke_result_t<F> run(F&& fn) {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    std::future<R> result = task->get_future();
    post([task] { (*task)(); });
    if (result.wait_for(options_.watchdog) != std::future_status::ready) {
      std::fprintf(stderr, "fcitx harness: the event loop did not run the task\n");
      std::abort();
    }
    return result.get();
  }

  // Checks `predicate` on the loop every few milliseconds until it holds;
  // false when `timeout` passed first.
  bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 30s);

  // Only on the loop (inside `run`).
  fcitx::Instance& instance() { return *instance_; }
  fcitx::InputContext* inputContext();
  velto::VeltoEngine* engine();  // null until Fcitx5 loaded the add-on

  // Sends a key event to the context on the loop; true when it was accepted
  // (the application does not get it).
  bool key(const fcitx::Key& key, bool release = false);
  bool key(const std::string& name, bool release = false) { return key(fcitx::Key(name), release); }

  // A second window: another context of the test frontend, made once; its
  // number is 1 (the first window's is 0). `focusWindow` moves the focus as
  // a click into that window does.
  int secondWindow();
  // One more window (context), numbered after the others.
  int addWindow();
  int windowCount();
  void focusWindow(int window);
  // Only on the loop: the context of window `window`.
  fcitx::InputContext* inputContext(int window);
  // A key event to the window's context (whether it has the focus or not).
  bool keyTo(int window, const fcitx::Key& key, bool release = false);

  // Everything a window's application got, in the order it got it:
  // "commit <text>", "forward <key>" for a key the add-on handed on after
  // taking it, and "key <key>" for a key sent with `key` or `keyTo` that
  // the input method did not take (the application types it itself); key
  // names end in " up" for a release. "delete <offset> <count>", a deletion
  // of the text around the caret, goes to the focused window and is in the
  // stream under kFocusedWindow.
  std::vector<std::string> received(int window = 0) const;
  // Everything every window got, and what the test noted with `note`, in
  // one order: the window's number and the entry.
  std::vector<std::pair<int, std::string>> stream() const;
  // Adds the test's own entry to the stream (what a client did by itself).
  void note(int window, std::string what);
  // Presses and releases each character's key.
  void type(const std::string& letters);

  std::vector<std::string> commits() const;
  // The keys the add-on handed on to the application after taking them
  // first, in order: the key's name, with " up" for a release.
  std::vector<std::string> forwardedKeys() const;
  std::vector<std::string> logLines() const;
  void clearRecords();
  // The log lines that contain `text`.
  std::vector<std::string> logLinesWith(const std::string& text) const;

 private:
  void post(std::function<void()> fn);
  fcitx::CapabilityFlags capabilities() const;
  void threadMain();

  Options options_;
  std::thread thread_;
  std::unique_ptr<fcitx::Instance> instance_;
  std::promise<bool> started_;
  bool ready_ = false;

  struct Records;
  std::shared_ptr<Records> records_;
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

// A fresh directory per call, below the process's own scratch directory.
fs::path scratchDir(const std::string& name);

// Fcitx5's user configuration directory (conf/velto.conf lives below it).
// Fcitx5 reads its directories once per process, so every harness of a
// process shares it.
fs::path fcitxConfigHome();

}  // namespace fcitx_harness
