// The per-key cost of double pinyin: decoding typed keys into the query
// code and plan, and building a layout's decoder when it is not cached
// (a custom layout at every session start).
#include <benchmark/benchmark.h>

#include "velto/pinyin_learning/builtin_schemes.hpp"
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"

using namespace vl_pinyin_learning;

namespace {

const PinyinLearningMapper& natural() {
  static const PinyinLearningMapper mapper = PinyinLearningMapper::for_scheme("morla-double-natural.vlx");
  return mapper;
}

void BM_QueryCode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(natural().query_code("vsgohrrfmb"));
}
BENCHMARK(BM_QueryCode);

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(natural().decode("vsgohrrfmb"));
}
BENCHMARK(BM_Decode);

void BM_RawConsumedLength(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(natural().raw_consumed_len("vsgohrrfmb", 13));
}
BENCHMARK(BM_RawConsumedLength);

void BM_BuildCustomDecoder(benchmark::State& state) {
  const std::string_view text = *preedit_schema("double-natural");
  for (auto _ : state) benchmark::DoNotOptimize(DoublePinyinDecoder::from_schema("custom", text));
}
BENCHMARK(BM_BuildCustomDecoder)->Unit(benchmark::kMillisecond);

}  // namespace
