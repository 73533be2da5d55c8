// Shape keys on real sentences, through the C interface: rime-data-wubi's
// Wubi 86 table imported into a shape profile with whole sentences on,
// beside the default pinyin profile. The sentences are the Han runs of the
// installed Simplified Chinese message catalogs with their Wubi 86 keys
// (tools/typing/wubi_sentences.py, generated at build time). Each input is
// typed letter by letter into an empty composition and dropped with Escape.
//   BM_ShapeSentenceKeys/K: K = 0 word codes, 1 complete per-character
//     codes, 2 two-letter codes; the first VELTO_SHAPE_SENTENCE_COUNT
//     sentences (500 by default). Counters per letter: median_us, p99_us
//     (wall clock), median_cpu_us, p99_cpu_us (thread time); the median
//     thread time of the 8th letter (key8_cpu_us) and of each group of
//     positions (pos_A_B_cpu_us); past16_ratio at past16_position: the
//     largest median of a position past the 16th (reached by at least 20
//     inputs) against the 8th's.
//   BM_ShapeLongInput: complete codes of several sentences joined into one
//     128-letter input (the longest a shape query reads), typed 5 times:
//     median and largest thread time per letter, and of its last 16 letters.
//   BM_ShapePages: every sentence in all three kinds of codes, each letter's
//     page and, after the last letter, three more pages and back: the
//     SHA-256 of every record the keys answer (typing_recorder's digest) per
//     input, one line per input (the input and that digest) in the file
//     VELTO_SHAPE_PAGES names, and the digest of those lines printed on
//     standard error. Two builds that type
//     alike print the same digest; diff the files to find the first input
//     that differs.
// Instructions per key position: every letter goes through key_at<P> (P
// its position, 1 to 128), so that under
//   valgrind --tool=callgrind velto_shape_key_benchmark
//       --benchmark_filter='ShapeSentenceKeys/0'
// the inclusive cost of key_at<P> divided by its calls is the instructions
// of the P-th letter (mobile-core/benchmarks/shape_key_instructions.py
// runs it and prints them per position and over all letters).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../tests/c_session_fixture.hpp"
#include "../tests/typing_recorder.hpp"
#include "velto/base/sha256.hpp"
#include "velto/velto_mobile_core.h"
#include "../tests/wubi86_profile.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxLetters = 128;
// Pages looked at after an input's last letter.
constexpr int kLaterPages = 3;

struct Sentence {
  std::string text;
  std::array<std::string, 3> inputs;  // word codes, complete codes, two-letter codes
};

const std::vector<Sentence>& sentences() {
  static const std::vector<Sentence> all = [] {
    std::vector<Sentence> out;
    std::ifstream in(VELTO_WUBI_SENTENCES);
    std::string line;
    while (std::getline(in, line)) {
      std::array<std::string, 4> fields;
      std::size_t from = 0;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t tab = std::min(line.find('\t', from), line.size());
        fields[i] = line.substr(from, tab - from);
        from = tab + 1;
      }
      if (fields[3].empty()) continue;
      out.push_back({fields[0], {fields[1], fields[2], fields[3]}});
    }
    return out;
  }();
  return all;
}

std::size_t timed_count() {
  const char* count = std::getenv("VELTO_SHAPE_SENTENCE_COUNT");
  const std::size_t n = count ? std::strtoul(count, nullptr, 10) : 500;
  return std::min(n == 0 ? 500 : n, sentences().size());
}

std::uint64_t open_wubi(const fs::path& root) {
  std::uint64_t handle = 0;
  if (wubi86_profile::open_session(root / "shape", root / "pinyin", VELTO_MOBILE_OPEN_FORCE_SHAPE, &handle) != 0) {
    std::fprintf(stderr, "open failed: %s\n", c_session_fixture::last_error().c_str());
    std::exit(1);
  }
  return handle;
}

