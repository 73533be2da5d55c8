// Opening the default full-pinyin table: layout-only and full verification,
// and building the full Index over it.
#include <benchmark/benchmark.h>

#include "velto/engine/index/index.hpp"

namespace {

// The path comes from a macro, so it is fixed when the benchmark is built.
const char* const kTable = VELTO_DEFAULT_PINYIN_VLX;

// The file is destroyed at the end of each iteration, so the time covers closing it as well as
// opening it.
void open_deployed(benchmark::State& state) {
  for (auto _ : state) {
    auto file = vl_index_cache::MappedIndex::open_deployed(kTable);
    if (!file) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(file);
  }
}
BENCHMARK(open_deployed)->Unit(benchmark::kMicrosecond);

void open_full(benchmark::State& state) {
  for (auto _ : state) {
    auto file = vl_index_cache::MappedIndex::open(kTable, std::nullopt, std::nullopt);
    if (!file) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(file);
  }
}
BENCHMARK(open_full)->Unit(benchmark::kMillisecond);

// The index takes the file over, so each iteration needs a fresh one; the timer is paused while it
// is opened. Destroying the finished index is still timed.
void build_full_index(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto file = vl_index_cache::MappedIndex::open(kTable, std::nullopt, std::nullopt);
    state.ResumeTiming();
    auto index = vl_engine::index::Index::from_mapped(std::move(file.value()));
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(build_full_index)->Unit(benchmark::kMillisecond);

// Unlike in build_full_index, the opening is timed too, so this is the whole way from a path to a
// light index.
void build_light_index(benchmark::State& state) {
  for (auto _ : state) {
    auto file = vl_index_cache::MappedIndex::open_deployed(kTable);
    auto index = vl_engine::index::Index::from_mapped_exact_queries(std::move(file.value()));
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(build_light_index)->Unit(benchmark::kMicrosecond);

}  // namespace
