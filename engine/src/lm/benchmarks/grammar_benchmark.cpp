// Grammar speed on a synthetic grammar of about 10^6 entries: the scoring
// call of the sentence search, the text parse and the cache load.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>

#include "velto/base/io.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/grammar_mapped.hpp"
#include "velto/engine/timing_probe.hpp"
#include "grammar_shared_object.hpp"

namespace {

using vl_engine::grammar::Grammar;

constexpr char32_t kFirst = 0x4E00;
constexpr char32_t kSpan = 3000;  // about the common characters

std::string character(std::mt19937& rng) { return vl_base::to_utf8(kFirst + rng() % kSpan); }

std::string word(std::mt19937& rng) {
  std::string w;
  for (int i = 0, n = 2 + static_cast<int>(rng() % 3); i < n; ++i) w += character(rng);
  return w;
}

struct Fixture {
  std::string text;
  std::vector<std::string> words;
  Fixture() {
    std::mt19937 rng(1);
    for (int i = 0; i < 20000; ++i) words.push_back(word(rng));
    std::uniform_int_distribution<int> score(-3000, 3000);
    for (int i = 0; i < 420000; ++i) text += character(rng) + "\t" + character(rng) + "\t" + std::to_string(score(rng)) + "\n";
    for (int i = 0; i < 420000; ++i) {
      text += character(rng) + "\t" + character(rng) + "\t" + character(rng) + "\t" + std::to_string(score(rng)) + "\n";
    }
    for (int i = 0; i < 200000; ++i) {
      text += words[rng() % 4000] + "\t" + words[rng() % words.size()] + "\t" + std::to_string(score(rng)) + "\n";
    }
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

const Grammar& grammar() {
  static const Grammar g = *Grammar::parse(fixture().text);
  return g;
}

// Scores words of a pool against contexts of a pool of the same size: a
// small pool is like one step of the beam (few states, their arcs, caches
// warm), a large one spreads lookups over the whole grammar.
template <typename Score>
void score_prepared_contexts(benchmark::State& state, Score score) {
  const Grammar& g = grammar();
  const auto& words = fixture().words;
  const std::size_t pool = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(2);
  std::vector<std::string> texts;
  std::vector<vl_engine::grammar::PreparedGrammarContext> contexts;
  for (std::size_t i = 0; i < pool; ++i) texts.push_back(words[rng() % words.size()] + words[rng() % 4000]);
  std::vector<std::string> previous_words;
  for (std::size_t i = 0; i < pool; ++i) previous_words.push_back(words[rng() % 4000]);
  for (std::size_t i = 0; i < pool; ++i) contexts.push_back(g.prepare_context(std::string_view(previous_words[i]), texts[i]));
  std::vector<vl_engine::grammar::PreparedGrammarSegment> segments;
  std::vector<std::string_view> arc_words;
  for (std::size_t i = 0; i < pool; ++i) {
    arc_words.push_back(words[rng() % words.size()]);
    segments.push_back(g.prepare_segment(arc_words.back()));
  }
  const std::size_t mask = pool - 1;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t c = (i / pool) & mask;
    const std::size_t w = i & mask;
    benchmark::DoNotOptimize(score(g, contexts[c], arc_words[w], segments[w]));
    ++i;
  }
  state.counters["entries"] = static_cast<double>(g.entry_count());
}

void BM_ScorePreparedContext(benchmark::State& state) {
  score_prepared_contexts(state, [](const Grammar& g, const auto& context, std::string_view word, const auto& segment) {
    return g.score_prepared_context(context, word, segment);
  });
}
BENCHMARK(BM_ScorePreparedContext)->Arg(32)->Arg(1024);

// The same calls made inside a shared object: the difference to the above
// is a call across the object and the probe's thread-local switch reached
// the way the core library reaches it.
void BM_ScorePreparedContextInSharedObject(benchmark::State& state) {
  score_prepared_contexts(state, score_in_shared_object);
}
BENCHMARK(BM_ScorePreparedContextInSharedObject)->Arg(32)->Arg(1024);

// What a scoring call pays for the timing probe while it is off: counting
// calls made here, where the switch sits at a fixed offset from the thread
// pointer, and inside the shared object.
constexpr std::uint64_t kProbeCounts = 1000;

void BM_ProbeOffCount(benchmark::State& state) {
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < kProbeCounts; ++i) vl_engine::probe::add(vl_engine::probe::label::grammar_scoring, 1);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kProbeCounts));
}
BENCHMARK(BM_ProbeOffCount);

