// A Duze Z container over rime-data-wubi's wubi86: reading it and building
// its index, and the resident memory the built index holds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "../tests/wubi86_container.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/table/ling_z.hpp"

namespace {

const std::string& container_bytes() {
  static const std::string bytes = wubi86_container::build().bytes;
  return bytes;
}

// Resident bytes of this process, from /proc/self/statm.
long resident_bytes() {
  long pages = 0;
  long resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4096;
}

vl_engine::index::Index open_index() {
  auto table = vl_table::LingZTable::parse(container_bytes());
  if (!table) throw std::runtime_error(table.error());
  auto index = vl_engine::index::Index::from_ling_z_table(std::move(*table));
  if (!index) throw std::runtime_error(index.error());
  return std::move(*index);
}

void parse_and_build(benchmark::State& state) {
  if (container_bytes().empty()) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  for (auto _ : state) {
    auto index = open_index();
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(parse_and_build)->Unit(benchmark::kMillisecond);

// Resident growth while one built index is alive (the container's bytes are
// read before measuring, as a session holds only the index).
void resident_index(benchmark::State& state) {
  if (container_bytes().empty()) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  double growth = 0;
  double rows = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const long before = resident_bytes();
    auto index = std::make_unique<vl_engine::index::Index>(open_index());
    malloc_trim(0);
    growth = static_cast<double>(resident_bytes() - before);
    rows = static_cast<double>(index->row_count());
    benchmark::DoNotOptimize(index);
  }
  state.counters["resident_MB"] = growth / 1e6;
  state.counters["virtual_rows"] = rows;
}
BENCHMARK(resident_index)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