// A data root with the Wubi profile (VELTO_SHAPE_BENCH_ROOT when set, kept
// for later runs), opened once per process; 0 when the dictionary or the
// sentences are missing.
std::uint64_t wubi_session() {
  static const std::uint64_t handle = []() -> std::uint64_t {
    if (!fs::exists(table_fixtures::kWubi86Dictionary) || sentences().empty()) return 0;
    // A root kept from an earlier run opens on its caches (under valgrind,
    // deriving them takes minutes).
    const char* kept = std::getenv("VELTO_SHAPE_BENCH_ROOT");
    if (kept && fs::exists(fs::path(kept) / "shape" / "velto.toml")) return open_wubi(kept);
    fs::path root = c_session_fixture::default_pinyin_profile("shape-key-bench", true).parent_path();
    if (kept) {
      fs::create_directories(kept);
      fs::copy(root, kept, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      root = kept;
    }
    if (wubi86_profile::import_into(root,
                                    "[candidates]\nsmart_sentence_enabled = true\n"
                                    "[phrases]\npersistent_frequency = false\n") != 0) {
      std::fprintf(stderr, "import failed: %s\n", c_session_fixture::last_error().c_str());
      std::exit(1);
    }
    return open_wubi(root);
  }();
  return handle;
}

double thread_cpu_us() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// One letter at position P; a function of its own per position, for the
// instruction counts.
template <std::size_t P>
[[gnu::noinline]] std::int32_t key_at(std::uint64_t handle, char letter, std::vector<std::uint8_t>& buffer,
                                      std::uint64_t* length) {
  return velto_mobile_key_down(handle, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(letter), 0, buffer.data(),
                               buffer.size(), length);
}

using KeyFunction = std::int32_t (*)(std::uint64_t, char, std::vector<std::uint8_t>&, std::uint64_t*);

template <std::size_t... P>
constexpr std::array<KeyFunction, sizeof...(P)> key_functions(std::index_sequence<P...>) {
  return {&key_at<P + 1>...};
}
constexpr auto kKeyAt = key_functions(std::make_index_sequence<kMaxLetters>{});

struct Timed {
  std::size_t position;  // 1-based
  double wall_us;
  double cpu_us;
};

// Types `input` and drops it; false when a key is refused.
bool type_input(std::uint64_t handle, std::string_view input, std::vector<std::uint8_t>& buffer,
                std::vector<Timed>& times) {
  for (std::size_t i = 0; i < input.size() && i < kMaxLetters; ++i) {
    std::uint64_t length = 0;
    const double cpu = thread_cpu_us();
    const auto start = std::chrono::steady_clock::now();
    std::int32_t status = kKeyAt[i](handle, input[i], buffer, &length);
    const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    times.push_back({i + 1, wall, thread_cpu_us() - cpu});
    if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
      buffer.resize(length);
      status = velto_mobile_pending_result(handle, buffer.data(), buffer.size(), &length);
    }
    if (status != VELTO_MOBILE_OK) return false;
  }
  std::uint64_t length = 0;
  return velto_mobile_key_down(handle, VELTO_MOBILE_KEY_ESCAPE, 0, 0, buffer.data(), buffer.size(), &length) ==
         VELTO_MOBILE_OK;
}

double percentile(std::vector<double> values, std::size_t percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

void report(benchmark::State& state, const std::vector<Timed>& times) {
  std::vector<double> wall;
  std::vector<double> cpu;
  std::map<std::size_t, std::vector<double>> by_position;
  for (const Timed& t : times) {
    wall.push_back(t.wall_us);
    cpu.push_back(t.cpu_us);
    by_position[t.position].push_back(t.cpu_us);
  }
  state.counters["keys"] = static_cast<double>(times.size());
  state.counters["median_us"] = percentile(wall, 50);
  state.counters["p99_us"] = percentile(wall, 99);
  state.counters["median_cpu_us"] = percentile(cpu, 50);
  state.counters["p99_cpu_us"] = percentile(cpu, 99);
  const double eighth = percentile(by_position[8], 50);
  state.counters["key8_cpu_us"] = eighth;
  double worst = 0;
  std::size_t worst_position = 0;
  for (const auto& [position, list] : by_position) {
    if (position <= 16 || list.size() < 20 || eighth <= 0) continue;
    const double ratio = percentile(list, 50) / eighth;
    if (ratio > worst) {
      worst = ratio;
      worst_position = position;
    }
  }
  state.counters["past16_ratio"] = worst;
  state.counters["past16_position"] = static_cast<double>(worst_position);
  constexpr std::pair<std::size_t, std::size_t> kGroups[] = {{1, 8}, {9, 16}, {17, 24}, {25, 32}, {33, 48}, {49, 128}};
  for (const auto& [first, last] : kGroups) {
    std::vector<double> group;
    for (const Timed& t : times) {
      if (t.position >= first && t.position <= last) group.push_back(t.cpu_us);
    }
    if (group.empty()) continue;
    state.counters["pos_" + std::to_string(first) + "_" + std::to_string(last) + "_cpu_us"] = percentile(group, 50);
  }
}

void BM_ShapeSentenceKeys(benchmark::State& state) {
  const std::uint64_t handle = wubi_session();
  if (handle == 0) {
    state.SkipWithError("rime-data-wubi or the sentences are missing");
    return;
  }
  const auto kind = static_cast<std::size_t>(state.range(0));
  const std::size_t count = timed_count();
  std::vector<std::uint8_t> buffer(1 << 16);
  std::vector<Timed> times;
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!type_input(handle, sentences()[i].inputs[kind], buffer, times)) {
        state.SkipWithError("key refused");
        return;
      }
    }
  }
  report(state, times);
  state.counters["inputs"] = static_cast<double>(count);
}

