// Building the mixed shape lexicon over rime-data-wubi's Wubi 86 table and the
// sentence index derived from it and the default pinyin index:
//   Build/1, Build/0     ShapeMixedLexicon::build with one worker and with
//                        all of them (0: the processors this process may use);
//                        rss_mb is the resident memory the lexicon adds,
//                        measured in a fresh child process; the other
//                        counters are the milliseconds of each phase
//   OpenCached           load_or_build_cached finding a valid cache file; its
//                        counters split the time by phase (ms per open)
//   ReadAndDigest        the part of OpenCached that maps the file and
//                        checks its checksum
//   OpenWithoutCache     load_or_build_cached without a file: build, encode,
//                        write
//   RecomputedTables     partial costs, the root count and the longest
//                        code, which every open derives from the file
//   FullCodes            the per-character full codes alone (compared at
//                        every open with a table that has no identity)
// Opens run at shape session open, which has 20 ms in all.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../../composition/tests/rime_shape_table.hpp"
#include "velto/base/io.hpp"
#include "velto/base/checksum.hpp"
#include "velto/engine/shape/parallel.hpp"
#include "velto/engine/shape/sentence_derivation.hpp"
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/engine/timing_probe.hpp"

namespace {

namespace fs = std::filesystem;
using vl_engine::index::Index;
using vl_engine::shape_mixed::ShapeMixedLexicon;

struct Data {
  std::shared_ptr<const Index> table;
  std::shared_ptr<const Index> sentence;
  fs::path dir;
};

const Data& data() {
  static const Data d = [] {
    Data out;
    out.table = rime_shape_table::wubi86();
    if (!out.table) return out;
    const auto pinyin = Index::from_mapped_exact_queries(
        vl_index_cache::MappedIndex::open_deployed(VELTO_DEFAULT_PINYIN_VLX).value());
    const auto image = vl_engine::shape_sentence::derive_shape_sentence_vlx(*out.table, pinyin, 2,
                                                                           vl_index_cache::Digest{});
    out.dir = fs::temp_directory_path() / ("velto-shape-mixed-bench-" + std::to_string(::getpid()));
    fs::remove_all(out.dir);
    fs::create_directories(out.dir);
    const fs::path file = out.dir / "sentence.vlx";
    (void)vl_index_cache::deploy_new(file, image.value().bytes).value();
    out.sentence = std::make_shared<const Index>(
        Index::from_mapped(vl_index_cache::MappedIndex::open_deployed(file).value()).value());
    return out;
  }();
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

// The resident memory a lexicon adds, in a child that has touched nothing
// else yet: built, or (with a path) read from its cache file (its mapped
// pages count once touched).
double lexicon_rss_mb(const fs::path* cached = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const long before = resident_kib();
    auto lexicon = cached ? ShapeMixedLexicon::load_or_build_cached(data().sentence, *data().table, *cached)
                          : ShapeMixedLexicon::build(data().sentence, *data().table);
    const long after = resident_kib();
    benchmark::DoNotOptimize(lexicon);
    const double mb = static_cast<double>(after - before) / 1024.0;
    (void)!::write(fds[1], &mb, sizeof mb);
    ::_exit(0);
  }
  double mb = -1;
  (void)!::read(fds[0], &mb, sizeof mb);
  ::close(fds[0]);
  ::close(fds[1]);
  ::waitpid(child, nullptr, 0);
  return mb;
}

void Build(benchmark::State& state) {
  if (!data().table) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  std::optional<vl_engine::parallel::testing::ParallelismOverride> workers;
  if (state.range(0) != 0) workers.emplace(static_cast<std::size_t>(state.range(0)));
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto lexicon = ShapeMixedLexicon::build(data().sentence, *data().table);
    nodes = lexicon.nodes.size();
    benchmark::DoNotOptimize(lexicon);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["threads"] = static_cast<double>(vl_engine::parallel::worker_count());
  // One more build with the probe on: milliseconds per phase.
  vl_engine::probe::ENABLED = true;
  const auto before = vl_engine::probe::entries();
  (void)ShapeMixedLexicon::build(data().sentence, *data().table);
  vl_engine::probe::ENABLED = false;
  for (const auto& e : vl_engine::probe::entries()) {
    auto earlier = std::find_if(before.begin(), before.end(), [&](const auto& b) { return b.label == e.label; });
    const auto total = e.total - (earlier == before.end() ? std::chrono::nanoseconds{0} : earlier->total);
    state.counters[std::string(e.label)] = std::chrono::duration<double, std::milli>(total).count();
  }
  // Last: the child's fork makes later writes here copy pages.
  state.counters["rss_mb"] = lexicon_rss_mb();
}
BENCHMARK(Build)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpenCached(benchmark::State& state) {
  if (!data().table) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  const fs::path path = data().dir / "cached" / "shape-mixed-v1.bin";
  (void)ShapeMixedLexicon::load_or_build_cached(data().sentence, *data().table, path);
  state.counters["file_mb"] = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
  const auto before = vl_engine::probe::entries();
  vl_engine::probe::ENABLED = true;
  for (auto _ : state) {
    auto lexicon = ShapeMixedLexicon::load_or_build_cached(data().sentence, *data().table, path);
    benchmark::DoNotOptimize(lexicon);
  }
  vl_engine::probe::ENABLED = false;
  // Only this benchmark's opens: the thread's record also holds the phases
  // of earlier benchmarks.
  for (const auto& e : vl_engine::probe::entries()) {
    auto earlier = std::find_if(before.begin(), before.end(), [&](const auto& b) { return b.label == e.label; });
    const auto total = e.total - (earlier == before.end() ? std::chrono::nanoseconds{0} : earlier->total);
    if (total.count() == 0) continue;
    state.counters[std::string(e.label)] =
        std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
  }
  state.counters["rss_mb"] = lexicon_rss_mb(&path);
}
BENCHMARK(OpenCached)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first part of every cached open: mapping the file and its checksum.
void ReadAndDigest(benchmark::State& state) {
  if (!data().table) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  const fs::path path = data().dir / "cached" / "shape-mixed-v1.bin";
  (void)ShapeMixedLexicon::load_or_build_cached(data().sentence, *data().table, path);
  for (auto _ : state) {
    auto file = vl_base::MappedFile::open(path).value();
    auto sum = vl_base::lane_checksum(file.bytes().subspan(32));
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(ReadAndDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpenWithoutCache(benchmark::State& state) {
  if (!data().table) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  const fs::path path = data().dir / "fresh" / "shape-mixed-v1.bin";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
    auto lexicon = ShapeMixedLexicon::load_or_build_cached(data().sentence, *data().table, path);
    benchmark::DoNotOptimize(lexicon);
  }
}
BENCHMARK(OpenWithoutCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fields an accepted cache file does not hold, derived at every open.
void RecomputedTables(benchmark::State& state) {
  if (!data().table) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  const auto lexicon = ShapeMixedLexicon::build(data().sentence, *data().table);
  auto flat = lexicon.flat;
  for (auto _ : state) {
    flat.derive(lexicon.flat.root_count);
    benchmark::DoNotOptimize(flat.partial_cost);
  }
  state.counters["full"] = static_cast<double>(lexicon.flat.character_count());
  state.counters["nodes"] = static_cast<double>(lexicon.nodes.size());
  state.counters["wide"] = static_cast<double>(lexicon.flat.wide_lists.size());
}
BENCHMARK(RecomputedTables)->Unit(benchmark::kMillisecond)->UseRealTime();

// The full codes alone: computed again at every open from the cache file.
void FullCodes(benchmark::State& state) {
  if (!data().table) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  for (auto _ : state) {
    auto full = vl_engine::shape_sentence::mixed_full_codes(*data().table, *data().sentence, 2);
    benchmark::DoNotOptimize(full);
  }
  state.counters["table_rows"] = static_cast<double>(data().table->row_count());
}
BENCHMARK(FullCodes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
