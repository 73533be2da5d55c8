// Lookups on the default full-pinyin table, and the construction of its
// abbreviation index and nine-key lexicon.
#include <benchmark/benchmark.h>

#include "velto/engine/index/index.hpp"

namespace {

using vl_engine::index::Index;

// Opened and built on first use, then shared by the benchmarks below. They call it before their
// timed loops, so neither step counts towards a lookup.
const Index& table() {
  static const Index index = [] {
    auto file = vl_index_cache::MappedIndex::open(VELTO_DEFAULT_PINYIN_VLX, std::nullopt, std::nullopt);
    return Index::from_mapped(std::move(file.value())).value();
  }();
  return index;
}

// Codes from one letter ("a") to eight ("zhongguo"), so the timings cover different lengths.
const char* const kQueries[] = {"ni", "nihao", "zhongguo", "shi", "women", "xian", "a", "zhuang"};

// i runs on across iterations, so the ninth lookup starts again at "ni". The reported time is an
// average over the mix, not the cost of one query.
void exact_candidates(benchmark::State& state) {
  const auto& index = table();
  std::size_t i = 0;
  for (auto _ : state) {
    auto rows = index.candidates_with_order(kQueries[i++ % std::size(kQueries)], false,
                                            vl_config::ShapeSortOrder::frequency);
    // Makes the result count as used; without it the lookup could be optimised away.
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(exact_candidates);

// Asks for row indexes alone and passes no sort order, over the same queries as exact_candidates,
// so the two times can be compared.
void exact_run_only(benchmark::State& state) {
  const auto& index = table();
  std::size_t i = 0;
  for (auto _ : state) {
    auto run = index.exact_indexes_with_prefix(kQueries[i++ % std::size(kQueries)]);
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(exact_run_only);

void prefix_entries(benchmark::State& state) {
  const auto& index = table();
  const char* const prefixes[] = {"zh", "n", "xia", "sh", "b"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto rows = index.prefix_entries_with_order(prefixes[i++ % std::size(prefixes)], false, 20,
                                                vl_config::ShapeSortOrder::frequency);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(prefix_entries);

// The lengths lead down different paths: "zho" and "nih" have three letters and can be answered
// from the precomputed short lists, while "xian", "sh" and "b" go through the general search.
void completion_entries(benchmark::State& state) {
  const auto& index = table();
  const char* const prefixes[] = {"zho", "nih", "xian", "sh", "b"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto rows = index.completion_entries(prefixes[i++ % std::size(prefixes)], false, 20);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(completion_entries);

// "z", "s" and "ni" can come from the one- and two-letter lists; "xia" is too long for them and
// has its best row per word collected.
void completion_single_characters(benchmark::State& state) {
  const auto& index = table();
  const char* const prefixes[] = {"z", "ni", "xia", "s"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto rows = index.completion_single_character_entries(prefixes[i++ % std::size(prefixes)], false, 20);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(completion_single_characters);

void build_abbreviation_index(benchmark::State& state) {
  const auto& index = table();
  for (auto _ : state) {
    auto abbreviation = index.collect_abbreviation_phrase_index();
    benchmark::DoNotOptimize(abbreviation);
  }
}
BENCHMARK(build_abbreviation_index)->Unit(benchmark::kMillisecond);

// The syllables come from the table's own abbreviation index, which must therefore be present;
// building that index is not part of this time.
void build_nine_key_lexicon(benchmark::State& state) {
  const auto& index = table();
  for (auto _ : state) {
    auto t9 = index.collect_t9_lexicon(index.abbreviation->syllables);
    benchmark::DoNotOptimize(t9);
  }
}
BENCHMARK(build_nine_key_lexicon)->Unit(benchmark::kMicrosecond);

}  // namespace
