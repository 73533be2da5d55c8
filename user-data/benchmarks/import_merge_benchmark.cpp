// Importing a whole dictionary as personal words: every row of the real
// pinyin_simp dictionary (its words as user entries, its weights as use
// counts) merged into an empty store, then into the store that already holds
// it (where nothing is left to apply).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "velto/user_data/lexicon_text.hpp"
#include "velto/user_data/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl_user_data;

// Everything the benchmarks write, removed at exit.
struct BenchRoot {
  // The process id in the name keeps two runs started at the same time out of each other's
  // directory.
  fs::path path = fs::temp_directory_path() / ("velto-import-bench-" + std::to_string(::getpid()));
  ~BenchRoot() {
    std::error_code ec;
    // With an error_code the removal reports failure through ec instead of throwing; an exception
    // leaving this destructor would terminate the process.
    fs::remove_all(path, ec);
  }
} bench_root;

const UserData& dictionary() {
  static const UserData data = [] {
    // A file that can't be opened isn't caught here: it ends as a UserData without entries, which
    // BM_MergeDictionary turns into a skip.
    std::ifstream in("/usr/share/rime-data/pinyin_simp.dict.yaml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    UserData d;
    d.table_fingerprint = "bench";
    auto parsed = lexicon_text::parse(text.str(), lexicon_text::LexiconTextFormat::Rime);
    if (!parsed) return d;
    for (const auto& row : parsed->rows) {
      d.user_entries.push_back({row.code, row.word});
      // A row without a count becomes an entry but gets no frequency, so the two vectors may
      // differ in length; the items counter adds both sizes for that reason.
      if (row.count) d.candidate_frequencies.push_back({row.code, row.word, *row.count, 0});
    }
    d.sort_rows();
    return d;
  }();
  return data;
}

void BM_MergeDictionary(benchmark::State& state) {
  // This first call also loads and parses the file, so that cost falls before the timed loop.
  if (dictionary().user_entries.empty()) {
    state.SkipWithError("pinyin_simp.dict.yaml is not installed");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The counter gives each iteration its own directory, 0 and then 1, so the second merge
    // doesn't meet the rows of the first. Opening the store happens while the timer is paused.
    UserDataStore store(bench_root.path / std::to_string(n++), "bench");
    state.ResumeTiming();
    auto first = store.merge_non_conflicting(dictionary());
    if (!first) state.SkipWithError(first.error().message().c_str());
    benchmark::DoNotOptimize(first);
  }
  state.counters["items"] =
      static_cast<double>(dictionary().user_entries.size() + dictionary().candidate_frequencies.size());
}
BENCHMARK(BM_MergeDictionary)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MergeDictionaryAgain(benchmark::State& state) {
  UserDataStore store(bench_root.path / "again", "bench");
  if (!store.merge_non_conflicting(dictionary())) {
    state.SkipWithError("first merge failed");
    return;
  }
  for (auto _ : state) {
    auto second = store.merge_non_conflicting(dictionary());
    // An operation left in the preview means the store did not already hold everything, so the
    // timing would describe a different case and the run is marked as failed.
    if (!second || !second->preview.operations.empty()) state.SkipWithError("second merge applied something");
    benchmark::DoNotOptimize(second);
  }
}
BENCHMARK(BM_MergeDictionaryAgain)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseDictionary(benchmark::State& state) {
  std::ifstream in("/usr/share/rime-data/pinyin_simp.dict.yaml", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Reading ends here, before the loop, so the timing covers parsing alone and no disk access.
  const std::string body = text.str();
  for (auto _ : state) {
    auto parsed = lexicon_text::parse(body, lexicon_text::LexiconTextFormat::Rime);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseDictionary)->Unit(benchmark::kMillisecond);

}  // namespace
