// A new user's first start on deployed data, as the add-on meets it: a fresh
// user data root is prepared from the system root (links to its tables,
// models and derived caches, a copy of velto.toml), then the pinyin or the
// shape (Wubi 86) profile opens with the add-on's flags and takes its first
// key. Then the same root opens again with its caches unchanged.
//
//   velto_first_open_benchmark [SYSTEM_ROOT] [--rounds N]
//
// SYSTEM_ROOT is a tree laid out by scripts/deploy-data.sh or cmake
// --install (<prefix>/share/velto), deploy/ in the source tree by default;
// nothing in it is written. Every open runs in a fresh process (forked
// before anything is loaded), which is what a user's first key meets. Each
// line gives the median and the best of the rounds, and how many bytes the
// open wrote into the user root's cache directory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velto/base/testing/child_process.hpp"
#include "velto/desktop/data_root.hpp"
#include "velto/desktop/session.hpp"

namespace {

namespace fs = std::filesystem;

struct Sample {
  double open_ms = 0;       // preparing the root and opening the session
  double first_key_ms = 0;  // the first key after that
  bool ok = false;
};

struct Profile {
  const char* name;
  std::uint32_t flags;
  char key;
};

// The add-on's flags for each kind of session.
constexpr Profile kProfiles[] = {
    {"pinyin", VELTO_MOBILE_OPEN_DESKTOP_LOOKUP | VELTO_MOBILE_OPEN_FORCE_PINYIN, 'n'},
    {"shape", VELTO_MOBILE_OPEN_DESKTOP_LOOKUP | VELTO_MOBILE_OPEN_FORCE_SHAPE, 'w'},
};

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One start in a new process: prepare the user root, open, type one key.
Sample start_in_child(const fs::path& system, const fs::path& user, const Profile& profile) {
  const auto measured = vl_base::testing::result_from_child([&] {
    ::setenv("VELTO_SYSTEM_DATA_ROOT", system.c_str(), 1);
    ::setenv("VELTO_DATA_ROOT", user.c_str(), 1);
    Sample sample;
    const auto t0 = std::chrono::steady_clock::now();
    velto::ensureUserDataRoot();
    velto::Session session;
    const std::string root = (user / profile.name).string();
    const std::string pinyin_root = std::string_view(profile.name) == "pinyin" ? "" : (user / "pinyin").string();
    sample.ok = session.open(root, "", profile.flags, pinyin_root);
    sample.open_ms = since(t0);
    if (!sample.ok) {
      std::fprintf(stderr, "open failed: %s\n", velto::Session::lastError().c_str());
      return sample;
    }
    const auto t1 = std::chrono::steady_clock::now();
    velto::Snapshot out;
    sample.ok = session.transact(
        [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
          return velto_mobile_key_down(session.handle, VELTO_MOBILE_KEY_CHAR,
                                       static_cast<std::uint32_t>(profile.key), 0, data, capacity, length);
        },
        out);
    sample.first_key_ms = since(t1);
    return sample;
  });
  return measured.value_or(Sample{});
}

// Bytes of the files below `dir`.
std::uintmax_t cache_bytes(const fs::path& dir) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double best(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path system = fs::path(VELTO_SOURCE_DIR) / "deploy";
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      system = argv[i];
    }
  }
  if (!fs::is_directory(system / "pinyin") || !fs::is_directory(system / "shape")) {
    std::fprintf(stderr, "no deployed data in %s: run scripts/deploy-data.sh first\n", system.c_str());
    return 1;
  }
  const fs::path scratch = fs::temp_directory_path() / ("velto-first-open-bench-" + std::to_string(::getpid()));
  std::printf("system root: %s, %d rounds, each start in a new process\n", system.c_str(), rounds);
  for (const Profile& profile : kProfiles) {
    std::vector<double> first;
    std::vector<double> first_key;
    std::vector<double> again;
    std::uintmax_t written = 0;
    for (int round = 0; round < rounds; ++round) {
      const fs::path user = scratch / (std::string(profile.name) + "-" + std::to_string(round));
      const Sample fresh = start_in_child(system, user, profile);
      const Sample reopen = start_in_child(system, user, profile);
      if (!fresh.ok || !reopen.ok) return 1;
      first.push_back(fresh.open_ms);
      first_key.push_back(fresh.first_key_ms);
      again.push_back(reopen.open_ms);
      written = cache_bytes(user / "pinyin" / "user-data" / "cache") + cache_bytes(user / "shape" / "user-data" / "cache");
      std::error_code ec;
      fs::remove_all(user, ec);
    }
    std::printf("%-6s first open on a fresh user root %8.1f ms median (best %.1f), first key %.1f ms, "
                "caches written %.1f MB\n",
                profile.name, median(first), best(first), median(first_key), static_cast<double>(written) / 1e6);
    std::printf("%-6s reopen, caches unchanged         %8.1f ms median (best %.1f)\n", profile.name, median(again),
                best(again));
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
