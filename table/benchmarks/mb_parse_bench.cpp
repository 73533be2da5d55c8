// Reading a whole .mb table, as a shape session does when it opens one
// without a deployed index: the rows of rime-data-wubi's wubi86 written into
// a template table.
#include <benchmark/benchmark.h>

#include "support/table_fixtures.hpp"
#include "velto/table/ling_z.hpp"
#include "velto/table/mb.hpp"

namespace {

// Built on the first call and shared by both benchmarks, so the conversion stays out of their
// timed loops. A failed write becomes an empty string, which both take as the signal to skip.
const std::string& wubi86_image() {
  static const std::string image = [] {
    auto rows = table_fixtures::rime_rows(table_fixtures::kWubi86Dictionary);
    return vl_table::import::write_varive_mb(table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", rows, "wubi86"),
                                             table_fixtures::template_image())
        .value_or(std::string());
  }();
  return image;
}

void BM_ParseWubi86(benchmark::State& state) {
  const std::string& image = wubi86_image();
  if (image.empty()) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  for (auto _ : state) {
    auto table = vl_table::ling_z::parse_native_runtime(image);
    // Keeps the compiler from discarding a parse whose result is otherwise unused.
    benchmark::DoNotOptimize(table);
  }
  // Takes the total over all iterations, from which the library reports bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_ParseWubi86)->Unit(benchmark::kMillisecond);

void BM_WriteWubi86(benchmark::State& state) {
  const std::string& image = wubi86_image();
  if (image.empty()) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  // Parsing and loading the template happen before the loop, so only the writer is timed; value()
  // throws if the image does not parse.
  const auto table = vl_table::mb::Table::parse(image).value();
  const std::string tmpl = table_fixtures::template_image();
  for (auto _ : state) {
    auto written = vl_table::import::write_varive_mb(table, tmpl);
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_WriteWubi86)->Unit(benchmark::kMillisecond);

}  // namespace
