// What one key costs through a real in-process Fcitx5 with the add-on on the
// default data: the whole key event as Fcitx5 dispatches it, and the
// add-on's own share of it (key translation, the wrapper, decoding and the
// panel), that is the engine's time without the core's calls, which this
// program times by defining them itself and forwarding to the library.
//
// Run: build/fcitx5/velto_fcitx5_key_benchmark [rounds]   (default 100)
// Prints the median and 99th percentile of each figure in microseconds.
#include <dlfcn.h>
#include <unistd.h>
#include <fcitx-utils/log.h>
#include <fcitx/inputmethodmanager.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

template <class F>
F* real(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) std::abort();
  return reinterpret_cast<F*>(symbol);
}

template <class F, class... Args>
std::int32_t timed(F* f, Args... args) {
  const bool counting = std::exchange(g_counting, false);
  const auto start = Clock::now();
  const std::int32_t status = f(args...);
  g_core += Clock::now() - start;
  g_counting = counting;
  return status;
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
  return timed(f, h, k, c, m, b, n, l);
}
int32_t velto_mobile_key_up(uint64_t h, uint32_t k, uint32_t c, uint32_t m, uint8_t* b, uint64_t n, uint64_t* l) {
  static auto* f = real<int32_t(uint64_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint64_t, uint64_t*)>(
      "velto_mobile_key_up");
  return timed(f, h, k, c, m, b, n, l);
}
int32_t velto_mobile_snapshot(uint64_t h, uint8_t* b, uint64_t n, uint64_t* l) {
  static auto* f = real<int32_t(uint64_t, uint8_t*, uint64_t, uint64_t*)>("velto_mobile_snapshot");
  return timed(f, h, b, n, l);
}
int32_t velto_mobile_pending_result(uint64_t h, uint8_t* b, uint64_t n, uint64_t* l) {
  static auto* f = real<int32_t(uint64_t, uint8_t*, uint64_t, uint64_t*)>("velto_mobile_pending_result");
  return timed(f, h, b, n, l);
}

}  // extern "C"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  // The test UI prints every panel update: keep that out of stdout.
  std::fflush(stdout);
  const int out = ::dup(1);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  const fcitx_harness::DataRoots roots = fcitx_harness::defaultDataRoots("key-benchmark");
  fcitx_harness::Options options;
  options.systemRoot = roots.system;
  options.userRoot = roots.user;
  options.watchdog = std::chrono::seconds(600);
  fcitx_harness::Harness h(options);
  if (!h.ready() || !h.waitFor([&] { return h.engine()->sessionReady(); })) {
    std::fprintf(stderr, "the add-on did not start\n");
    return 1;
  }
  fcitx::Log::setLogRule("*=2");  // the test frontend logs every update otherwise

  const std::vector<std::string> words = {"nihao ", "women ", "zhongguo ", "shijie ", "xiexie ", "jintian ",
                                          "tianqi ", "henhao ", "xuexi ", "gongzuo "};
  std::vector<double> whole, share, core;
  auto press = [&](char c, bool direct) {
    const fcitx::Key key(c == ' ' ? std::string("space") : std::string(1, c));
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
      for (const std::string& word : words)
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
