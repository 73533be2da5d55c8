// The preedit formatter runs for every action record that carries a
// preedit: double-pinyin pairs, the auxiliary-code path and full pinyin.
#include <benchmark/benchmark.h>

#include "velto/pinyin_display/pinyin_preedit_formatter.hpp"

using vl_pinyin_display::PinyinPreeditFormatter;

namespace {

// Both formatters are function-local statics, so the first call builds the two of them whichever
// table it names, and later calls only pick one. Dereferencing the optionals relies on separators
// being on, which rules out an empty result.
const PinyinPreeditFormatter& formatter(std::string_view table) {
  static const PinyinPreeditFormatter natural =
      std::move(*PinyinPreeditFormatter::for_selected_table_with_mapper("morla-double-natural.vlx", true, true, " ",
                                                                        std::nullopt))
          .with_auxiliary_trigger(U'/');
  static const PinyinPreeditFormatter full =
      *PinyinPreeditFormatter::for_selected_table_with_mapper("morla-full-pinyin.vlx", false, true, "'",
                                                              std::nullopt);
  return table == "natural" ? natural : full;
}

// No trigger in the ten keys, so format takes pair_path and decodes five pairs.
void BM_DoublePinyinPairs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(formatter("natural").format("vsgohrrfmb"));
}
BENCHMARK(BM_DoublePinyinPairs);

// The slash sends the same formatter through trigger_path instead.
void BM_AuxiliaryCode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(formatter("natural").format("vsgo/ab"));
}
BENCHMARK(BM_AuxiliaryCode);

// Measures the search for the best cut, here seven syllables from 23 letters.
void BM_FullPinyin(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(formatter("full").format("zhonghuarenmingongheguo"));
}
BENCHMARK(BM_FullPinyin);

}  // namespace
