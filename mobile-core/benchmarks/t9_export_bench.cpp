// Nine-key readings through the C interface on the default pinyin data (index
// and grammar), as a nine-key front end asks for them: after each digit of a
// 12-digit input, up to 8 readings (the whole call: checks, registry,
// session, text lines).
//   BM_T9ExportPerDigit: each iteration types one 12-digit input; counters give
//     the per-call median, 99th percentile and mean in microseconds, and the
//     median of the call after each digit (d1_us ... d12_us).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;

// Keypad digits of the first 12 letters of everyday inputs.
const std::vector<std::string> kInputs = {
    "966369474784",  // womenyiqiqug
    "842684267443",  // tiantianqihe
    "744543742649",  // shijieshangy
    "942692452474",  // xianzaikaish
};

std::uint64_t open_session() {
  static const fs::path root = [] {
    fs::path dir = fs::temp_directory_path() / ("velto-t9-bench-" + std::to_string(::getpid())) / "pinyin";
    fs::remove_all(dir.parent_path());
    fs::create_directories(dir / "tables");
    fs::create_symlink(VELTO_DEFAULT_PINYIN_VLX, dir / "tables" / "morla-full-pinyin.vlx");
    // The deployed data decodes sentences with the default grammar.
    if (fs::exists(VELTO_DEFAULT_GRAMMAR)) {
      fs::create_directories(dir / "models");
      fs::create_symlink(VELTO_DEFAULT_GRAMMAR, dir / "models" / "morla-grammar-v1.tsv");
    } else {
      std::fprintf(stderr, "no default grammar: sentences are decoded without one\n");
    }
    return dir;
  }();
  const std::string text = root.string();
  VeltoMobileOpenOptions options{};
  options.size = sizeof options;
  options.flags = VELTO_MOBILE_OPEN_FORCE_PINYIN | VELTO_MOBILE_OPEN_NO_PERSISTENT_STORE;
  options.data_root = text.data();
  options.data_root_len = text.size();
  std::uint64_t handle = 0;
  if (velto_mobile_session_open(&options, &handle) != VELTO_MOBILE_OK) std::fprintf(stderr, "open failed\n");
  return handle;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(static_cast<double>(values.size()) * p))];
}

void BM_T9ExportPerDigit(benchmark::State& state) {
  const std::uint64_t handle = open_session();
  std::vector<std::uint8_t> buffer(1 << 16);
  std::vector<double> all;
  std::vector<std::vector<double>> by_digit(12);
  std::size_t iteration = 0;
  for (auto _ : state) {
    const std::string& input = kInputs[iteration++ % kInputs.size()];
    for (std::size_t k = 1; k <= input.size(); ++k) {
      std::uint64_t len = 0;
      const auto start = std::chrono::steady_clock::now();
      const int status = velto_mobile_t9_resolutions(handle, input.data(), k, 8, buffer.data(), buffer.size(), &len);
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      benchmark::DoNotOptimize(status);
      all.push_back(us);
      by_digit[k - 1].push_back(us);
    }
  }
  double sum = 0;
  for (double t : all) sum += t;
  state.counters["median_us"] = percentile(all, 0.5);
  state.counters["p99_us"] = percentile(all, 0.99);
  state.counters["mean_us"] = sum / static_cast<double>(all.size());
  for (std::size_t d = 0; d < by_digit.size(); ++d) {
    state.counters["d" + std::to_string(d + 1) + "_us"] = percentile(by_digit[d], 0.5);
  }
  velto_mobile_session_close(handle);
}

}  // namespace

BENCHMARK(BM_T9ExportPerDigit)->Unit(benchmark::kMillisecond);
