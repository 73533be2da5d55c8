// Start-up cost of a pinyin session's shared files on the default data: the
// full pinyin index (mapped, layout-checked) and the default grammar.
//   FreshProcess/cold   a new process, no grammar cache file yet (text parse)
//   FreshProcess/warm   a new process, the grammar cache files present
//   Shared*             another session in this process already holds them
// Fresh-process figures are measured in forked children, which also report
// their resident memory after the open (counter rss_mb).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "runtime/index_loading.hpp"
#include "runtime/model_loading.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl_mobile::runtime;
using vl_engine::grammar::Grammar;

struct Data {
  fs::path root;
  fs::path vlx;
  fs::path grammar;
  // Where the grammar's cache files go.
  fs::path cache;
  bool ok = false;
};

const Data& data() {
  static const Data d = [] {
    Data out;
    out.root = fs::temp_directory_path() / ("velto-open-bench-" + std::to_string(::getpid()));
    fs::remove_all(out.root);
    fs::create_directories(out.root / "models");
    out.vlx = VELTO_DEFAULT_PINYIN_VLX;
    out.grammar = out.root / "models" / "morla-grammar-v1.tsv";
    out.cache = out.root / "user-data" / "cache";
    std::error_code ec;
    fs::copy_file(VELTO_DEFAULT_GRAMMAR, out.grammar, ec);
    out.ok = !ec && fs::exists(out.vlx);
    return out;
  }();
  // The scratch profile (some 70 MB with its caches) goes with the process;
  // forked children leave through _exit and keep it.
  static const struct RemoveAtExit {
    fs::path dir;
    ~RemoveAtExit() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{d.root};
  return d;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

struct ChildReport {
  double seconds = 0;
  long rss_kib = 0;
  int ok = 0;
};

// Opens index and grammar in a new process.
ChildReport open_in_child(const Data& d, bool keep_cache) {
  if (!keep_cache) {
    fs::remove(d.cache / kGrammarCacheName);
    fs::remove(d.cache / kGrammarCompactCacheName);
  }
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ChildReport report;
    const auto t0 = std::chrono::steady_clock::now();
    auto index = load_index(d.vlx, true);
    auto grammar = load_grammar_with_cache_policy(d.grammar, d.root / "user-data", true);
    const auto t1 = std::chrono::steady_clock::now();
    report.seconds = std::chrono::duration<double>(t1 - t0).count();
    report.rss_kib = resident_kib();
    report.ok = index.has_value() && grammar != nullptr;
    (void)!::write(fds[1], &report, sizeof report);
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildReport report;
  (void)!::read(fds[0], &report, sizeof report);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return report;
}

void BM_FreshProcess(benchmark::State& state) {
  const Data& d = data();
  if (!d.ok) return state.SkipWithError("no default data in this build tree");
  const bool warm = state.range(0) == 1;
  if (warm) open_in_child(d, false);  // make sure the cache file exists
  long rss = 0;
  for (auto _ : state) {
    const ChildReport report = open_in_child(d, warm);
    if (!report.ok) return state.SkipWithError("open failed");
    state.SetIterationTime(report.seconds);
    rss = report.rss_kib;
  }
  state.counters["rss_mb"] = static_cast<double>(rss) / 1024.0;
  state.SetLabel(warm ? "warm" : "cold");
}
BENCHMARK(BM_FreshProcess)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Both already held by another session: one metadata read and a list scan each.
void BM_SharedOpen(benchmark::State& state) {
  const Data& d = data();
  if (!d.ok) return state.SkipWithError("no default data in this build tree");
  auto index = load_index(d.vlx, true);
  auto grammar = load_grammar_with_cache_policy(d.grammar, d.root / "user-data", true);
  for (auto _ : state) {
    auto again = load_index(d.vlx, true);
    auto g = load_grammar_with_cache_policy(d.grammar, d.root / "user-data", true);
    benchmark::DoNotOptimize(again->index.get());
    benchmark::DoNotOptimize(g.get());
  }
}
BENCHMARK(BM_SharedOpen)->Unit(benchmark::kMicrosecond);

// The full index over the mapped default table: with its sidecar (arg 1,
// the file as deployed) and without (arg 0, a copy alone in a directory).
void BM_IndexOpen(benchmark::State& state) {
  const Data& d = data();
  if (!d.ok) return state.SkipWithError("no default data in this build tree");
  fs::path vlx = d.vlx;
  if (state.range(0) == 0) {
    vlx = d.root / "alone" / "morla-full-pinyin.vlx";
    fs::create_directories(vlx.parent_path());
    std::error_code ec;
    fs::copy_file(d.vlx, vlx, fs::copy_options::overwrite_existing, ec);
  }
  for (auto _ : state) {
    auto mapped = vl_index_cache::MappedIndex::open_deployed(vlx);
    auto index = load_full_deployed_index(vlx, std::move(*mapped));
    benchmark::DoNotOptimize(index->get());
  }
  state.SetLabel(state.range(0) == 1 ? "with sidecar" : "computed");
}
BENCHMARK(BM_IndexOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Loads the default grammar once, so that its cache files exist; the
// fingerprint they are read with, none (the run skipped) without them.
std::optional<std::uint64_t> grammar_cache(benchmark::State& state, const Data& d) {
  if (!d.ok) {
    state.SkipWithError("no default data in this build tree");
    return std::nullopt;
  }
  load_grammar_with_cache_policy(d.grammar, d.root / "user-data", true);
  auto fingerprint = grammar_source_fingerprint(deployed_index_revision(d.grammar));
  if (!fingerprint) state.SkipWithError("the default grammar has no fingerprint");
  return fingerprint;
}

// Each iteration maps the grammar cache file and builds a grammar from it
// with `build(bytes, fingerprint)`.
template <typename Build>
void build_from_cache(benchmark::State& state, Build build) {
  const Data& d = data();
  const auto fingerprint = grammar_cache(state, d);
  if (!fingerprint) return;
  const fs::path cache = d.cache / kGrammarCacheName;
  for (auto _ : state) {
    auto mapped = vl_base::MappedFile::open(cache);
    auto g = build(mapped->bytes(), *fingerprint);
    if (!g) return state.SkipWithError("cache refused");
    benchmark::DoNotOptimize(g->entry_count());
  }
}

void BM_GrammarCacheRead(benchmark::State& state) {
  build_from_cache(state, [](auto bytes, auto fingerprint) { return Grammar::from_binary(bytes, fingerprint); });
  if (state.error_occurred()) return;
  state.counters["MB"] = static_cast<double>(fs::file_size(data().cache / kGrammarCacheName)) / 1e6;
}
BENCHMARK(BM_GrammarCacheRead)->Unit(benchmark::kMillisecond);

// The compact form a session holds: built from the cache file, and its own
// file opened and checked in place.
void BM_GrammarCompactFromCache(benchmark::State& state) {
  build_from_cache(state,
                   [](auto bytes, auto fingerprint) { return Grammar::from_binary_compact(bytes, fingerprint); });
}
BENCHMARK(BM_GrammarCompactFromCache)->Unit(benchmark::kMillisecond);

void BM_GrammarCompactFileOpen(benchmark::State& state) {
  const Data& d = data();
  const auto fingerprint = grammar_cache(state, d);
  if (!fingerprint) return;
  const fs::path file = d.cache / kGrammarCompactCacheName;
  for (auto _ : state) {
    auto g = Grammar::open_compact_file(file, *fingerprint);
    if (!g) return state.SkipWithError("compact file refused");
    benchmark::DoNotOptimize(g->entry_count());
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}
BENCHMARK(BM_GrammarCompactFileOpen)->Unit(benchmark::kMillisecond);

// What reading the same bytes alone costs.
void BM_GrammarCacheBytesOnly(benchmark::State& state) {
  const Data& d = data();
  if (!grammar_cache(state, d)) return;
  const fs::path cache = d.cache / kGrammarCacheName;
  for (auto _ : state) {
    auto bytes = vl_base::read_file(cache, 1ull << 30);
    benchmark::DoNotOptimize(bytes->data());
  }
}
BENCHMARK(BM_GrammarCacheBytesOnly)->Unit(benchmark::kMillisecond);

}  // namespace