void BM_ShapeLongInput(benchmark::State& state) {
  const std::uint64_t handle = wubi_session();
  if (handle == 0) {
    state.SkipWithError("rime-data-wubi or the sentences are missing");
    return;
  }
  std::string input;
  for (const Sentence& s : sentences()) {
    input += s.inputs[1];
    if (input.size() >= kMaxLetters) break;
  }
  input.resize(std::min(input.size(), kMaxLetters));
  std::vector<std::uint8_t> buffer(1 << 16);
  std::vector<Timed> times;
  for (auto _ : state) {
    for (int pass = 0; pass < 5; ++pass) {
      if (!type_input(handle, input, buffer, times)) {
        state.SkipWithError("key refused");
        return;
      }
    }
  }
  std::vector<double> all;
  std::vector<double> last;
  for (const Timed& t : times) {
    all.push_back(t.cpu_us);
    if (t.position + 16 > input.size()) last.push_back(t.cpu_us);
  }
  state.counters["letters"] = static_cast<double>(input.size());
  state.counters["median_cpu_us"] = percentile(all, 50);
  state.counters["max_cpu_us"] = percentile(all, 100);
  state.counters["last16_median_cpu_us"] = percentile(last, 50);
  state.counters["last16_max_cpu_us"] = percentile(last, 100);
}

void BM_ShapePages(benchmark::State& state) {
  const std::uint64_t handle = wubi_session();
  if (handle == 0) {
    state.SkipWithError("rime-data-wubi or the sentences are missing");
    return;
  }
  const char* pages = std::getenv("VELTO_SHAPE_PAGES");
  std::ofstream lines;
  if (pages) lines.open(pages, std::ios::binary);
  std::string digest;
  std::size_t inputs = 0;
  for (auto _ : state) {
    vl_base::Sha256 whole;
    for (std::size_t kind = 0; kind < 3; ++kind) {
      for (const Sentence& s : sentences()) {
        const std::string& input = s.inputs[kind];
        typing_recorder::Recorder one(handle, "/dev/null");
        for (char c : input) one.key(VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
        // The whole input's later pages, and back.
        for (int k = 0; k < kLaterPages; ++k) one.key(VELTO_MOBILE_KEY_PAGE_DOWN, 0);
        for (int k = 0; k < kLaterPages; ++k) one.key(VELTO_MOBILE_KEY_PAGE_UP, 0);
        one.key(VELTO_MOBILE_KEY_ESCAPE, 0);
        if (one.failures() != 0) {
          state.SkipWithError("key refused");
          return;
        }
        const std::string line = input + '\t' + one.finish() + '\n';
        whole.update(line);
        if (lines.is_open()) lines << line;
        ++inputs;
      }
    }
    digest = vl_base::to_hex(whole.finish());
  }
  std::fprintf(stderr, "shape pages digest %s over %zu inputs\n", digest.c_str(), inputs);
  state.counters["inputs"] = static_cast<double>(inputs);
}

}  // namespace

BENCHMARK(BM_ShapeSentenceKeys)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ShapeLongInput)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ShapePages)->Unit(benchmark::kMillisecond)->Iterations(1);
