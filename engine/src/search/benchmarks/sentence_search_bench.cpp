// The whole-sentence search on the default pinyin table and grammar, as the
// session asks for it on every key of full-pinyin typing: limit 64, the
// abbreviation flag as configured, a plain plan, the user's words.
//   BM_SentenceWhole/L/A: one fresh search of the first L letters.
//   BM_SentenceKeyByKey/L/A: L letters typed one key at a time through one
//     workspace, as a session keeps it: each iteration types from another
//     sentence on; counters give the per-key median, 99th percentile and
//     mean in microseconds.
// A is 1 with the abbreviation flag on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "../tests/default_data.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"

using namespace vl_engine::index;

namespace {

using default_data::grammar_or_empty;
using default_data::pinyin_index;

// Everyday sentences spelled in full pinyin. A query is L letters of the
// text from the start of one sentence: users begin typing at a word.
const std::vector<std::string> kSentences = {
    "jintiantianqihenhao",       "womenyiqiququgongyuansanbu",   "ranhouzaihuijiachifan",
    "wanshangkanyibudianying",   "zhegeshijieshangyouhenduoyouqudeshiqing",
    "dengdaiwomenqufaxian",      "xuexiyimenyuyanxuyaochangqijianchi", "buxiedenuli",
    "xiandaikejifazhanhenkuai",  "rengongzhinengyijingjinruqianjiawanhu",
    "xuduorenmeitianshiyongshoujishangwang", "gouwuliaotianzhifubaoweixindoushichangyongderuanjian",
    "zhongguoshiyigeyouzhewuqiannianlishiwenhuadeguojia", "jingjifazhanxunsu",
    "chengshihuajinchengbuduanjiakuai", "mingtianwoyaoqutushuguanjieyixieshu",
    "haohaoxuexitiantianxiangshang"};

std::string text_from(std::size_t sentence) {
  std::string text;
  for (std::size_t i = 0; i < kSentences.size(); ++i) text += kSentences[(sentence + i) % kSentences.size()];
  return text;
}

// A few user words, as a session files them.
const PersonalPinyinEntries& entries() {
  static const PersonalPinyinEntries map = [] {
    PersonalPinyinEntries m;
    for (auto [code, word] : {std::pair{"gongyuan", "公园"}, {"dianying", "电影"}, {"shoujishang", "手机上"},
                              {"rengongzhineng", "人工智能"}, {"zhifubao", "支付宝"}, {"weixin", "微信"}}) {
      m[static_cast<std::uint8_t>(code[0])].push_back({code, word});
    }
    return m;
  }();
  return map;
}

std::vector<SentenceCandidate> search(SentenceSearchWorkspace* workspace, std::string_view query, bool abbreviations) {
  const auto plan = vl_engine::query::PinyinQueryPlan::plain(std::string(query));
  if (workspace) {
    return pinyin_index().sentence_candidates_with_personal_for_query_and_arcs(
        *workspace, query, false, 64, grammar_or_empty(), abbreviations, &entries(), &plan, std::nullopt);
  }
  return pinyin_index().sentence_candidates_with_personal_for_query_and_arcs(query, false, 64, grammar_or_empty(),
                                                                             abbreviations, &entries(), &plan,
                                                                             std::nullopt);
}

void BM_SentenceWhole(benchmark::State& state) {
  const std::string query = text_from(0).substr(0, static_cast<std::size_t>(state.range(0)));
  const bool abbreviations = state.range(1) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(search(nullptr, query, abbreviations));
}

void BM_SentenceKeyByKey(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const bool abbreviations = state.range(1) != 0;
  std::vector<double> per_key;
  SentenceSearchWorkspace workspace;
  std::size_t iteration = 0;
  for (auto _ : state) {
    const std::string query = text_from(iteration++ % kSentences.size()).substr(0, length);
    for (std::size_t k = 1; k <= query.size(); ++k) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(search(&workspace, std::string_view(query).substr(0, k), abbreviations));
      per_key.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(per_key.begin(), per_key.end());
  double sum = 0;
  for (double t : per_key) sum += t;
  state.counters["median_us"] = per_key[per_key.size() / 2];
  state.counters["p99_us"] = per_key[std::min(per_key.size() - 1, per_key.size() * 99 / 100)];
  state.counters["mean_us"] = sum / static_cast<double>(per_key.size());
}

void lengths(benchmark::internal::Benchmark* b) {
  for (int abbreviations : {1, 0}) {
    for (int length : {10, 20, 30, 200, 500}) b->Args({length, abbreviations});
  }
}

}  // namespace

BENCHMARK(BM_SentenceWhole)->Apply(lengths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SentenceKeyByKey)->Apply(lengths)->Unit(benchmark::kMillisecond);
