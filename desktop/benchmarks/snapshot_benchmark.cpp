// What the client layer adds to a key: decoding a real five-candidate record,
// and typing "nihao" then Escape through `velto::Session::transact`, timing
// the core's call inside it: the rest of each key is the wrapper's share.
// Allocations per decode are counted too.
//
// Run: build/desktop/velto_desktop_benchmark [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "velto/desktop/session.hpp"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

}  // namespace

// Counting replacements of the global allocation functions. GCC cannot see
// that the replaced delete frees what the replaced new took from malloc.
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers bring their own allocator
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPinyinFlags = VELTO_MOBILE_OPEN_DESKTOP_LOOKUP | VELTO_MOBILE_OPEN_FORCE_PINYIN;
constexpr char kKeys[] = "nihao";

// A pinyin profile over the default index, in a fresh temporary directory.
std::string profile() {
  static const std::string root = [] {
    const fs::path dir = fs::temp_directory_path() / ("velto-desktop-bench-" + std::to_string(::getpid())) / "pinyin";
    fs::create_directories(dir / "tables");
    fs::remove(dir / "tables" / "morla-full-pinyin.vlx");
    fs::create_symlink(VELTO_DEFAULT_PINYIN_VLX, dir / "tables" / "morla-full-pinyin.vlx");
    std::ofstream(dir / "velto.toml") << "[input]\nmode = \"pinyin\"\n[pinyin]\ngrammar_enabled = false\n"
                                         "neural_rerank_enabled = false\nlatest_lexicon_enabled = false\n";
    return dir.string();
  }();
  return root;
}

velto::Session& session() {
  static velto::Session s = [] {
    velto::Session opened;
    if (!opened.open(profile(), "", kPinyinFlags, "")) {
      std::fprintf(stderr, "cannot open a session: %s\n", velto::Session::lastError().c_str());
      std::exit(1);
    }
    return opened;
  }();
  return s;
}

bool wrappedKey(velto::Session& s, std::uint32_t kind, std::uint32_t code, velto::Snapshot& out) {
  return s.transact(
      [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_key_down(s.handle, kind, code, 0, data, capacity, length);
      },
      out);
}

// The record the core answers to "nihao": five candidates on the page.
std::vector<std::uint8_t> nihaoRecord() {
  velto::Session& s = session();
  velto::Snapshot out;
  for (const char* c = kKeys; *c != '\0'; ++c) wrappedKey(s, VELTO_MOBILE_KEY_CHAR, static_cast<std::uint32_t>(*c), out);
  std::uint64_t length = 0;
  std::vector<std::uint8_t> record(65536);
  velto_mobile_snapshot(s.handle, record.data(), record.size(), &length);
  record.resize(length);
  wrappedKey(s, VELTO_MOBILE_KEY_ESCAPE, 0, out);
  return record;
}

void BM_DecodeNihaoRecord(benchmark::State& state) {
  const std::vector<std::uint8_t> record = nihaoRecord();
  velto::Snapshot snapshot;
  snapshot.decode(record.data(), record.size());  // warm: lists and spare texts sized
  if (!snapshot.decode(record.data(), record.size()) || snapshot.candidates.size() != 5) {
    state.SkipWithError("the record does not hold five candidates");
    return;
  }
  g_allocations = 0;
  g_counting = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(snapshot.decode(record.data(), record.size()));
  }
  g_counting = false;
  state.counters["record_bytes"] = static_cast<double>(record.size());
  state.counters["allocations_per_decode"] =
      benchmark::Counter(static_cast<double>(g_allocations.load()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DecodeNihaoRecord);

// Six keys per iteration through the wrapper, decoding every record; the
// core's own time is measured around its call.
void BM_SixKeysWrapped(benchmark::State& state) {
  velto::Session& s = session();
  velto::Snapshot out;
  std::chrono::nanoseconds core{0};
  auto key = [&](std::uint32_t kind, std::uint32_t code) {
    return s.transact(
        [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
          const auto start = std::chrono::steady_clock::now();
          const std::int32_t status = velto_mobile_key_down(s.handle, kind, code, 0, data, capacity, length);
          core += std::chrono::steady_clock::now() - start;
          return status;
        },
        out);
  };
  std::chrono::nanoseconds total{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const char* c = kKeys; *c != '\0'; ++c) key(VELTO_MOBILE_KEY_CHAR, static_cast<std::uint32_t>(*c));
    key(VELTO_MOBILE_KEY_ESCAPE, 0);
    total += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(out.action);
  }
  const double keys = static_cast<double>(state.iterations()) * 6.0;
  state.SetItemsProcessed(state.iterations() * 6);
  state.counters["core_ns_per_key"] = static_cast<double>(core.count()) / keys;
  state.counters["wrapper_ns_per_key"] = static_cast<double>((total - core).count()) / keys;
}
BENCHMARK(BM_SixKeysWrapped);

}  // namespace
