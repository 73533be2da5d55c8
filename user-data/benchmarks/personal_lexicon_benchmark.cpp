// The .vllex backup of a 200,000-record model (100,000 user entries and
// 100,000 frequencies): writing it, reading it and turning it back into a
// model, with the peak memory of each step.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "velto/user_data/personal_lexicon.hpp"

namespace {

using namespace vl_user_data;

// Counts both kinds of record: model() loops half as many times and adds two per pass. per_record
// divides by the same constant, so the two must stay in step.
constexpr std::size_t kRecords = 200'000;

const UserData& model() {
  static const UserData data = [] {
    UserData d;
    d.table_fingerprint = "morla-pinyin-v1";
    for (std::size_t i = 0; i < kRecords / 2; ++i) {
      std::string code = "c" + std::to_string(i);
      // Words repeat after 97 values, but each code is new, so no (code, word) pair occurs twice.
      std::string word = "词" + std::to_string(i % 97) + "语";
      d.candidate_frequencies.push_back({code, word, static_cast<std::uint32_t>(1 + i % 1000), 1'700'000'000 + i});
      // The moves empty code and word, so this must stay after the frequency row that copies them.
      d.user_entries.push_back({std::move(code), std::move(word)});
    }
    d.sort_rows();
    return d;
  }();
  return data;
}

const std::string& backup_text() {
  static const std::string text = personal_lexicon::serialize("全拼", "pinyin", model())->text;
  return text;
}

// The process's peak resident set, in KiB.
double peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // This mark never falls while the process lives, so a later benchmark also reports the peaks of
  // earlier ones.
  return static_cast<double>(usage.ru_maxrss);
}

void per_record(benchmark::State& state) {
  // The rate is records per second and kInvert turns it into seconds per record: 10 iterations in
  // one second are 2,000,000 records, or 0.5 µs each.
  state.counters["per_record"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kRecords), benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
  state.counters["peak_kib"] = peak_kib();
}

void BM_Serialize(benchmark::State& state) {
  // Builds the shared model before timing starts.
  model();
  for (auto _ : state) {
    auto text = personal_lexicon::serialize("全拼", "pinyin", model());
    benchmark::DoNotOptimize(text);
  }
  per_record(state);
  // Comes after per_record so that a backup text first built here doesn't raise the reported peak.
  state.counters["text_bytes"] = static_cast<double>(backup_text().size());
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  backup_text();
  for (auto _ : state) {
    auto manifest = personal_lexicon::parse(backup_text());
    if (!manifest) state.SkipWithError(manifest.error().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  per_record(state);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// Times parsing and conversion together; the difference from BM_Parse approximates the
// conversion's share.
void BM_ParseIntoUserData(benchmark::State& state) {
  backup_text();
  for (auto _ : state) {
    auto manifest = personal_lexicon::parse(backup_text());
    auto data = std::move(*manifest).into_user_data("morla-pinyin-v1");
    benchmark::DoNotOptimize(data);
  }
  per_record(state);
}
BENCHMARK(BM_ParseIntoUserData)->Unit(benchmark::kMillisecond);

}  // namespace