void BM_ProbeOffCountInSharedObject(benchmark::State& state) {
  for (auto _ : state) probe_off_counts_in_shared_object(kProbeCounts);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kProbeCounts));
}
BENCHMARK(BM_ProbeOffCountInSharedObject);

void BM_SegmentScoreWithText(benchmark::State& state) {
  const Grammar& g = grammar();
  const auto& words = fixture().words;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& previous = words[i % 4000];
    benchmark::DoNotOptimize(g.segment_score_with_text(std::string_view(previous), previous, words[(i * 7) % words.size()]));
    ++i;
  }
}
BENCHMARK(BM_SegmentScoreWithText);

void BM_ParseText(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    auto g = Grammar::parse(text);
    benchmark::DoNotOptimize(g->entry_count());
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseText)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadBinaryCache(benchmark::State& state) {
  const auto bytes = grammar().to_binary(1);
  for (auto _ : state) {
    auto g = Grammar::from_binary(bytes, 1);
    benchmark::DoNotOptimize(g->entry_count());
  }
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_LoadBinaryCache)->Unit(benchmark::kMillisecond)->Iterations(5);

// The default grammar built from sunpinyin-data, when this build tree has it.
const std::string* default_text() {
  static const std::optional<std::string> text = []() -> std::optional<std::string> {
    auto bytes = vl_base::read_file(VELTO_DEFAULT_GRAMMAR, std::uint64_t{1} << 30);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }();
  return text ? &*text : nullptr;
}

void BM_DefaultGrammarParse(benchmark::State& state) {
  const std::string* text = default_text();
  if (text == nullptr) return state.SkipWithError("no default grammar in this build tree");
  for (auto _ : state) {
    auto g = Grammar::parse(*text);
    benchmark::DoNotOptimize(g->entry_count());
  }
  state.counters["MB"] = static_cast<double>(text->size()) / 1e6;
}
BENCHMARK(BM_DefaultGrammarParse)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_DefaultGrammarLoadCache(benchmark::State& state) {
  const std::string* text = default_text();
  if (text == nullptr) return state.SkipWithError("no default grammar in this build tree");
  const auto bytes = Grammar::parse(*text)->to_binary(1);
  for (auto _ : state) {
    auto g = Grammar::from_binary(bytes, 1);
    benchmark::DoNotOptimize(g->entry_count());
  }
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_DefaultGrammarLoadCache)->Unit(benchmark::kMillisecond)->Iterations(3);

const Grammar* default_grammar() {
  static const std::optional<Grammar> g = []() -> std::optional<Grammar> {
    const std::string* text = default_text();
    if (text == nullptr) return std::nullopt;
    return *Grammar::parse(*text);
  }();
  return g ? &*g : nullptr;
}

// Removes the scratch file, if one was written, when the program ends.
struct RemoveMappedFile {
  std::filesystem::path path;
  ~RemoveMappedFile() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
  }
};
RemoveMappedFile& scratch_file() {
  static RemoveMappedFile file;
  return file;
}

// The default grammar written as a mapped file once per run, in the test
// scratch directory of the build tree.
const std::filesystem::path* default_mapped_path() {
  static const std::optional<std::filesystem::path> path = []() -> std::optional<std::filesystem::path> {
    const Grammar* g = default_grammar();
    if (g == nullptr) return std::nullopt;
    auto bytes = g->to_mapped({"morla-default", ""});
    if (!bytes) return std::nullopt;
    std::filesystem::path dir = std::filesystem::path(VELTO_BINARY_DIR) / "test-tmp";
    std::filesystem::create_directories(dir);
    std::filesystem::path file = dir / ("grammar-benchmark-" + std::to_string(::getpid()) + ".vlgm");
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!vl_base::write_file_atomic(file, view)) return std::nullopt;
    scratch_file().path = file;
    return file;
  }();
  return path ? &*path : nullptr;
}

