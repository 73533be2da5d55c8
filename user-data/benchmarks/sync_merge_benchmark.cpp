// Snapshot export and merge at the size of a long-used lexicon (100,000
// events, 50,000 use counters). A session on a private root re-merges the
// shared database's snapshot every time it opens, so the re-merge of what is
// already there is the figure users wait for.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "velto/user_data/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl_user_data;

constexpr int kEvents = 100'000;
constexpr int kComponents = 50'000;

// Everything the benchmarks write, removed at exit.
struct BenchRoot {
  fs::path path = fs::temp_directory_path() / ("velto-sync-bench-" + std::to_string(::getpid()));
  ~BenchRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
} bench_root;

fs::path bench_dir(const std::string& name) {
  fs::path dir = bench_root.path / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Four devices' events: entries, orders, overrides and promotions over
// codes like a pinyin lexicon's, with interleaved clocks.
const UserDataSyncSnapshot& remote_snapshot() {
  static const UserDataSyncSnapshot snapshot = [] {
    UserDataSyncSnapshot s;
    s.table_fingerprint = "bench";
    const std::string origins[] = {"0b3c5a52-8f0e-4d7c-9a31-5e2f1c9d7a01", "2d4e6f80-1a2b-4c3d-8e5f-6a7b8c9d0e12",
                                   "5f6e7d8c-9b0a-4182-a3b4-c5d6e7f80913", "9a8b7c6d-5e4f-4031-b2a1-f0e9d8c7b6a5"};
    for (int i = 0; i < kEvents; ++i) {
      const std::string code = "c" + std::to_string(i % 20'000);
      const std::string word = "词" + std::to_string(i % 7);
      UserDataOperation op;
      switch (i % 4) {
        case 0:
          op = AddUserEntry{code, word};
          break;
        case 1:
          op = SetCandidateOrder{code, word, static_cast<std::uint32_t>(i % 5)};
          break;
        case 2:
          op = SetCommonOverride{code, word, i % 3 == 0};
          break;
        default:
          op = SetManualPromotion{code, word};
      }
      s.events.push_back(SyncEvent{origins[i % 4], static_cast<std::uint64_t>(i / 4 + 1),
                                   static_cast<std::uint64_t>(i / 3 + 1), 1'700'000'000, std::move(op)});
    }
    for (int i = 0; i < kComponents; ++i) {
      s.frequency_components.push_back(SyncFrequencyComponent{origins[i % 4], "c" + std::to_string(i / 4),
                                                              "词" + std::to_string(i % 7),
                                                              static_cast<std::uint32_t>(1 + i % 50),
                                                              1'700'000'000ULL + static_cast<std::uint64_t>(i)});
    }
    return s;
  }();
  return snapshot;
}

void BM_FirstMerge(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    UserDataStore store(bench_dir("first-" + std::to_string(n++)), "bench");
    state.ResumeTiming();
    auto report = store.merge_sync_snapshot(remote_snapshot());
    if (!report) state.SkipWithError(report.error().message().c_str());
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_FirstMerge)->Unit(benchmark::kMillisecond)->Iterations(2);

// The merged database of the benchmarks below.
const UserDataStore& merged_store() {
  static const UserDataStore store = [] {
    UserDataStore s(bench_dir("merged"), "bench");
    auto report = s.merge_sync_snapshot(remote_snapshot());
    if (!report) std::abort();
    return s;
  }();
  return store;
}

void BM_ExportAndRemerge(benchmark::State& state) {
  const auto& store = merged_store();
  for (auto _ : state) {
    auto snapshot = store.export_sync_snapshot();
    if (!snapshot) state.SkipWithError(snapshot.error().message().c_str());
    auto report = store.merge_sync_snapshot(*snapshot);
    if (!report || report->inserted_events != 0) state.SkipWithError("re-merge changed something");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_ExportAndRemerge)->Unit(benchmark::kMillisecond)->Iterations(5);

// What a private-root session does at open: a read-only export of the shared
// database, then a merge that finds nothing new.
void BM_ReadOnlyExportAndRemerge(benchmark::State& state) {
  const auto& store = merged_store();
  const fs::path scratch = bench_dir("scratch");
  UserDataStore own(bench_dir("own"), "bench");
  if (!own.merge_sync_snapshot(remote_snapshot())) std::abort();
  for (auto _ : state) {
    auto snapshot = store.export_sync_snapshot_read_only(scratch);
    if (!snapshot) state.SkipWithError(snapshot.error().message().c_str());
    auto report = own.merge_sync_snapshot(*snapshot);
    if (!report || report->inserted_events != 0) state.SkipWithError("re-merge changed something");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_ReadOnlyExportAndRemerge)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SnapshotJsonRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    const std::string text = serialize_sync_snapshot(remote_snapshot());
    auto back = deserialize_sync_snapshot(text);
    if (!back) state.SkipWithError(back.error().message.c_str());
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_SnapshotJsonRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
