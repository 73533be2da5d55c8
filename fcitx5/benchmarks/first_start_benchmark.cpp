// A new user's first start of the add-on on deployed data, through a real
// in-process Fcitx5: from starting Fcitx5 on a fresh user root until the
// add-on's session is open, and the first key after that (until then keys
// pass to the application). The profile opened is the one the user root's
// configuration chooses (its velto.toml input.mode, copied from the system
// root).
//
// Run: build/fcitx5/velto_fcitx5_first_start_benchmark SYSTEM_ROOT [rounds]
// SYSTEM_ROOT is a tree laid out by scripts/deploy-data.sh or cmake
// --install; nothing in it is written. Each round starts Fcitx5 twice on a
// new user root: the first start and the start after it. The add-on takes
// an open session on a 300 ms timer, which rounds the start figures up.
#include <fcitx-utils/log.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fcitx_harness.hpp"
#include "velto_engine.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Start {
  double ready_ms = -1;  // Fcitx5 started until the session is open
  double key_ms = -1;    // the first key
};

Start start_once(const fs::path& system, const fs::path& user) {
  fcitx_harness::Options options;
  options.systemRoot = system;
  options.userRoot = user;
  const auto t0 = Clock::now();
  fcitx_harness::Harness h(options);
  Start out;
  if (!h.ready() || !h.waitFor([&] { return h.engine()->sessionReady(); }, std::chrono::seconds(60))) return out;
  out.ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const auto t1 = Clock::now();
  h.key("w");
  out.key_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: velto_fcitx5_first_start_benchmark SYSTEM_ROOT [rounds]\n");
    return 2;
  }
  const fs::path system = fs::absolute(argv[1]);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // The test UI prints every panel update: keep that out of stdout.
  std::fflush(stdout);
  const int out = ::dup(1);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  std::vector<double> first, first_key, again;
  for (int round = 0; round < rounds; ++round) {
    const fs::path user = fcitx_harness::scratchDir("first-start") / "user";
    const Start fresh = start_once(system, user);
    const Start later = start_once(system, user);
    if (fresh.ready_ms < 0 || later.ready_ms < 0) {
      std::fprintf(stderr, "the add-on did not open a session\n");
      return 1;
    }
    first.push_back(fresh.ready_ms);
    first_key.push_back(fresh.key_ms);
    again.push_back(later.ready_ms);
  }
  FILE* report = ::fdopen(out, "w");
  std::fprintf(report, "first start on a fresh user root: session open after %.0f ms (median of %d), first key %.2f ms\n",
               median(first), rounds, median(first_key));
  std::fprintf(report, "start after it:                   session open after %.0f ms\n", median(again));
  std::fclose(report);
  return 0;
}
