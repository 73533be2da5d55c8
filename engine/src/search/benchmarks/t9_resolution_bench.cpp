// Nine-key code resolution on the default pinyin table: the readings of a
// keypad digit string, asked with the request limit a session uses for up to
// eight resolutions (16). The digits spell everyday sentences on the keypad.
//   BM_T9CodeResolutions/N: one resolution of the first N digits.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "velto/engine/index/index.hpp"

using namespace vl_engine::index;

namespace {

const std::vector<std::string> kSentences = {
    "jintiantianqihenhao", "womenyiqiququgongyuansanbu", "ranhouzaihuijiachifan", "wanshangkanyibudianying",
    "zhegeshijieshangyouhenduoyouqudeshiqing", "xiandaikejifazhanhenkuai", "mingtianwoyaoqutushuguanjieyixieshu"};

char keypad_digit(char letter) {
  static const std::string kKeys = "22233344455566677778889999";
  return kKeys[static_cast<std::size_t>(letter - 'a')];
}

// The first `length` keypad digits of the sentences starting at `first`.
std::string digits_from(std::size_t first, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; out.size() < length; ++i) {
    for (char c : kSentences[(first + i) % kSentences.size()]) out.push_back(keypad_digit(c));
  }
  out.resize(length);
  return out;
}

const Index& pinyin_index() {
  static const Index index = [] {
    auto file = vl_index_cache::MappedIndex::open(VELTO_DEFAULT_PINYIN_VLX, std::nullopt, std::nullopt);
    return Index::from_mapped(std::move(file.value())).value();
  }();
  return index;
}

void BM_T9CodeResolutions(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> inputs;
  for (std::size_t s = 0; s < kSentences.size(); ++s) inputs.push_back(digits_from(s, length));
  std::size_t iteration = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pinyin_index().t9_code_resolutions(inputs[iteration++ % inputs.size()], 16));
  }
}

}  // namespace

BENCHMARK(BM_T9CodeResolutions)->Arg(5)->Arg(10)->Arg(20)->Arg(96)->Unit(benchmark::kMicrosecond);
