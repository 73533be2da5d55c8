// Reading velto.toml texts: a file of the usual shape, and one whose values
// stand thousands to a line (positions must not be walked once per value).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "velto/config/config_reader.hpp"
#include "velto/config/toml_document.hpp"

namespace {

// The `[shape.lead_key_commit]` lines stand inside the multi-line string of `text`, so they are
// part of that value and open no table of their own.
std::string usual_file() {
  return "schema_version = 1\n"
         "[profile]\nname = \"我的方案\"\ntable = \"bundled/wubi86-js60.mb\"\n"
         "[input]\nmode = \"wubi_pinyin\"\nenter_action = \"commit_code\"\n"
         "[status_bar]\nclick_action = \"open_function_menu\"\n"
         "[soft_keyboard]\ndefault_id = 2\nuser_symbols = \"，。！？\"\n"
         "[history]\nenabled = true\n[updates]\nautomatic = false\n"
         "[advanced]\ntext = \"\"\"\n[shape.lead_key_commit]\nenabled = true\n\"\"\"\n";
}

// Each value adds 7 bytes, as `值` takes three in UTF-8, so 20000 values make a line of about 140
// kB. The comma left before `]` is allowed in a TOML array.
std::string one_long_line(int values) {
  std::string text = "# 一行很长\nv = [";
  for (int i = 0; i < values; ++i) text += "\"值\", ";
  text += "]\n";
  return text;
}

void BM_ReadUsualFile(benchmark::State& state) {
  const std::string text = usual_file();
  for (auto _ : state) {
    auto config = vl_config::Config::deserialize(text);
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_ReadUsualFile);

void BM_ParseValuesOnOneLine(benchmark::State& state) {
  const std::string text = one_long_line(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto document = vl_config::parse_toml_document(text);
    benchmark::DoNotOptimize(document);
  }
  // With the rate in bytes, the two sizes compare directly: parsing in linear time keeps it about
  // level, while a walk from the line's start for each value would make it fall as the line grows.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValuesOnOneLine)->Arg(1000)->Arg(20000);

}  // namespace
