// The shape candidate passes on rime-data-wubi's Wubi 86 table with its
// derived sentence index and mixed lexicon, per typed key of 4 to 16
// letters: complete-candidate promotion, the word order and the removal of
// guessed readings over a list like the one whole-sentence typing gathers
// (the typed sentence, the mixed query's heaviest words, sentence words whose
// codes run past the input with their arc map; at most 60). Counters: per-key median and
// 99th percentile in microseconds (the whole key has 30 us and 270 us).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "../../composition/tests/rime_shape_table.hpp"
#include "../shape_order.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/shape/sentence_derivation.hpp"
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/engine/shape/shape_sentence.hpp"

namespace {

namespace fs = std::filesystem;
namespace so = vl_engine::session::shape_order;
using vl_engine::index::Index;
using vl_engine::session::Candidate;
using vl_engine::shape_mixed::ShapeMixedLexicon;

// Forwards each question of the passes to the real lexicon, so the measured time includes the
// actual lookups. It holds only a reference: the lexicon must outlive the view, which holds here
// because it lives in the static fixture.
class View final : public so::MixedView {
 public:
  explicit View(const ShapeMixedLexicon& l) : l_(l) {}
  std::size_t longest_code() const override { return l_.flat.longest_code; }
  void full_codes(char32_t c, std::vector<std::string_view>& out) const override { l_.flat.code_texts(c, out); }
  std::size_t word_coverage(std::string_view text) const override { return l_.word_coverage(text); }
  std::optional<std::uint64_t> full_count(std::string_view input, std::string_view text) const override {
    return l_.flat.full_count(input, text);
  }
  bool may_type_all_whole(std::string_view input, std::string_view text) const override {
    return l_.flat.may_end_whole(input, text);
  }
  bool types_all_whole(std::string_view input, std::string_view text) const override {
    return l_.flat.types_all_whole(input, text);
  }
  bool matches_complete_codes(std::string_view input, std::string_view text) const override {
    return l_.matches_complete_codes(input, text);
  }
  bool matches_complete_dictionary_word(std::string_view input, std::string_view text) const override {
    return l_.matches_complete_dictionary_word(input, text);
  }
  bool whole_span(std::string_view input, std::span<const char32_t> text) const override {
    return l_.whole_span(input, text);
  }

