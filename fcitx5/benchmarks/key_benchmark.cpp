// What one key costs through a real in-process Fcitx5 with the add-on on the
// default data: the whole key event as Fcitx5 dispatches it, and the
// add-on's own share of it (key translation, the wrapper, decoding and the
// panel), that is the engine's time without the core's calls, which this
// program times by defining them itself and forwarding to the library.
//
// Run: build/fcitx5/velto_fcitx5_key_benchmark [rounds]   (default 100)
// Prints the median and 99th percentile of each figure in microseconds.
//
// Instructions: build/fcitx5/velto_fcitx5_key_benchmark --instructions [rounds]
// runs this program again under valgrind's callgrind, with collection on
// only inside the engine's handling of a keystroke (press and release) and
// off again inside the core's key calls (key down, key up and the parked
// result), and prints the add-on's own instructions per keystroke: the
// stamp check, translation, decoding, the panel and the status area, and
// any other core call the engine chooses to make (configuration reads).
// Repeatable, unlike times. Needs valgrind on the search path.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcitx-utils/log.h>
#include <fcitx/inputmethodmanager.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "data_roots.hpp"
#include "fcitx_harness.hpp"
#include "velto_engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Time spent inside the core's calls on Fcitx5's thread.
thread_local Clock::duration g_core{};
// Allocations made on Fcitx5's thread while the engine handles a key,
// outside the core's calls.
thread_local bool g_counting = false;
thread_local long g_allocations = 0;
// Inside a keystroke whose instructions callgrind collects.
thread_local bool g_measuring = false;

template <class F>
F* real(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) std::abort();
  return reinterpret_cast<F*>(symbol);
}

}  // namespace

// Callgrind toggles collection on entering and leaving these two: on for a
// keystroke, off inside the core's key calls within it.
extern "C" __attribute__((noinline)) void velto_bench_addon_keystroke(velto::VeltoEngine* engine,
                                                                      const fcitx::InputMethodEntry& entry,
                                                                      fcitx::KeyEvent& press,
                                                                      fcitx::KeyEvent& release) {
  engine->keyEvent(entry, press);
  engine->keyEvent(entry, release);
  asm volatile("" ::: "memory");  // not folded into the caller
}
extern "C" __attribute__((noinline)) std::int32_t velto_bench_core_key(std::int32_t (*call)(void*), void* context) {
  const std::int32_t status = call(context);
  asm volatile("" ::: "memory");
  return status;
}

namespace {

template <class F, class... Args>
std::int32_t timed(F* f, Args... args) {
  const bool counting = std::exchange(g_counting, false);
  const auto start = Clock::now();
  const std::int32_t status = f(args...);
  g_core += Clock::now() - start;
  g_counting = counting;
  return status;
}

// A key call of the core: timed, and outside the collected instructions.
// Only within a measured keystroke: anywhere else the toggle would switch
// collection on.
template <class F, class... Args>
std::int32_t keyCall(F* f, Args... args) {
  if (!g_measuring) return timed(f, args...);
  auto call = [&] { return timed(f, args...); };
  return velto_bench_core_key([](void* c) { return (*static_cast<decltype(call)*>(c))(); }, &call);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* what, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) { return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))]; };
  std::printf("%-44s p50 %8.2f µs   p99 %8.2f µs   (%zu keys)\n", what, at(0.5), at(0.99), values.size());
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers bring their own allocator
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

extern "C" {

int32_t velto_mobile_key_down(uint64_t h, uint32_t k, uint32_t c, uint32_t m, uint8_t* b, uint64_t n, uint64_t* l) {
  static auto* f = real<int32_t(uint64_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint64_t, uint64_t*)>(
      "velto_mobile_key_down");
  return keyCall(f, h, k, c, m, b, n, l);
}
int32_t velto_mobile_key_up(uint64_t h, uint32_t k, uint32_t c, uint32_t m, uint8_t* b, uint64_t n, uint64_t* l) {
  static auto* f = real<int32_t(uint64_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint64_t, uint64_t*)>(
      "velto_mobile_key_up");
  return keyCall(f, h, k, c, m, b, n, l);
}
int32_t velto_mobile_snapshot(uint64_t h, uint8_t* b, uint64_t n, uint64_t* l) {
  static auto* f = real<int32_t(uint64_t, uint8_t*, uint64_t, uint64_t*)>("velto_mobile_snapshot");
  return timed(f, h, b, n, l);
}
int32_t velto_mobile_pending_result(uint64_t h, uint8_t* b, uint64_t n, uint64_t* l) {
  static auto* f = real<int32_t(uint64_t, uint8_t*, uint64_t, uint64_t*)>("velto_mobile_pending_result");
  return keyCall(f, h, b, n, l);
}

}  // extern "C"

