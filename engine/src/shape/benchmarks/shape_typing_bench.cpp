// Typing whole sentences in Wubi 86 shape codes key by key, over the mixed
// lexicon of rime-data-wubi's table and the sentence index derived from it
// and the default pinyin index:
//   MixedQuery/M        ShapeMixedLexicon::query of every typed prefix of
//                       two letters or more; M = 1 through one search memo
//                       as a session asks it, M = 0 each afresh
//   SentenceCandidates  a session's shape sentence candidates of every typed
//                       prefix (query index, exact rows, lattice over the
//                       default grammar, prefix scans), as the composition
//                       asks them: limit 60, lattice limit 12
// Sentences are typed with complete codes, with two-letter prefixes and
// with both mixed, cut to 4 to 16 letters. Counters: median_us and p99_us
// per key, against the whole key's 30 us median and 270 us 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "../../search/tests/default_data.hpp"
#include "../tests/shape_real_data.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/engine/shape/shape_mixed_query.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vl_engine::shape_mixed::ShapeMixedLexicon;

constexpr const char* kSentences[] = {"你好中国",     "我们是中国人",   "今天天气很好", "我爱北京天安门",
                                      "经济发展",     "人民群众",       "社会主义",     "学习工作",
                                      "计算机程序",   "输入法测试",     "中华人民共和国", "我们一起去吃饭",
                                      "这个问题很重要", "大家好"};

// Each sentence typed three ways, cut to 16 letters; shorter than 4 left out.
std::vector<std::string> typed_inputs(const ShapeMixedLexicon& lexicon) {
  std::vector<std::string> out;
  for (const char* sentence : kSentences) {
    std::string complete;
    std::string prefixes;
    std::string mixed;
    bool usable = true;
    std::size_t i = 0;
    for (char32_t c : vl_base::Scalars(sentence)) {
      const auto codes = lexicon.flat.code_texts(c);
      if (codes.empty()) {
        usable = false;
        break;
      }
      const std::string code(codes.front());
      complete += code;
      prefixes += code.substr(0, 2);
      mixed += i++ % 2 == 0 ? code : code.substr(0, 2);
    }
    if (!usable) continue;
    for (std::string input : {complete, prefixes, mixed}) {
      if (input.size() > 16) input.resize(16);
      if (input.size() >= 4) out.push_back(std::move(input));
    }
  }
  return out;
}

void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["keys"] = static_cast<double>(micros.size());
}

void MixedQuery(benchmark::State& state) {
  const auto lexicon = shape_real_data::mixed_lexicon();
  if (!lexicon) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  const auto inputs = typed_inputs(*lexicon);
  const std::vector<std::pair<std::string, std::uint32_t>> personal;
  vl_engine::shape_mixed::SearchMemo memo;
  vl_engine::shape_mixed::SearchMemo* const use = state.range(0) != 0 ? &memo : nullptr;
  std::vector<double> micros;
  double rows = 0;
  for (auto _ : state) {
    for (const std::string& input : inputs) {
      for (std::size_t n = 2; n <= input.size(); ++n) {
        const auto start = Clock::now();
        auto index = lexicon->query(std::string_view(input).substr(0, n), personal, use);
        benchmark::DoNotOptimize(index);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        rows += static_cast<double>(index->row_count());
      }
    }
  }
  report(state, micros);
  state.counters["rows_per_key"] = rows / static_cast<double>(std::max<std::size_t>(micros.size(), 1));
}
BENCHMARK(MixedQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void SentenceCandidates(benchmark::State& state) {
  const auto sentence = shape_real_data::sentence_index();
  if (!sentence) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  auto session = vl_engine::session::Session::load_with_index_and_user_data(shape_real_data::wubi86(), {}).value();
  if (const auto* grammar = default_data::grammar()) {
    session.set_grammar(std::shared_ptr<const vl_engine::grammar::Grammar>(std::shared_ptr<void>(), grammar));
  }
  session.set_shape_sentence_index(sentence);
  session.configure_shape_sentence_full_recognition(true, std::nullopt);
  const auto inputs = typed_inputs(*session.shape_mixed_lexicon());
  std::vector<double> micros;
  for (auto _ : state) {
    for (const std::string& input : inputs) {
      for (std::size_t n = 1; n <= input.size(); ++n) {
        const auto start = Clock::now();
        auto list = session.shape_sentence_candidates_with_arcs(std::string_view(input).substr(0, n), false, 60, 12,
                                                                std::nullopt);
        benchmark::DoNotOptimize(list);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    }
  }
  report(state, micros);
}
BENCHMARK(SentenceCandidates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