 private:
  const ShapeMixedLexicon& l_;
};

// When the table is not available, the other members stay empty too, so `table` must be tested
// before any of them is used.
struct Data {
  std::shared_ptr<const Index> table;
  std::shared_ptr<const Index> sentence;
  std::optional<ShapeMixedLexicon> mixed;
  so::CharSet exact_prefix;
};

const Data& data() {
  // A function-local static is built once, on the first call, so the derivation, the file round
  // trip and the lexicon build are shared by all key lengths.
  static const Data d = [] {
    Data out;
    out.table = rime_shape_table::wubi86();
    if (!out.table) return out;
    const auto pinyin = Index::from_mapped_exact_queries(
        vl_index_cache::MappedIndex::open_deployed(VELTO_DEFAULT_PINYIN_VLX).value());
    const auto image =
        vl_engine::shape_sentence::derive_shape_sentence_vlx(*out.table, pinyin, 2, vl_index_cache::Digest{});
    // The process id keeps concurrent runs from writing the same file, and the removal below
    // clears a leftover of an earlier process that had the same id.
    const fs::path file = fs::temp_directory_path() / ("velto-shape-order-bench-" + std::to_string(::getpid()) + ".vlx");
    fs::remove(file);
    (void)vl_index_cache::deploy_new(file, image.value().bytes).value();
    out.sentence = std::make_shared<const Index>(
        Index::from_mapped(vl_index_cache::MappedIndex::open_deployed(file).value()).value());
    // On POSIX a mapping outlives the file's name, so the index stays readable while nothing is
    // left in the temporary directory.
    fs::remove(file);
    out.mixed = ShapeMixedLexicon::build(out.sentence, *out.table);
    const auto main = vl_engine::shape_sentence::shape_prefix_map(*out.table, 2);
    out.exact_prefix = vl_engine::shape_sentence::shape_exact_prefix_characters(*out.table, main);
    return out;
  }();
  return d;
}

// Codes typed for sentences: the sentence words' codes in a row, with the
// sentence of the words whose codes the cut keeps whole.
std::vector<std::pair<std::string, std::string>> typed(std::size_t letters) {
  const Data& d = data();
  std::vector<std::pair<std::string, std::string>> out;
  std::string code;
  std::string text;
  const std::size_t rows = d.sentence->row_count();
  // The stride spreads the samples over the table instead of taking neighbouring rows: with 10000
  // rows it visits 7, 7926, 5845 and so on. `step` ends the walk after as many visits as there are
  // rows, even with fewer than 48 inputs found.
  for (std::size_t r = 7, step = 0; out.size() < 48 && step < rows; ++step, r = (r + 7919) % rows) {
    const auto e = d.sentence->entry(r);
    if (e.weight < 10000 || vl_base::scalar_count(e.word) < 2) continue;
    // Tested before the code is appended. With 8 letters and codes of 4, 3 and 4, the first two
    // words fit (4, then 7) and the third would reach 11, so it is left out of the text although
    // its first letter stays in the input. A word left out always fills the input, so no later
    // word can follow the gap.
    if (code.size() + e.code.size() <= letters) text += e.word;
    code += e.code;
    if (code.size() >= letters) {
      out.emplace_back(code.substr(0, letters), text);
      code.clear();
      text.clear();
    }
  }
  return out;
}

struct Prepared {
  std::string input;
  std::shared_ptr<const Index> query;
  std::vector<Candidate> candidates;
  so::ArcMap arcs;
};

// The sentence first, then the query index's words (heaviest rows first),
// then sentence words whose codes run past the input: 60 at most.
Prepared prepare(const std::string& input, const std::string& sentence) {
  const Data& d = data();
  Prepared p;
  p.input = input;
  p.query = d.mixed->query(p.input, {});
  std::unordered_set<std::string> seen;
  // The size test comes first, so a full list takes nothing more, and a word from several sources
  // keeps its earliest place.
  const auto add = [&](std::string_view word) {
    if (p.candidates.size() < 60 && !word.empty() && seen.insert(std::string(word)).second) {
      p.candidates.push_back({std::string(word)});
    }
  };
  add(sentence);
  std::vector<std::pair<std::uint32_t, std::string_view>> words;
  for (std::size_t r = 0; r < p.query->row_count(); ++r) {
    const auto e = p.query->entry(r);
    words.emplace_back(e.weight, e.word);
  }
  // Stable, so words of equal weight stay in row order and the list is the same on every run.
  std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Duplicates use up the 40 tries as well. With the sentence before them, at least 19 of the 60
  // places remain for the sentence words below.
  for (std::size_t i = 0; i < words.size() && i < 40; ++i) add(words[i].second);
  for (auto row : d.sentence->prefixed_indexes(p.input)) {
    const auto e = d.sentence->entry(row);
    // Code bytes still untyped: a code of 8 for an input of 4 gives 4. The comparison keeps the
    // unsigned subtraction from wrapping.
    const std::size_t extra = e.code.size() > p.input.size() ? e.code.size() - p.input.size() : 0;
    // Noted even when `add` turns the word down as a duplicate or because the list is full, so the
    // map can hold words that are not candidates.
    p.arcs.note(e.word, extra);
    add(e.word);
  }
  return p;
}

// Needs samples in ascending order and at least one of them. For 200 samples, 99 picks index 198;
// the `min` keeps 100 percent inside the vector.
double percentile(std::vector<double>& sorted, std::size_t percent) {
  return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

// Prepares all inputs before the loop, then replays them in turn through the three passes, timing
// each round by itself because percentiles need single samples, not the mean the framework
// reports.
void PassesPerKey(benchmark::State& state) {
  if (!data().table) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  const Data& d = data();
  const View view(*d.mixed);
  std::vector<Prepared> keys;
  for (const auto& [code, sentence] : typed(static_cast<std::size_t>(state.range(0)))) {
    keys.push_back(prepare(code, sentence));
  }
  std::vector<double> per_key;
  double size = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const Prepared& p = keys[i++ % keys.size()];
    // The passes change the list in place, so each round needs a fresh copy; otherwise a later
    // round would get an already ordered list.
    std::vector<Candidate> list = p.candidates;
    so::Inputs in;
    in.input = p.input;
    in.main = d.table.get();
    in.sentence = d.sentence.get();
    in.query = p.query;
    in.mixed = &view;
    in.exact_prefix = &d.exact_prefix;
    in.arcs = &p.arcs;
    // Started after the copy and the setup, so the counters cover the passes alone, while the
    // framework's own time covers the whole loop body.
    const auto start = std::chrono::steady_clock::now();
    so::promote_complete_candidates(in, list);
    so::apply_word_order(in, list, 0);
    so::drop_guessed_readings(in, list);
    per_key.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    // The length before the passes, so the counter tells how many candidates they were given, not
    // how many were left.
    size += static_cast<double>(p.candidates.size());
    benchmark::DoNotOptimize(list);
  }
  std::sort(per_key.begin(), per_key.end());
  state.counters["median_us"] = percentile(per_key, 50);
  state.counters["p99_us"] = percentile(per_key, 99);
  state.counters["candidates"] = size / static_cast<double>(per_key.size());
}
// Runs with 4, 8, 12 and 16 letters.
BENCHMARK(PassesPerKey)->DenseRange(4, 16, 4)->Unit(benchmark::kMicrosecond);

}  // namespace