const Grammar* default_mapped() {
  static const std::optional<Grammar> g = []() -> std::optional<Grammar> {
    const std::filesystem::path* path = default_mapped_path();
    if (path == nullptr) return std::nullopt;
    auto opened = Grammar::open_mapped(*path);
    if (!opened) return std::nullopt;
    return std::move(*opened);
  }();
  return g ? &*g : nullptr;
}

// Contexts end in previous words of the grammar's word pairs and the arcs
// are their next words: the lookups a sentence search makes. Arg 0 is the
// pool size, arg 1 chooses the in-memory (0) or the mapped (1) form.
void BM_DefaultGrammarScore(benchmark::State& state) {
  const Grammar* memory = default_grammar();
  if (memory == nullptr) return state.SkipWithError("no default grammar in this build tree");
  const Grammar* g = state.range(1) == 0 ? memory : default_mapped();
  if (g == nullptr) return state.SkipWithError("mapped form not written");
  std::vector<std::string> previous, next;
  for (const auto& [p, nexts] : memory->word_pairs()) {
    if (previous.size() == 4096) break;
    previous.emplace_back(p);
    next.emplace_back((*nexts.begin()).next);
  }
  const std::size_t pool = static_cast<std::size_t>(state.range(0));
  std::vector<vl_engine::grammar::PreparedGrammarContext> contexts;
  std::vector<vl_engine::grammar::PreparedGrammarSegment> segments;
  for (std::size_t i = 0; i < pool; ++i) {
    contexts.push_back(g->prepare_context(std::string_view(previous[i]), previous[i]));
    segments.push_back(g->prepare_segment(next[(i * 7) % pool]));
  }
  const std::size_t mask = pool - 1;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t c = (i / pool) & mask;
    const std::size_t w = i & mask;
    benchmark::DoNotOptimize(g->score_prepared_context(contexts[c], next[(w * 7) % pool], segments[w]));
    ++i;
  }
  state.counters["entries"] = static_cast<double>(g->entry_count());
}
BENCHMARK(BM_DefaultGrammarScore)->ArgNames({"pool", "mapped"})->ArgsProduct({{32, 4096}, {0, 1}});

// Word-pair lookups, half of them hits.
void BM_DefaultGrammarWordScore(benchmark::State& state) {
  const Grammar* memory = default_grammar();
  if (memory == nullptr) return state.SkipWithError("no default grammar in this build tree");
  const Grammar* g = state.range(0) == 0 ? memory : default_mapped();
  if (g == nullptr) return state.SkipWithError("mapped form not written");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [p, nexts] : memory->word_pairs()) {
    if (pairs.size() == 4096) break;
    pairs.emplace_back(std::string(p), std::string(pairs.size() % 2 == 0 ? (*nexts.begin()).next : p));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [p, n] = pairs[i++ & 4095];
    benchmark::DoNotOptimize(g->word_score(p, n));
  }
}
BENCHMARK(BM_DefaultGrammarWordScore)->ArgNames({"mapped"})->Arg(0)->Arg(1);

void BM_DefaultGrammarOpenMapped(benchmark::State& state) {
  const std::filesystem::path* path = default_mapped_path();
  if (path == nullptr) return state.SkipWithError("no default grammar in this build tree");
  for (auto _ : state) {
    auto g = Grammar::open_mapped(*path);
    benchmark::DoNotOptimize(g->entry_count());
  }
  std::error_code ignored;
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(*path, ignored)) / 1e6;
}
BENCHMARK(BM_DefaultGrammarOpenMapped)->Unit(benchmark::kMicrosecond);



}  // namespace
