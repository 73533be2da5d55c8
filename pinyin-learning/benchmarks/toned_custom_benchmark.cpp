// A toned custom layout at session start and in the designer: expanding the
// natural-long template (every rule over every reading in five tones), and
// finding an expansion in the cache.
#include <benchmark/benchmark.h>

#include "velto/pinyin_learning/custom_double_pinyin_schema.hpp"
#include "velto/pinyin_learning/tone_table.hpp"
#include "velto/pinyin_learning/toned_custom.hpp"

using namespace vl_pinyin_learning;

namespace {

const std::vector<std::string>& template_rules() {
  static const std::vector<std::string> rules = CustomDoublePinyinSchema::toned_default("t").rules;
  return rules;
}

// Five lists that differ only in white space, so that the four-entry cache
// never holds the next one and every call expands anew.
void BM_ExpandTonedTemplate(benchmark::State& state) {
  ToneTable::builtin();
  std::vector<std::vector<std::string>> lists(5, template_rules());
  for (std::size_t i = 0; i < lists.size(); ++i) lists[i][0].insert(0, i, ' ');
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(toned_custom::expand(lists[next]));
    next = (next + 1) % lists.size();
  }
}
BENCHMARK(BM_ExpandTonedTemplate)->Unit(benchmark::kMillisecond);

void BM_ExpandCacheHit(benchmark::State& state) {
  (void)toned_custom::expand(template_rules());
  for (auto _ : state) benchmark::DoNotOptimize(toned_custom::expand(template_rules()));
}
BENCHMARK(BM_ExpandCacheHit);

}  // namespace
