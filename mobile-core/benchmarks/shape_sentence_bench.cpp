// The shape sentence index of rime-data-wubi's Wubi 86 table over the
// default pinyin index:
//   Derive/1, Derive/0   the derivation with one worker and with all of them
//                        (0: the processors this process may use)
//   CacheHit             a session open that finds the derived file: prune,
//                        map, and the full Index over it
// The hit runs at every shape session open and counts against its 20 ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "../../engine/src/composition/tests/rime_shape_table.hpp"
#include "runtime/shape_sentence_loading.hpp"
#include "velto/engine/shape/parallel.hpp"
#include "velto/engine/shape/sentence_derivation.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl_mobile::runtime;

const vl_engine::index::Index& pinyin() {
  static const auto index = vl_engine::index::Index::from_mapped_exact_queries(
      vl_index_cache::MappedIndex::open_deployed(VELTO_DEFAULT_PINYIN_VLX).value());
  return index;
}

void Derive(benchmark::State& state) {
  const auto table = rime_shape_table::wubi86();
  if (!table) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  const auto workers = static_cast<std::size_t>(state.range(0));
  std::optional<vl_engine::parallel::testing::ParallelismOverride> one;
  if (workers != 0) one.emplace(workers);
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto image = vl_engine::shape_sentence::derive_shape_sentence_vlx(*table, pinyin(), 2, vl_index_cache::Digest{});
    rows = image.value().rows;
    benchmark::DoNotOptimize(image);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["threads"] = static_cast<double>(vl_engine::parallel::worker_count());
}
BENCHMARK(Derive)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void CacheHit(benchmark::State& state) {
  const auto table = rime_shape_table::wubi86();
  if (!table) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  const fs::path root = fs::temp_directory_path() / ("velto-shape-sentence-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "tables");
  fs::copy_file(VELTO_DEFAULT_PINYIN_VLX, root / "tables" / "morla-full-pinyin.vlx");
  const RuntimeLayout layout(root);
  const std::string fingerprint(64, 'a');
  if (!load_shape_sentence_index(layout, layout, *table, fingerprint)) {
    state.SkipWithError("derivation failed");
    return;
  }
  // Each hit prints its "[velto] " line; keep them off the report.
  const int saved = ::dup(2);
  const int quiet = ::open("/dev/null", O_WRONLY);
  ::dup2(quiet, 2);
  for (auto _ : state) {
    auto index = load_shape_sentence_index(layout, layout, *table, fingerprint);
    benchmark::DoNotOptimize(index);
  }
  ::dup2(saved, 2);
  ::close(quiet);
  ::close(saved);
  fs::remove_all(root);
}
BENCHMARK(CacheHit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
