// The self-segmenting lexicon on a table of realistic size. No packaged table
// carries a self-segmenting profile, so the fixture gives every character of
// rime-data-wubi's Wubi 86 table a made-up code of one to three consonants
// and a vowel (about seven characters per code, as the profile cuts codes);
// the word tree comes from the sentence index derived from Wubi 86 and the
// default pinyin index (about 196,000 words).
//   KeyByKey/L      typing inputs of L letters (whole sentences spelled with
//                   those codes) one key at a time, a query per key; per-key
//                   median and 99th percentile in microseconds (the whole
//                   key has 30 us and 270 us)
//   TreeFromCache   WordTree::load_or_new finding its valid cache file, at
//                   every session open of such a table
//   TreeBuild       the same without a file: select, sort, build, write
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "../../composition/tests/rime_shape_table.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"
#include "velto/engine/shape/self_segmenting_lexicon.hpp"
#include "velto/engine/shape/sentence_derivation.hpp"

namespace {

namespace fs = std::filesystem;
using vl_engine::index::Index;
using vl_engine::shape::SelfSegmentingLexicon;

struct Data {
  std::shared_ptr<const Index> sentence;
  std::shared_ptr<const Index> main;
  std::optional<SelfSegmentingLexicon> lexicon;
  std::unordered_map<char32_t, std::string> code_of;
  fs::path dir;
};

const Data& data() {
  static const Data d = [] {
    Data out;
    const auto wubi = rime_shape_table::wubi86();
    if (!wubi) return out;
    const auto pinyin = Index::from_mapped_exact_queries(
        vl_index_cache::MappedIndex::open_deployed(VELTO_DEFAULT_PINYIN_VLX).value());
    const auto image =
        vl_engine::shape_sentence::derive_shape_sentence_vlx(*wubi, pinyin, 2, vl_index_cache::Digest{});
    out.dir = fs::temp_directory_path() / ("velto-self-segmenting-bench-" + std::to_string(::getpid()));
    fs::remove_all(out.dir);
    fs::create_directories(out.dir);
    const fs::path file = out.dir / "sentence.vlx";
    (void)vl_index_cache::deploy_new(file, image.value().bytes).value();
    out.sentence = std::make_shared<const Index>(
        Index::from_mapped(vl_index_cache::MappedIndex::open_deployed(file).value()).value());

    // Codes: one to three consonants and a vowel.
    const std::string consonants = "bcdfghjklmnpqrstvwxyz";
    const std::string vowels = "aeiou";
    std::vector<std::string> codes;
    for (char v : vowels) {
      for (char a : consonants) codes.push_back(std::string{a, v});
    }
    for (char v : vowels) {
      for (char a : consonants) {
        for (char b : consonants) codes.push_back(std::string{a, b, v});
      }
    }
    for (std::size_t i = 0; codes.size() < 3000; ++i) {
      codes.push_back(std::string{consonants[i % 21], consonants[(i / 21) % 21], consonants[(i / 441) % 21],
                                  vowels[(i / 9261) % 5]});
    }
    vl_table::mb::Table table;
    table.description = "[velto-input-profile:kessa-ming-v1]";
    table.alphabet = "abcdefghijklmnopqrstuvwxyz";
    std::size_t next = 0;
    for (std::size_t r = 0; r < wubi->row_count(); ++r) {
      const auto e = wubi->entry(r);
      if (vl_base::scalar_count(e.word) != 1) continue;
      const char32_t c = *vl_base::Scalars(e.word).begin();
      if (!vl_engine::character_scope::is_han(c) || out.code_of.contains(c)) continue;
      const std::string& code = codes[(next++ * 7919) % codes.size()];
      out.code_of.emplace(c, code);
      table.entries.push_back({code, std::string(e.word), 100});
    }
    out.main = std::make_shared<const Index>(Index::build(std::move(table)));
    out.lexicon = SelfSegmentingLexicon::build(out.sentence, out.main, out.dir / "shape-mixed-v1.bin");
    return out;
  }();
  return d;
}

// Inputs of `letters` letters: sentence words of two to four characters in
// a row, each character typed with its code, cut to length.
std::vector<std::string> inputs(std::size_t letters) {
  const Data& d = data();
  std::vector<std::string> out;
  std::string text;
  const std::size_t rows = d.sentence->row_count();
  for (std::size_t r = 0, step = 0; out.size() < 64 && step < rows; ++step, r = (r + 104729) % rows) {
    const auto e = d.sentence->entry(r);
    const std::size_t n = vl_base::scalar_count(e.word);
    if (n < 2 || n > 4) continue;
    std::string spelled;
    bool known = true;
    for (char32_t c : vl_base::Scalars(e.word)) {
      auto it = d.code_of.find(c);
      if (it == d.code_of.end()) {
        known = false;
        break;
      }
      spelled += it->second;
    }
    if (!known) continue;
    text += spelled;
    if (text.size() >= letters) {
      out.push_back(text.substr(0, letters));
      text.clear();
    }
  }
  return out;
}

double percentile(std::vector<double>& sorted, std::size_t percent) {
  return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

void KeyByKey(benchmark::State& state) {
  if (!data().lexicon) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  const auto& lexicon = *data().lexicon;
  const auto typed = inputs(static_cast<std::size_t>(state.range(0)));
  const vl_user_data::UserData user;
  const std::vector<std::pair<std::string, std::uint32_t>> personal;
  std::vector<double> per_key;
  std::size_t i = 0;
  double rows = 0;
  for (auto _ : state) {
    const std::string& input = typed[i++ % typed.size()];
    for (std::size_t k = 1; k <= input.size(); ++k) {
      const auto start = std::chrono::steady_clock::now();
      auto index = lexicon.query(std::string_view(input).substr(0, k), personal, user);
      per_key.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      rows += static_cast<double>(index->row_count());
    }
  }
  std::sort(per_key.begin(), per_key.end());
  state.counters["median_us"] = percentile(per_key, 50);
  state.counters["p99_us"] = percentile(per_key, 99);
  state.counters["rows_per_key"] = rows / static_cast<double>(per_key.size());
}
BENCHMARK(KeyByKey)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(20)->Unit(benchmark::kMillisecond);

void TreeFromCache(benchmark::State& state) {
  if (!data().lexicon) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  const fs::path mixed = data().dir / "shape-mixed-v1.bin";
  for (auto _ : state) {
    auto tree = vl_engine::shape_mixed::self_segmenting_tree::WordTree::load_or_new(data().sentence, mixed);
    benchmark::DoNotOptimize(tree);
  }
  state.counters["nodes"] = static_cast<double>(data().lexicon->tree().nodes().size());
}
BENCHMARK(TreeFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void TreeBuild(benchmark::State& state) {
  if (!data().lexicon) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  const fs::path mixed = data().dir / "fresh" / "shape-mixed-v1.bin";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(mixed.parent_path());
    state.ResumeTiming();
    auto tree = vl_engine::shape_mixed::self_segmenting_tree::WordTree::load_or_new(data().sentence, mixed);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(TreeBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