namespace {

const std::vector<std::string> kWords = {"nihao ", "women ", "zhongguo ", "shijie ", "xiexie ", "jintian ",
                                         "tianqi ", "henhao ", "xuexi ", "gongzuo "};

std::size_t keystrokesPerRound() {
  std::size_t n = 0;
  for (const std::string& word : kWords) n += word.size();
  return n;
}

fcitx::Key keyOf(char c) { return fcitx::Key(c == ' ' ? std::string("space") : std::string(1, c)); }

fcitx_harness::Options benchmarkOptions(const fcitx_harness::DataRoots& roots) {
  fcitx_harness::Options options;
  options.systemRoot = roots.system;
  options.userRoot = roots.user;
  options.watchdog = std::chrono::seconds(600);
  return options;
}

bool started(fcitx_harness::Harness& h) {
  if (h.ready() && h.waitFor([&] { return h.engine()->sessionReady(); })) return true;
  std::fprintf(stderr, "the add-on did not start\n");
  return false;
}

int measureTimes(int rounds) {
  // The test UI prints every panel update: keep that out of stdout.
  std::fflush(stdout);
  const int out = ::dup(1);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  fcitx_harness::Harness h(benchmarkOptions(fcitx_harness::defaultDataRoots("key-benchmark")));
  if (!started(h)) return 1;
  fcitx::Log::setLogRule("*=2");  // the test frontend logs every update otherwise

  std::vector<double> whole, share, core;
  auto press = [&](char c, bool direct) {
    const fcitx::Key key = keyOf(c);
    h.run([&] {
      fcitx::InputContext* ic = h.inputContext();
      fcitx::KeyEvent event(ic, key, false);
      const fcitx::InputMethodEntry& entry = *h.instance().inputMethodManager().entry("velto");
      velto::VeltoEngine* engine = h.engine();
      g_core = {};
      const auto start = Clock::now();
      if (direct) {
        g_counting = true;
        engine->keyEvent(entry, event);
        g_counting = false;
      } else {
        ic->keyEvent(event);
      }
      const auto elapsed = Clock::now() - start;
      if (direct) {
        share.push_back(micros(elapsed - g_core));
        core.push_back(micros(g_core));
      } else {
        whole.push_back(micros(elapsed));
      }
      fcitx::KeyEvent release(ic, key, true);
      ic->keyEvent(release);
    });
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (int r = 0; r < rounds; ++r)
      for (const std::string& word : kWords)
        for (char c : word) press(c, pass == 1);
  }
  const long allocations = h.run([] { return g_allocations; });
  std::fprintf(stderr, "%zu commits\n", h.commits().size());
  std::fflush(stdout);
  ::dup2(out, 1);
  report("whole key event through Fcitx5", whole);
  report("the add-on's share (engine minus core)", share);
  report("the core's calls within it", core);
  // Nearly all of them are Fcitx5's: the candidate list with its labels and
  // words, the preedit's text and the user-interface update.
  std::printf("allocations per key in the engine, outside the core: %.2f\n",
              static_cast<double>(allocations) / static_cast<double>(share.size()));
  return 0;
}

// Under callgrind: one round unmeasured (first-use costs), then `rounds`
// measured, each keystroke a press and a release handed to the engine.
int typeUnderCallgrind(int rounds) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  fcitx_harness::Harness h(benchmarkOptions(fcitx_harness::defaultDataRoots("key-instructions")));
  if (!started(h)) return 1;
  fcitx::Log::setLogRule("*=2");
  for (int r = 0; r <= rounds; ++r) {
    for (const std::string& word : kWords) {
      for (char c : word) {
        const fcitx::Key key = keyOf(c);
        h.run([&] {
          fcitx::InputContext* ic = h.inputContext();
          fcitx::KeyEvent press(ic, key, false);
          fcitx::KeyEvent release(ic, key, true);
          const fcitx::InputMethodEntry& entry = *h.instance().inputMethodManager().entry("velto");
          if (r == 0) {
            ic->keyEvent(press);
            ic->keyEvent(release);
            return;
          }
          g_measuring = true;
          velto_bench_addon_keystroke(h.engine(), entry, press, release);
          g_measuring = false;
        });
      }
    }
  }
  std::fprintf(stderr, "%zu commits\n", h.commits().size());
  return 0;
}

// The collected total of a callgrind output file: its "totals:" line, else
// its "summary:" line; -1 when it has neither.
long long collectedInstructions(const std::string& file) {
  std::ifstream in(file);
  long long summary = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("totals:")) return std::atoll(line.c_str() + 7);
    if (line.starts_with("summary:")) summary = std::atoll(line.c_str() + 8);
  }
  return summary;
}

int measureInstructions(int rounds) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  self[length] = '\0';
  const std::string output = fcitx_harness::scratchDir("callgrind").string() + "/callgrind.out";
  const std::string outputOption = "--callgrind-out-file=" + output;
  const std::string roundsText = std::to_string(rounds);
  std::vector<const char*> args = {"valgrind", "-q", "--tool=callgrind", "--collect-atstart=no",
                                   "--toggle-collect=velto_bench_addon_keystroke",
                                   "--toggle-collect=velto_bench_core_key", outputOption.c_str(), self,
                                   "--under-callgrind", roundsText.c_str(), nullptr};
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::execvp(args[0], const_cast<char* const*>(args.data()));
    std::fprintf(stderr, "cannot run valgrind\n");
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the run under callgrind failed\n");
    return 1;
  }
  const long long total = collectedInstructions(output);
  if (total < 0) {
    std::fprintf(stderr, "no totals in %s\n", output.c_str());
    return 1;
  }
  const std::size_t keystrokes = keystrokesPerRound() * static_cast<std::size_t>(rounds);
  std::printf("the add-on's own instructions per keystroke (press and release), outside the core's key calls: "
              "%.0f   (%zu keystrokes)\n",
              static_cast<double>(total) / static_cast<double>(keystrokes), keystrokes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto roundsAt = [&](int i, int fallback) { return argc > i ? std::max(1, std::atoi(argv[i])) : fallback; };
  if (mode == "--instructions") return measureInstructions(roundsAt(2, 10));
  if (mode == "--under-callgrind") return typeUnderCallgrind(roundsAt(2, 10));
  return measureTimes(roundsAt(1, 100));
}
