// Fcitx5 in the test process: environment, start-up on its own thread, the
// focused test context, and the records of commits and log lines.
#include "fcitx_harness.hpp"

#include <fcitx-utils/capabilityflags.h>
#include <fcitx-utils/event.h>
#include <fcitx-utils/eventdispatcher.h>
#include <fcitx-utils/log.h>
#include <fcitx-utils/testing.h>
#include <fcitx/addonmanager.h>
#include <fcitx/event.h>
#include <fcitx/inputcontextmanager.h>
#include <fcitx/inputmethodgroup.h>
#include <fcitx/inputmethodmanager.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <streambuf>

#include "testfrontend_public.h"
#include "velto_engine.hpp"

namespace fcitx_harness {

namespace {

// Collects Fcitx5's log output line by line; written on Fcitx5's thread,
// read on the test's.
class LineSink : public std::streambuf {
 public:
  // Returns a copy, so the test can walk the lines while Fcitx5's thread goes on logging.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Called with each complete line, on the thread that logged it.
  void listen(std::function<void(const std::string&)> listener) {
    // Takes the mutex that put runs under, so once this returns the previous listener is neither
    // running nor called again.
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }

 protected:
  // The sink sets no buffer, so single characters arrive here one at a time. For eof the return
  // value is 0, which is not eof and so tells the stream that nothing failed.
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    std::lock_guard lock(mutex_);
    put(static_cast<char>(c));
    return c;
  }
  // One lock spans the whole block, so characters written by two threads at once do not mix inside
  // it.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    for (std::streamsize i = 0; i < n; ++i) put(s[i]);
    return n;
  }

 private:
  // The caller holds mutex_. Writing "a\nb" stores the line "a" and keeps "b" in partial_ until
  // its newline comes. The listener runs under the same non-recursive mutex, so it must neither
  // log nor read this sink, or its thread locks up.
  void put(char c) {
    if (c == '\n') {
      lines_.push_back(std::move(partial_));
      partial_.clear();
      if (listener_) listener_(lines_.back());
      // Echoed for the test's own output when something fails.
      std::fprintf(stderr, "%s\n", lines_.back().c_str());
    } else {
      partial_.push_back(c);
    }
  }

  mutable std::mutex mutex_;
  std::string partial_;
  std::vector<std::string> lines_;
  std::function<void(const std::string&)> listener_;
};

// The first call redirects Fcitx5's log for the rest of the process; later calls only return the
// same sink. The stream is static too, since the log keeps using it after this function returns.
LineSink& logSink() {
  static LineSink* sink = [] {
    auto* s = new LineSink;  // lives as long as Fcitx5 may log
    static std::ostream stream(s);
    fcitx::Log::setLogStream(stream);
    fcitx::Log::setLogRule("*=4");  // Info and above
    return s;
  }();
  return *sink;
}

