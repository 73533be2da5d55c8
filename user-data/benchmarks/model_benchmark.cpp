// Lookups of the in-memory model on a real dictionary's (code, word) pairs:
// these run inside the candidate ordering of every key press.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "velto/user_data/model.hpp"

namespace {

using vl_user_data::UserData;

struct Pair {
  std::string code;
  std::string word;
};

const std::vector<Pair>& dictionary_pairs() {
  static const std::vector<Pair> pairs = [] {
    std::vector<Pair> out;
    std::ifstream in("/usr/share/rime-data/luna_pinyin.dict.yaml");
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
      if (!body) {
        // The line "..." ends the header. It sets body but is itself skipped by the continue, so
        // parsing starts on the line after it.
        body = line == "...";
        continue;
      }
      auto tab = line.find('\t');
      // The empty test must come first, since it guards line[0].
      if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
      auto end = line.find('\t', tab + 1);
      // The columns are word, code and an optional third one. For "你好", tab, "ni hao", tab, "5",
      // the tabs are at bytes 6 and 13, so the code is 13 - 6 - 1 = 6 bytes long.
      std::string code = line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1);
      // Syllables are joined, so "ni hao" is stored as "nihao".
      code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
      out.push_back({code, line.substr(0, tab)});
    }
    return out;
  }();
  return pairs;
}

const UserData& filled_model() {
  static const UserData data = [] {
    UserData d;
    std::uint32_t position = 0;
    for (const auto& p : dictionary_pairs()) {
      d.apply(vl_user_data::RecordCandidateUse{p.code, p.word, 1});
      // Every eighth pair also gets an order. The increment takes effect before position % 5 is
      // read: pair 0 gets 1, pair 8 gets 9 % 5 = 4 and pair 16 gets 17 % 5 = 2.
      if (position++ % 8 == 0) d.apply(vl_user_data::SetCandidateOrder{p.code, p.word, position % 5});
    }
    return d;
  }();
  return data;
}

std::vector<Pair> probes() {
  std::vector<Pair> out = dictionary_pairs();
  // The fixed seed makes repeated runs probe the same pairs, while the shuffle keeps lookups from
  // following file order.
  std::mt19937 rng(42);
  std::shuffle(out.begin(), out.end(), rng);
  // The minimum stops resize from padding a smaller dictionary with empty pairs.
  out.resize(std::min<std::size_t>(out.size(), 4096));
  return out;
}

// Cycles through the sample, one lookup per iteration.
template <typename Lookup>
void run_lookups(benchmark::State& state, const std::vector<Pair>& sample, Lookup lookup) {
  // An empty sample would also make the modulo below divide by zero.
  if (sample.empty()) {
    state.SkipWithError("dictionary not readable");
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = sample[i++ % sample.size()];
    benchmark::DoNotOptimize(lookup(p));
  }
}

void BM_CandidateFrequency(benchmark::State& state) {
  const UserData& data = filled_model();
  run_lookups(state, probes(), [&](const Pair& p) { return data.candidate_frequency(p.code, p.word); });
  state.counters["rows"] = static_cast<double>(data.candidate_frequencies.size());
}
BENCHMARK(BM_CandidateFrequency);

void BM_CandidateOrder(benchmark::State& state) {
  const UserData& data = filled_model();
  run_lookups(state, probes(), [&](const Pair& p) { return data.candidate_order(p.code, p.word); });
  state.counters["rows"] = static_cast<double>(data.candidate_orders.size());
}
BENCHMARK(BM_CandidateOrder);

void BM_IsSuppressedMiss(benchmark::State& state) {
  // A copy, because the suppressed rows added next must not reach the model the other benchmarks
  // share.
  UserData data = filled_model();
  for (const auto& row : data.candidate_frequencies) data.suppressed_candidates.push_back({row.code, row.word});
  auto sample = probes();
  for (auto& p : sample) p.word += "x";  // present codes, absent words
  run_lookups(state, sample, [&](const Pair& p) { return data.is_suppressed(p.code, p.word); });
}
BENCHMARK(BM_IsSuppressedMiss);

}  // namespace
