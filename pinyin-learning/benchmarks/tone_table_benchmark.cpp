// What the tone table costs a toned session: the one parse of the built-in
// text (paid when the layout is attached) and the memory the parsed table
// keeps for the life of the process; then one lookup per character.
#include <benchmark/benchmark.h>

#include <fstream>
#include <unistd.h>

#include "velto/pinyin_learning/tone_table.hpp"

namespace vl_pinyin_learning::detail {
std::string_view tone_table_text();
}  // namespace vl_pinyin_learning::detail

using namespace vl_pinyin_learning;

namespace {

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Registered first: the first use in this process, measured once.
void BM_ToneTableFirstUse(benchmark::State& state) {
  for (auto _ : state) {
    const long before = resident_bytes();
    benchmark::DoNotOptimize(&ToneTable::builtin());
    state.counters["resident_kib"] = static_cast<double>(resident_bytes() - before) / 1024.0;
  }
}
BENCHMARK(BM_ToneTableFirstUse)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ToneTableParse(benchmark::State& state) {
  const std::string_view text = detail::tone_table_text();
  for (auto _ : state) benchmark::DoNotOptimize(ToneTable::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ToneTableParse)->Unit(benchmark::kMillisecond);

void BM_ToneTableLookup(benchmark::State& state) {
  const ToneTable& table = ToneTable::builtin();
  for (auto _ : state) benchmark::DoNotOptimize(table.tones("zhong", U'中'));
}
BENCHMARK(BM_ToneTableLookup);

}  // namespace