// Made once per process and emptied at that moment, so files left under a reused process id do not
// leak in. With VELTO_TEST_TMP set to /t and process id 12 it is /t/fcitx5-12.
fs::path processDir() {
  static const fs::path dir = [] {
    const char* base = std::getenv("VELTO_TEST_TMP");
    fs::path d = fs::path(base ? base : fs::temp_directory_path().string()) / ("fcitx5-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

// The counter is shared by all names: a first call with "bin" gives bin-0 and a following one with
// "data" gives data-1.
fs::path scratchDir(const std::string& name) {
  static std::atomic<int> counter{0};
  const fs::path dir = processDir() / (name + "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

fs::path fcitxConfigHome() { return processDir() / "fcitx-config"; }

// Held through shared_ptr, because the log listener and the event watchers keep references of
// their own. Both threads use it, so the lists are read and changed under the mutex.
struct Harness::Records {
  mutable std::mutex mutex;
  std::vector<std::string> commits;
  std::vector<std::string> forwarded;
  std::vector<std::pair<int, std::string>> received;  // by window
};

// What belongs to Fcitx5's thread. Apart from scheduling on the dispatcher and reading `running`,
// the test's thread reaches these members through `run`, which is why uuids has no lock.
struct Harness::Loop {
  fcitx::EventDispatcher dispatcher;
  std::unique_ptr<fcitx::EventSourceTime> watchdog;
  std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>> commitWatcher;
  std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>> forwardWatcher;
  std::vector<fcitx::ICUUID> uuids;  // by window
  std::atomic<bool> running{false};
  // The window of a context, or -1.
  int windowOf(fcitx::InputContext* ic) const {
    // Contexts are compared by UUID and not by pointer, so no pointer to a context is kept here
    // that could outlive it.
    for (std::size_t i = 0; i < uuids.size(); ++i)
      if (ic != nullptr && ic->uuid() == uuids[i]) return static_cast<int>(i);
    return -1;
  }
};

Harness::Harness(Options options)
    : options_(std::move(options)), records_(std::make_shared<Records>()), loop_(std::make_unique<Loop>()) {
  logSink().clear();  // each harness records its own Fcitx5's lines
  // The test frontend tells of a deletion of surrounding text only in its
  // log; it is always the focused context's.
  logSink().listen([records = records_](const std::string& line) {
    // A line ending in "] DeleteSurrounding: -2 2" becomes the entry "delete -2 2". The records'
    // mutex is taken here while the sink's is already held, so no code may take the two in the
    // opposite order.
    static const std::string kMark = "] DeleteSurrounding: ";
    const std::size_t at = line.find(kMark);
    if (at == std::string::npos) return;
    std::lock_guard lock(records->mutex);
    records->received.emplace_back(Harness::kFocusedWindow, "delete " + line.substr(at + kMark.size()));
  });
  // Everything the Fcitx5 thread and the add-on read is set before it starts.
  fcitx::setupTestingEnvironment(VELTO_FCITX5_BINARY_DIR, {VELTO_FCITX5_ADDON_DIR, VELTO_FCITX5_TEST_ADDON_DIR},
                                 {VELTO_FCITX5_DATA_DIR, VELTO_FCITX5_TEST_DATA_DIR});
  fs::create_directories(fcitxConfigHome());
  fs::create_directories(processDir() / "fcitx-data");
  // The testing set-up hides the user directories; conf/velto.conf lives there.
  ::unsetenv("SKIP_FCITX_USER_PATH");
  ::setenv("FCITX_CONFIG_HOME", fcitxConfigHome().c_str(), 1);
  ::setenv("FCITX_DATA_HOME", (processDir() / "fcitx-data").c_str(), 1);
  // The XDG base directory specification asks for a runtime directory that only its owner can
  // enter, hence the mode 0700 below.
  const fs::path runtime = processDir() / "runtime";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // An empty root leaves the variable alone, so a value set by an earlier harness of the process
  // still holds.
  if (!options_.systemRoot.empty()) ::setenv("VELTO_SYSTEM_DATA_ROOT", options_.systemRoot.c_str(), 1);
  if (!options_.userRoot.empty()) ::setenv("VELTO_DATA_ROOT", options_.userRoot.c_str(), 1);

  // threadMain gives the promise its value once, from the first task on the loop. A false value
  // still counts as an answer: the constructor returns and ready() is false.
  std::future<bool> started = started_.get_future();
  thread_ = std::thread([this] { threadMain(); });
  if (started.wait_for(options_.watchdog) != std::future_status::ready) {
    std::fprintf(stderr, "fcitx harness: Fcitx5 did not start\n");
    std::abort();
  }
  ready_ = started.get();
}

// The exit is posted so that it runs on the loop's own thread. If the loop has already ended, as
// after the watchdog, only the join is left. The listener is removed after the join, so lines
// logged during shutdown still reach it.
Harness::~Harness() {
  if (loop_->running) post([this] { instance_->exit(); });
  thread_.join();
  logSink().listen(nullptr);
}

// Body of Fcitx5's thread: the instance is created, run and destroyed here, so the add-on is also
// unloaded on this thread.
void Harness::threadMain() {
  std::string enabled = "--enable=testfrontend,velto";
  // With "recordingpanel" as the extra add-on the option reads
  // --enable=testfrontend,velto,recordingpanel; all others stay off through --disable=all.
  for (const std::string& addon : options_.extraAddons) enabled += "," + addon;
  std::vector<std::string> args = {"fcitx5-test", "--disable=all", enabled};
  // The pointers lead into the strings of args, so args must be complete before this loop and must
  // not change after it.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // Fcitx5 reads its options with getopt, whose position is global: without
  // a reset every Fcitx5 after the first in a process ignores them and
  // loads every add-on it finds.
  optind = 0;
  instance_ = std::make_unique<fcitx::Instance>(static_cast<int>(argv.size()), argv.data());
  instance_->addonManager().registerDefaultLoader(nullptr);
  loop_->dispatcher.attach(&instance_->eventLoop());
  // Ends a loop that is still turning but whose test never finishes. A loop blocked inside a task
  // cannot reach this timer; for that case `run` has its own time limit on the test's thread.
  loop_->watchdog = instance_->eventLoop().addTimeEvent(
      CLOCK_MONOTONIC,
      fcitx::now(CLOCK_MONOTONIC) +
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(options_.watchdog).count()),
      0, [this](fcitx::EventSourceTime*, std::uint64_t) {
        std::fprintf(stderr, "fcitx harness: watchdog expired, leaving the event loop\n");
        instance_->exit();
        return true;
      });
  // Add-ons load inside exec(): the context is made from the loop.
  loop_->dispatcher.schedule([this] {
    fcitx::Instance& instance = *instance_;
    auto records = records_;
    Loop* loop = loop_.get();
    // The watchers hold the records by shared_ptr but the Loop by plain pointer. That holds
    // because they are reset before this thread ends, and the destructor joins the thread before
    // loop_ goes.
    loop_->commitWatcher = instance.watchEvent(
        fcitx::EventType::InputContextCommitString, fcitx::EventWatcherPhase::Default,
        [records, loop](fcitx::Event& event) {
          auto& commit = static_cast<fcitx::CommitStringEvent&>(event);
          std::lock_guard lock(records->mutex);
          records->commits.push_back(commit.text());
          records->received.emplace_back(loop->windowOf(commit.inputContext()), "commit " + commit.text());
        });
    loop_->forwardWatcher = instance.watchEvent(
        fcitx::EventType::InputContextForwardKey, fcitx::EventWatcherPhase::Default,
        [records, loop](fcitx::Event& event) {
          auto& forward = static_cast<fcitx::ForwardKeyEvent&>(event);
          const std::string name = forward.rawKey().toString() + (forward.isRelease() ? " up" : "");
          std::lock_guard lock(records->mutex);
          records->forwarded.push_back(name);
          records->received.emplace_back(loop->windowOf(forward.inputContext()), "forward " + name);
        });
    // The group is reduced to the one input method, which is also its default, so a context gets
    // velto as soon as it has the focus.
    fcitx::InputMethodGroup group = instance.inputMethodManager().currentGroup();
    group.inputMethodList().clear();
    group.inputMethodList().emplace_back("velto");
    group.setDefaultInputMethod("velto");
    instance.inputMethodManager().setGroup(std::move(group));

    // Each early return below first sets the promise, since the constructor is blocked on it until
    // the watchdog time is over.
    fcitx::AddonInstance* frontend = instance.addonManager().addon("testfrontend");
    if (frontend == nullptr) {
      started_.set_value(false);
      return;
    }
    loop_->uuids.push_back(frontend->call<fcitx::ITestFrontend::createInputContext>("velto-test"));
    fcitx::InputContext* ic = instance.inputContextManager().findByUUID(loop_->uuids.front());
    if (ic == nullptr) {
      started_.set_value(false);
      return;
    }
    // Set before focusIn, so the add-on already sees the client's capabilities when it is
    // activated.
    ic->setCapabilityFlags(capabilities());
    ic->focusIn();
    started_.set_value(instance.inputMethod(ic) == "velto" && engine() != nullptr);
  });
  // Set before exec, and the promise is fulfilled from inside exec, so the constructor cannot
  // return while this is still false.
  loop_->running = true;
  instance_->exec();
  loop_->running = false;
  // Watchers, timer and dispatcher are tied to the instance and its event loop, so they are let go
  // before the instance is destroyed.
  loop_->commitWatcher.reset();
  loop_->forwardWatcher.reset();
  loop_->watchdog.reset();
  loop_->dispatcher.detach();
  instance_.reset();  // unloads the add-on: the engine is destroyed here
}

void Harness::post(std::function<void()> fn) { loop_->dispatcher.schedule(std::move(fn)); }

// The predicate is checked at least once, even with a timeout of zero, because the deadline is
// looked at only after a failed check. The sleep is on the test's thread, so the loop keeps
// working. Calling this from the loop would block it: `run` would wait for a task that its own
// thread has to execute.
bool Harness::waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (run([&] { return predicate(); })) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

fcitx::InputContext* Harness::inputContext() { return inputContext(0); }

// A window number that was never handed out makes at() throw std::out_of_range.
fcitx::InputContext* Harness::inputContext(int window) {
  return instance_->inputContextManager().findByUUID(loop_->uuids.at(static_cast<std::size_t>(window)));
}

fcitx::CapabilityFlags Harness::capabilities() const {
  fcitx::CapabilityFlags flags;
  if (options_.preeditCapability) flags |= fcitx::CapabilityFlag::Preedit;
  if (options_.clientCommitsPreedit) flags |= fcitx::CapabilityFlag::ClientUnfocusCommit;
  if (options_.surroundingText) flags |= fcitx::CapabilityFlag::SurroundingText;
  return flags;
}

int Harness::windowCount() {
  return run([&] { return static_cast<int>(loop_->uuids.size()); });
}

// With two or more windows present this is just 1; with one, addWindow creates the window and
// returns 1.
int Harness::secondWindow() { return windowCount() < 2 ? addWindow() : 1; }

// The number is the size of uuids before the new entry: with one window present the new one is 1
// and its program name is "velto-test-2". The UUID must be stored before inputContext(window) can
// find it.
int Harness::addWindow() {
  return run([&] {
    fcitx::AddonInstance* frontend = instance_->addonManager().addon("testfrontend");
    const int window = static_cast<int>(loop_->uuids.size());
    loop_->uuids.push_back(
        frontend->call<fcitx::ITestFrontend::createInputContext>("velto-test-" + std::to_string(window + 1)));
    inputContext(window)->setCapabilityFlags(capabilities());
    return window;
  });
}

void Harness::focusWindow(int window) {
  run([&] {
    // The others lose the focus first, so the add-on finishes with the old window before it is
    // activated in the new one.
    for (std::size_t i = 0; i < loop_->uuids.size(); ++i)
      if (static_cast<int>(i) != window && inputContext(static_cast<int>(i))->hasFocus())
        inputContext(static_cast<int>(i))->focusOut();
    inputContext(window)->focusIn();
  });
}

bool Harness::keyTo(int window, const fcitx::Key& key, bool release) {
  return run([&] {
    fcitx::InputContext* ic = inputContext(window);
    fcitx::KeyEvent event(ic, key, release);
    ic->keyEvent(event);
    // Recorded once keyEvent has returned, so a commit recorded while the key was handled stands
    // before the key. The mutex must not be held across keyEvent, because the commit and forward
    // watchers lock it on this same thread.
    if (!event.accepted()) {
      std::lock_guard lock(records_->mutex);
      records_->received.emplace_back(window, "key " + key.toString() + (release ? " up" : ""));
    }
    return event.accepted();
  });
}

std::vector<std::pair<int, std::string>> Harness::stream() const {
  std::lock_guard lock(records_->mutex);
  return records_->received;
}

void Harness::note(int window, std::string what) {
  std::lock_guard lock(records_->mutex);
  records_->received.emplace_back(window, std::move(what));
}

// Deletions are filed under kFocusedWindow and not under a window's number, so they are missing
// from received(0) and are found with received(kFocusedWindow) or stream().
std::vector<std::string> Harness::received(int window) const {
  std::lock_guard lock(records_->mutex);
  std::vector<std::string> out;
  for (const auto& [to, what] : records_->received)
    if (to == window) out.push_back(what);
  return out;
}

velto::VeltoEngine* Harness::engine() {
  // Loaded from the add-on's shared object; the class is the same source.
  return static_cast<velto::VeltoEngine*>(instance_->addonManager().addon("velto"));
}

bool Harness::key(const fcitx::Key& key, bool release) { return keyTo(0, key, release); }

void Harness::type(const std::string& letters) {
  for (char c : letters) {
    // A space has to be given by its key name. The loop goes byte by byte, so the letters must be
    // single-byte characters.
    const fcitx::Key k(c == ' ' ? std::string("space") : std::string(1, c));
    key(k, false);
    key(k, true);
  }
}

std::vector<std::string> Harness::commits() const {
  std::lock_guard lock(records_->mutex);
  return records_->commits;
}

std::vector<std::string> Harness::forwardedKeys() const {
  std::lock_guard lock(records_->mutex);
  return records_->forwarded;
}

std::vector<std::string> Harness::logLines() const { return logSink().lines(); }

std::vector<std::string> Harness::logLinesWith(const std::string& text) const {
  std::vector<std::string> out;
  for (std::string& line : logSink().lines())
    if (line.find(text) != std::string::npos) out.push_back(std::move(line));
  return out;
}

// The sink's lock is released before the records' lock is taken. Holding both in this order could
// deadlock with the log listener, which takes them the other way round.
void Harness::clearRecords() {
  logSink().clear();
  std::lock_guard lock(records_->mutex);
  records_->commits.clear();
  records_->forwarded.clear();
  records_->received.clear();
}

}  // namespace fcitx_harness
