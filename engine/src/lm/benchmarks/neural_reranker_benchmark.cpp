// Reranker speed: order_words with a bundle of a trained reranker's size
// (hidden 128, 4 heads, 4 layers, feed-forward 512, max_length 32) over six
// words of 2-4 characters, encoded afresh and answered from the cache.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support/reranker_bundle.hpp"
#include "velto/engine/neural_reranker.hpp"

namespace {

using vl_engine::neural_reranker::NeuralReranker;

const std::u32string& characters() {
  static const std::u32string chars = [] {
    std::u32string out;
    for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) out.push_back(c);
    return out;
  }();
  return chars;
}

std::shared_ptr<const NeuralReranker> model(std::uint8_t mode) {
  auto spec = vl_engine::test_support::seeded_bundle(3, mode, 128, 4, 4, 512, 32, characters(), 1);
  auto loaded = NeuralReranker::from_bytes(vl_engine::test_support::write_bundle(spec));
  return loaded ? *loaded : nullptr;
}

// Six words of 2-4 characters; `round` makes them new to the cache.
std::vector<std::string> words(std::size_t round) {
  std::vector<std::string> out;
  for (std::size_t w = 0; w < 6; ++w) {
    std::u32string word;
    for (std::size_t c = 0; c < 2 + (w % 3); ++c) word.push_back(0x4E00 + (round * 37 + w * 11 + c * 5) % 2900);
    std::string utf8;
    for (char32_t ch : word) {
      utf8.push_back(static_cast<char>(0xE0 | (ch >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
    out.push_back(std::move(utf8));
  }
  return out;
}

// Every call meets six words it has not seen (mode 1 with a new context
// empties the cache first, so nothing is ever found there).
void BM_OrderWordsUncached(benchmark::State& state) {
  auto m = model(static_cast<std::uint8_t>(state.range(0)));
  if (!m) return state.SkipWithError("bundle not loaded");
  std::size_t round = 0;
  std::vector<std::vector<std::string>> lists;
  for (std::size_t i = 0; i < 4000; ++i) lists.push_back(words(i));
  for (auto _ : state) {
    const auto& list = lists[round % lists.size()];
    std::vector<std::string_view> views(list.begin(), list.end());
    benchmark::DoNotOptimize(m->order_words(views, "ceshi" + std::to_string(round)));
    ++round;
  }
  state.counters["encoder_runs"] = static_cast<double>(m->encoder_runs());
}
BENCHMARK(BM_OrderWordsUncached)->ArgNames({"mode"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_OrderWordsCached(benchmark::State& state) {
  auto m = model(0);
  if (!m) return state.SkipWithError("bundle not loaded");
  const auto list = words(1);
  std::vector<std::string_view> views(list.begin(), list.end());
  m->order_words(views, "ceshi");
  for (auto _ : state) benchmark::DoNotOptimize(m->order_words(views, "ceshi"));
  state.counters["encoder_runs"] = static_cast<double>(m->encoder_runs());
}
BENCHMARK(BM_OrderWordsCached)->Unit(benchmark::kMicrosecond);

void BM_LoadBundle(benchmark::State& state) {
  auto spec = vl_engine::test_support::seeded_bundle(3, 0, 128, 4, 4, 512, 32, characters(), 1);
  const auto bytes = vl_engine::test_support::write_bundle(spec);
  for (auto _ : state) benchmark::DoNotOptimize(NeuralReranker::from_bytes(bytes));
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_LoadBundle)->Unit(benchmark::kMillisecond);

}  // namespace
