// A key's whole path through the C interface on the default data: the
// registry frame, the session, the input-method host and its router, the
// search, the page and the action record, for velto_mobile_key_down.
// A pinyin session (default grammar when it was built) types everyday
// phrases in full pinyin, each committed with Space; now and then a phrase
// is corrected with Backspace or committed with a digit. Learning is
// flushed between iterations, outside the timing.
//   BM_KeyDown: counters median_us, p99_us and mean_us per key (wall
//   clock), and median_cpu_us, p99_cpu_us (the thread's processor time,
//   which a busy machine's scheduling does not inflate); per kind of key
//   (letter, space, backspace, digit) its median thread time, how many of
//   the keys above the 99th percentile it holds, and how many candidate
//   lists a key of that kind computed (one untimed pass).
//   BM_FirstPageKeyDown: the same keys with each pinyin source asked for
//   at most a page of candidates and the later pages' single characters and
//   consumable prefixes left out once the first page is full: what the
//   first page alone costs (the records then differ); the same counters.
//   BM_DirectKeyDown/N: natural double pinyin with the built-in Wubi
//   letters typed in line (direct auxiliary input), N keys a composition,
//   each committed with Space; the same counters, and decodes_per_key:
//   how often the direct decoder ran per letter key.
//   BM_TonedKeyDown/N: the toned zrlong layout, everyday sentences typed
//   with each character's first tone, N keys a composition (6 or 12),
//   each committed with Space; the same counters as BM_DirectKeyDown and
//   toned_per_key: how often the toned prefixes were searched per letter.
//   BM_KeyPositions: the typed sentences of the typing identity test
//   (mobile-core/tests/data/typed_sentences.txt), each typed letter by
//   letter into an empty composition and dropped with Escape; a counter
//   per key position (pNN_us: the median thread time of the NN-th letter,
//   for the positions at least 20 sentences reach) and worst_ratio at
//   worst_position: the largest median against the mean of its neighbours'.
//   BM_LongInput: those sentences joined into one 2,000-letter input,
//   typed into one composition; the median and the largest thread time per
//   key of each quarter (q1_median_us ... q4_max_us), the slowest key
//   (slowest_us, its position and pass), the first key of the process
//   (first_key_us) and the most minor page faults one key took. With
//   VELTO_BENCH_KEY_TIMES=<file>, every key's thread time (us) and page
//   faults are written there, one key a line.
//   BM_ShapeKeyDown: rime-data-wubi's Wubi 86 table imported into a shape
//   profile with whole sentences on (mixed lexicon), beside the default
//   pinyin profile; everyday sentences typed in complete codes, in
//   two-letter prefixes and in both mixed (4 to 16 letters), each committed
//   with Space; the same counters.
//   BM_ShapeReopen: opening that profile again once its sentence index and
//   mixed lexicon caches exist (ms per open, against 20 ms); a counter per
//   timed phase of the open (ms per open). Arg 1 opens it as the desktop
//   add-on does, with the reverse-lookup pinyin session its hotkey needs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "abi/registry.hpp"
#include "runtime/mobile_session.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/engine/timing_probe.hpp"
#include "velto/pinyin_learning/double_pinyin_decoder.hpp"
#include "velto/pinyin_learning/tone_table.hpp"
#include "velto/velto_mobile_core.h"
#include "../tests/wubi86_profile.hpp"

namespace {

namespace fs = std::filesystem;
using vl_mobile::runtime::MobileSession;
using vl_mobile::runtime::OpenMode;
using vl_mobile::runtime::RuntimeLayout;
using vl_mobile::runtime::SessionOptions;

// Phrases as people type them between two commits.
const std::vector<std::string> kPhrases = {
    "jintian",    "tianqi",     "henhao",      "women",       "yiqi",         "qu",         "gongyuan",
    "sanbu",      "ranhou",     "huijia",      "chifan",      "wanshang",     "kan",        "dianying",
    "zhege",      "shijie",     "youhenduo",   "youqude",     "shiqing",      "dengdai",    "faxian",
    "xuexi",      "yuyan",      "xuyao",       "changqi",     "jianchi",      "buxie",      "nuli",
    "xiandai",    "keji",       "fazhan",      "henkuai",     "rengong",      "zhineng",    "yijing",
    "jinru",      "qianjiawanhu", "meitian",   "shiyong",     "shouji",       "shangwang",  "gouwu",
    "liaotian",   "zhifubao",   "weixin",      "changyong",   "ruanjian",     "zhongguo",   "lishi",
    "wenhua",     "guojia",     "jingji",      "xunsu",       "chengshihua",  "mingtian",   "woyao",
    "tushuguan",  "jieyixieshu", "haohaoxuexi", "tiantianxiangshang", "nihao", "xiexie",     "zaijian",
    "duibuqi",    "meiguanxi",  "qingwen",     "zenmeyang",   "shenme",       "shihou",     "keyi",
};

// A pinyin profile linking the default data.
void lay_out_pinyin(const fs::path& root) {
  fs::create_directories(root / "tables");
  fs::create_directories(root / "models");
  const fs::path vlx = VELTO_DEFAULT_PINYIN_VLX;
  fs::create_symlink(vlx, root / "tables" / vlx.filename());
  fs::path sidecar = vlx;
  sidecar.replace_extension(".aux-v1");
  if (fs::exists(sidecar)) fs::create_symlink(sidecar, root / "tables" / sidecar.filename());
  if (fs::exists(VELTO_DEFAULT_GRAMMAR)) {
    fs::create_symlink(VELTO_DEFAULT_GRAMMAR, root / "models" / "morla-grammar-v1.tsv");
  } else {
    std::fprintf(stderr, "no default grammar: typing without sentence scoring\n");
  }
}

// This run's profiles (links, caches and learned data, ~100 MB), removed
// when the program ends.
struct ScratchRun {
  fs::path dir;
  ~ScratchRun() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

fs::path bench_root(const std::string& name) {
  static const ScratchRun run{fs::temp_directory_path() / ("velto-key-bench-" + std::to_string(::getpid()))};
  const fs::path root = run.dir / name;
  fs::remove_all(root);
  return root;
}

// A pinyin session on the default data in its own data root, with the
// table and the velto.toml given (none: the defaults).
std::uint64_t open_session(const std::string& name = "full", std::optional<std::string> table = std::nullopt,
                           std::string_view config = {}) {
  const fs::path root = bench_root(name) / "pinyin";
  lay_out_pinyin(root);
  if (!config.empty()) {
    std::ofstream out(root / "velto.toml", std::ios::binary);
    out << config;
  }
  SessionOptions options;
  options.mode = OpenMode::Pinyin;
  options.table = std::move(table);
  auto session = MobileSession::open(RuntimeLayout(root), options);
  if (!session) {
    std::fprintf(stderr, "open failed: %s\n", session.error().text.c_str());
    std::exit(1);
  }
  return vl_mobile::abi::register_session(std::move(*session));
}

double thread_cpu_us() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct Key {
  std::uint32_t kind;
  std::uint32_t code_point;
};

// One pass over the phrases: letters, then Space; every seventh phrase gets
// a wrong last letter taken back with Backspace, every fifth is committed
// with "2" when it has a second candidate.
std::vector<Key> script() {
  std::vector<Key> keys;
  for (std::size_t i = 0; i < kPhrases.size(); ++i) {
    const std::string& phrase = kPhrases[i];
    for (char c : phrase) keys.push_back({VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c)});
    if (i % 7 == 3) {
      keys.push_back({VELTO_MOBILE_KEY_CHAR, 'q'});
      keys.push_back({VELTO_MOBILE_KEY_BACKSPACE, 0});
    }
    if (i % 5 == 4) {
      keys.push_back({VELTO_MOBILE_KEY_CHAR, '2'});
    } else {
      keys.push_back({VELTO_MOBILE_KEY_SPACE, 0});
    }
  }
  return keys;
}

// What a key of the scripts is, for the per-kind counters.
enum class KeyKind : std::uint8_t { Letter, Space, Backspace, Digit };
constexpr const char* kKeyKindNames[] = {"letter", "space", "backspace", "digit"};

KeyKind kind_of(const Key& key) {
  if (key.kind == VELTO_MOBILE_KEY_SPACE) return KeyKind::Space;
  if (key.kind == VELTO_MOBILE_KEY_BACKSPACE) return KeyKind::Backspace;
  if (key.code_point >= '0' && key.code_point <= '9') return KeyKind::Digit;
  return KeyKind::Letter;
}

struct Timings {
  std::vector<double> wall;
  std::vector<double> cpu;
  std::vector<KeyKind> kinds;
};

// Types the keys once; false when a key is refused.
bool type(std::uint64_t handle, const std::vector<Key>& keys, std::vector<std::uint8_t>& buffer, Timings& timings) {
  for (const Key& key : keys) {
    std::uint64_t length = 0;
    const double cpu_start = thread_cpu_us();
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t status =
        velto_mobile_key_down(handle, key.kind, key.code_point, 0, buffer.data(), buffer.size(), &length);
    timings.wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    timings.cpu.push_back(thread_cpu_us() - cpu_start);
    timings.kinds.push_back(kind_of(key));
    if (status != 0) return false;
  }
  return true;
}

void flush(std::uint64_t handle) {
  auto slot = vl_mobile::abi::lock_slot(handle);
  benchmark::DoNotOptimize((*slot)->session_as<MobileSession>().flush_user_data());
}

void report(benchmark::State& state, Timings& timings) {
  if (timings.wall.empty()) return;
  // Per kind of key: its median thread time and how many of the keys above
  // the 99th percentile of thread time it holds (before the lists are sorted).
  {
    std::vector<double> sorted = timings.cpu;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    for (std::size_t k = 0; k < std::size(kKeyKindNames); ++k) {
      std::vector<double> of_kind;
      double above = 0;
      for (std::size_t i = 0; i < timings.cpu.size(); ++i) {
        if (static_cast<std::size_t>(timings.kinds[i]) != k) continue;
        of_kind.push_back(timings.cpu[i]);
        if (timings.cpu[i] > p99) above += 1;
      }
      if (of_kind.empty()) continue;
      const std::string name = kKeyKindNames[k];
      std::sort(of_kind.begin(), of_kind.end());
      state.counters[name + "_median_cpu_us"] = of_kind[of_kind.size() / 2];
      state.counters[name + "_above_p99"] = above;
    }
  }
  std::sort(timings.wall.begin(), timings.wall.end());
  std::sort(timings.cpu.begin(), timings.cpu.end());
  double sum = 0;
  for (double t : timings.wall) sum += t;
  const auto at = [](const std::vector<double>& sorted, std::size_t percent) {
    return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
  };
  state.counters["keys"] = static_cast<double>(timings.wall.size());
  state.counters["median_us"] = at(timings.wall, 50);
  state.counters["p99_us"] = at(timings.wall, 99);
  state.counters["mean_us"] = sum / static_cast<double>(timings.wall.size());
  state.counters["median_cpu_us"] = at(timings.cpu, 50);
  state.counters["p99_cpu_us"] = at(timings.cpu, 99);
}

std::uint64_t list_computations() {
  for (const auto& e : vl_engine::probe::entries()) {
    if (e.label == vl_engine::probe::label::candidate_list_computed) return e.count;
  }
  return 0;
}

// One more pass, untimed, with the probe on: how often a key of each kind
// had a candidate list computed (<kind>_lists_per_key).
void count_list_computations(benchmark::State& state, std::uint64_t handle, const std::vector<Key>& keys,
                             std::vector<std::uint8_t>& buffer) {
  std::vector<double> lists(std::size(kKeyKindNames));
  std::vector<double> counts(std::size(kKeyKindNames));
  vl_engine::probe::ENABLED = true;
  for (const Key& key : keys) {
    const std::uint64_t before = list_computations();
    std::uint64_t length = 0;
    (void)velto_mobile_key_down(handle, key.kind, key.code_point, 0, buffer.data(), buffer.size(), &length);
    const auto k = static_cast<std::size_t>(kind_of(key));
    lists[k] += static_cast<double>(list_computations() - before);
    counts[k] += 1;
  }
  vl_engine::probe::ENABLED = false;
  flush(handle);
  for (std::size_t k = 0; k < lists.size(); ++k) {
    if (counts[k] > 0) state.counters[std::string(kKeyKindNames[k]) + "_lists_per_key"] = lists[k] / counts[k];
  }
}

// Session counters a run reports per letter key typed: `read()` gives
// their values, `names` the names of the run's counters.
struct PerLetterCounts {
  std::function<std::vector<std::uint64_t>()> read;
  std::vector<std::string> names;
};

// Types `keys` on `handle` once per iteration, learning flushed between
// iterations outside the timing, and reports the key counters and how much
// each of `per_letter`'s counts grew per letter typed. False when a key was
// refused; the run is then marked as failed.
bool type_each_iteration(benchmark::State& state, std::uint64_t handle, const std::vector<Key>& keys,
                         std::vector<std::uint8_t>& buffer, const PerLetterCounts& per_letter = {}) {
  const auto letters = static_cast<std::uint64_t>(
      std::count_if(keys.begin(), keys.end(), [](const Key& k) { return k.kind == VELTO_MOBILE_KEY_CHAR; }));
  std::vector<std::uint64_t> grown(per_letter.names.size());
  std::uint64_t typed = 0;
  Timings timings;
  for (auto _ : state) {
    const std::vector<std::uint64_t> before = per_letter.read ? per_letter.read() : std::vector<std::uint64_t>{};
    if (!type(handle, keys, buffer, timings)) {
      state.SkipWithError("key refused");
      return false;
    }
    state.PauseTiming();
    if (per_letter.read) {
      const std::vector<std::uint64_t> after = per_letter.read();
      for (std::size_t i = 0; i < grown.size(); ++i) grown[i] += after[i] - before[i];
    }
    typed += letters;
    flush(handle);
    state.ResumeTiming();
  }
  report(state, timings);
  for (std::size_t i = 0; i < grown.size(); ++i) {
    state.counters[per_letter.names[i]] = typed == 0 ? 0.0 : static_cast<double>(grown[i]) / static_cast<double>(typed);
  }
  return true;
}

// The phrase script typed on `handle` once per iteration, with the key
// counters and the list computations per kind of key.
void type_phrases(benchmark::State& state, std::uint64_t handle) {
  const std::vector<Key> keys = script();
  std::vector<std::uint8_t> buffer(1 << 16);
  if (type_each_iteration(state, handle, keys, buffer)) count_list_computations(state, handle, keys, buffer);
}

void BM_KeyDown(benchmark::State& state) {
  static const std::uint64_t handle = open_session();
  type_phrases(state, handle);
}

// The same keys when each pinyin source gives at most a page of candidates
// and what only reaches later pages is left out once the first page is
// full: what the first page alone costs (its records are not those of
// BM_KeyDown: the totals count only that shorter list).
void BM_FirstPageKeyDown(benchmark::State& state) {
  static const std::uint64_t handle = [] {
    const std::uint64_t opened = open_session("first-page");
    auto slot = vl_mobile::abi::lock_slot(opened);
    (*slot)->session_as<MobileSession>().host().main_router().composition().set_first_page_only(true);
    return opened;
  }();
  type_phrases(state, handle);
}

// ---- key positions and long inputs ------------------------------------------------

std::vector<std::string> typed_sentences() {
  return vl_base::testing::read_lines(fs::path(VELTO_SOURCE_DIR) / "mobile-core/tests/data/typed_sentences.txt");
}

// Thread time of one letter; false when the key is refused.
bool timed_letter(std::uint64_t handle, char letter, std::vector<std::uint8_t>& buffer, double& cpu_us) {
  std::uint64_t length = 0;
  const double start = thread_cpu_us();
  const std::int32_t status = velto_mobile_key_down(handle, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(letter),
                                                    0, buffer.data(), buffer.size(), &length);
  cpu_us = thread_cpu_us() - start;
  return status == 0;
}

// Minor page faults of the calling thread so far.
long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

void drop_composition(std::uint64_t handle, std::vector<std::uint8_t>& buffer) {
  std::uint64_t length = 0;
  (void)velto_mobile_key_down(handle, VELTO_MOBILE_KEY_ESCAPE, 0, 0, buffer.data(), buffer.size(), &length);
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void BM_KeyPositions(benchmark::State& state) {
  static const std::uint64_t handle = open_session("positions");
  const std::vector<std::string> sentences = typed_sentences();
  if (sentences.empty()) {
    state.SkipWithError("no typed sentences");
    return;
  }
  std::vector<std::uint8_t> buffer(1 << 16);
  std::vector<std::vector<double>> by_position;
  std::size_t passes = 0;
  for (auto _ : state) {
    for (const std::string& sentence : sentences) {
      if (by_position.size() < sentence.size()) by_position.resize(sentence.size());
      for (std::size_t i = 0; i < sentence.size(); ++i) {
        double cpu_us = 0;
        if (!timed_letter(handle, sentence[i], buffer, cpu_us)) {
          state.SkipWithError("key refused");
          return;
        }
        by_position[i].push_back(cpu_us);
      }
      state.PauseTiming();
      drop_composition(handle, buffer);
      state.ResumeTiming();
    }
    ++passes;
  }
  std::vector<double> medians;
  for (const auto& times : by_position) {
    if (times.size() < 20 * passes) break;
    medians.push_back(median_of(times));
  }
  double worst = 0;
  std::size_t worst_position = 0;
  for (std::size_t p = 0; p < medians.size(); ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "p%02zu_us", p + 1);
    state.counters[name] = medians[p];
    double neighbours = 0;
    double count = 0;
    for (std::size_t q : {p - 1, p + 1}) {
      if (q < medians.size()) {  // p - 1 wraps past the end at the first position
        neighbours += medians[q];
        count += 1;
      }
    }
    if (count == 0 || neighbours == 0) continue;
    const double ratio = medians[p] / (neighbours / count);
    if (ratio > worst) {
      worst = ratio;
      worst_position = p + 1;
    }
  }
  state.counters["worst_ratio"] = worst;
  state.counters["worst_position"] = static_cast<double>(worst_position);
}

constexpr std::size_t kLongInputLetters = 2000;

void BM_LongInput(benchmark::State& state) {
  static const std::uint64_t handle = open_session("long");
  std::string input;
  for (const std::string& sentence : typed_sentences()) input += sentence;
  if (input.size() < kLongInputLetters) {
    state.SkipWithError("the typed sentences hold fewer letters than the input needs");
    return;
  }
  input.resize(kLongInputLetters);
  std::vector<std::uint8_t> buffer(1 << 16);
  std::vector<double> times;
  std::vector<long> faults;
  for (auto _ : state) {
    for (char letter : input) {
      double cpu_us = 0;
      const long faults_before = minor_faults();
      if (!timed_letter(handle, letter, buffer, cpu_us)) {
        state.SkipWithError("key refused");
        return;
      }
      times.push_back(cpu_us);
      faults.push_back(minor_faults() - faults_before);
    }
    state.PauseTiming();
    drop_composition(handle, buffer);
    state.ResumeTiming();
  }
  // Quarters of the input's positions, over every pass.
  for (std::size_t q = 0; q < 4; ++q) {
    std::vector<double> quarter;
    for (std::size_t i = 0; i < times.size(); ++i) {
      if ((i % kLongInputLetters) * 4 / kLongInputLetters == q) quarter.push_back(times[i]);
    }
    const std::string name = "q" + std::to_string(q + 1);
    state.counters[name + "_median_us"] = median_of(quarter);
    state.counters[name + "_max_us"] = *std::max_element(quarter.begin(), quarter.end());
  }
  // The slowest key of all passes: where it falls and in which pass, so a
  // one-off cost (the process's first key, a rebuild at some length) shows.
  const auto slowest = std::max_element(times.begin(), times.end());
  const auto at = static_cast<std::size_t>(slowest - times.begin());
  state.counters["slowest_us"] = *slowest;
  state.counters["slowest_position"] = static_cast<double>(at % kLongInputLetters + 1);
  state.counters["slowest_pass"] = static_cast<double>(at / kLongInputLetters + 1);
  state.counters["first_key_us"] = times.front();
  // Fresh pages cost tens of microseconds each on some virtual machines.
  state.counters["most_faults_in_a_key"] = static_cast<double>(*std::max_element(faults.begin(), faults.end()));
  // Every key's thread time and page faults, one key a line, for a closer look.
  if (const char* dump = std::getenv("VELTO_BENCH_KEY_TIMES")) {
    std::ofstream out(dump);
    for (std::size_t i = 0; i < times.size(); ++i) out << times[i] << ' ' << faults[i] << '\n';
  }
}

// Compositions of natural double pinyin with Wubi letters after some
// syllables ("niwqhk": ni, 你's letters wq, hk), six keys each; the
// twelve-key ones join two of them.
const std::vector<std::string> kDirectSix = {"jntmgd", "niwqhk", "vsgolg", "dmyyjy", "xtxinu", "gswcyr", "wotrmf"};

std::vector<Key> direct_script(std::size_t keys_each) {
  std::vector<Key> keys;
  for (std::size_t i = 0; i < kDirectSix.size(); ++i) {
    std::string input = kDirectSix[i];
    if (keys_each == 12) input += kDirectSix[(i + 3) % kDirectSix.size()];
    for (char c : input) keys.push_back({VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c)});
    keys.push_back({VELTO_MOBILE_KEY_SPACE, 0});
  }
  return keys;
}

void BM_DirectKeyDown(benchmark::State& state) {
  static const std::uint64_t handle =
      open_session("direct", "morla-double-natural.vlx",
                   "[pinyin.auxiliary]\nenabled = true\ntable = \"wubi_first_two\"\nmode = \"direct\"\n");
  const std::vector<Key> keys = direct_script(static_cast<std::size_t>(state.range(0)));
  const auto decodes = []() -> std::vector<std::uint64_t> {
    auto slot = vl_mobile::abi::lock_slot(handle);
    return {(*slot)->session_as<MobileSession>().host().main_session().direct_decode_count()};
  };
  std::vector<std::uint8_t> buffer(1 << 16);
  (void)type_each_iteration(state, handle, keys, buffer, {decodes, {"decodes_per_key"}});
}

// Everyday sentences with one syllable per character, typed in toned
// zrlong with each character's first tone.
const std::vector<std::pair<std::string_view, std::string_view>> kTonedSentences = {
    {"今天天气很好", "jin tian tian qi hen hao"},       {"我们一起去公园", "wo men yi qi qu gong yuan"},
    {"然后回家吃饭", "ran hou hui jia chi fan"},        {"学习一门语言", "xue xi yi men yu yan"},
    {"人工智能发展", "ren gong zhi neng fa zhan"},      {"中国历史文化", "zhong guo li shi wen hua"},
    {"明天去图书馆", "ming tian qu tu shu guan"},
};

// The zrlong pair of a syllable read in the character's first tone.
std::string zrlong_pair(std::string_view syllable, char32_t character) {
  static const vl_pinyin_learning::TonedSource source = vl_pinyin_learning::TonedSource::builtin(false);
  const auto tone = vl_pinyin_learning::ToneTable::builtin().tones(syllable, character);
  const std::string_view keys = vl_pinyin_learning::kDoublePinyinKeys;
  for (char first : keys) {
    for (char second : keys) {
      const char code[2] = {first, second};
      for (const auto& entry : source.keymap().syllables(std::string_view(code, 2))) {
        if (entry.syllable == syllable && (!tone || (entry.tones & *tone) != 0)) return std::string(code, 2);
      }
    }
  }
  return {};
}

std::vector<Key> toned_script(std::size_t keys_each) {
  std::vector<std::string> typed;
  for (const auto& [text, pinyin] : kTonedSentences) {
    std::string keys;
    std::size_t at = 0;
    for (char32_t character : vl_base::Scalars(text)) {
      const std::size_t space = std::min(pinyin.find(' ', at), pinyin.size());
      keys += zrlong_pair(pinyin.substr(at, space - at), character);
      at = space + 1;
    }
    typed.push_back(keys);
  }
  std::vector<Key> out;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    std::string input = typed[i] + typed[(i + 3) % typed.size()];
    input.resize(std::min(input.size(), keys_each));
    for (char c : input) out.push_back({VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c)});
    out.push_back({VELTO_MOBILE_KEY_SPACE, 0});
  }
  return out;
}

void BM_TonedKeyDown(benchmark::State& state) {
  static const std::uint64_t handle = open_session("toned", "morla-double-zrlong.vlx");
  const std::vector<Key> keys = toned_script(static_cast<std::size_t>(state.range(0)));
  const auto counts = []() -> std::vector<std::uint64_t> {
    auto slot = vl_mobile::abi::lock_slot(handle);
    const auto& session = (*slot)->session_as<MobileSession>().host().main_session();
    return {session.direct_decode_count(), session.toned_prefix_search_count()};
  };
  std::vector<std::uint8_t> buffer(1 << 16);
  (void)type_each_iteration(state, handle, keys, buffer, {counts, {"decodes_per_key", "toned_per_key"}});
}

// ---- whole sentences in Wubi 86 ------------------------------------------------

// The data root of the Wubi profile; empty without rime-data-wubi.
const fs::path& wubi_root() {
  static const fs::path root = []() -> fs::path {
    if (!fs::exists(table_fixtures::kWubi86Dictionary)) return {};
    const fs::path data = bench_root("wubi");
    lay_out_pinyin(data / "pinyin");
    if (wubi86_profile::import_into(data, "[candidates]\nsmart_sentence_enabled = true\n") != 0) {
      std::fprintf(stderr, "import failed\n");
      std::exit(1);
    }
    return data;
  }();
  return root;
}

std::unique_ptr<MobileSession> open_wubi(bool desktop_lookup = false) {
  SessionOptions options;
  options.mode = OpenMode::Shape;
  options.table = std::string(wubi86_profile::kTable);
  options.pinyin_layout = RuntimeLayout(wubi_root() / "pinyin");
  const RuntimeLayout layout(wubi_root() / "shape");
  auto session = MobileSession::open(layout, options);
  if (!session) {
    std::fprintf(stderr, "open failed: %s\n", session.error().text.c_str());
    std::exit(1);
  }
  if (desktop_lookup) (*session)->enable_desktop_lookup(layout, options);
  return std::move(*session);
}

const char* const kWubiSentences[] = {"你好中国",     "我们是中国人",   "今天天气很好",   "我爱北京天安门",
                                      "经济发展",     "人民群众",       "社会主义",       "学习工作",
                                      "计算机程序",   "输入法测试",     "中华人民共和国", "我们一起去吃饭",
                                      "这个问题很重要", "大家好"};

// Each sentence typed in complete codes, in two-letter prefixes and in
// both mixed, cut to 16 letters, then Space.
std::vector<Key> wubi_script(const vl_engine::shape_mixed::ShapeMixedLexicon& lexicon) {
  std::vector<Key> keys;
  for (const char* sentence : kWubiSentences) {
    std::string complete;
    std::string prefixes;
    std::string mixed;
    std::size_t i = 0;
    for (char32_t c : vl_base::Scalars(sentence)) {
      const auto codes = lexicon.flat.code_texts(c);
      if (codes.empty()) continue;
      const std::string code(codes.front());
      complete += code;
      prefixes += code.substr(0, 2);
      mixed += i++ % 2 == 0 ? code : code.substr(0, 2);
    }
    for (std::string input : {complete, prefixes, mixed}) {
      if (input.size() > 16) input.resize(16);
      if (input.size() < 4) continue;
      for (char c : input) keys.push_back({VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c)});
      keys.push_back({VELTO_MOBILE_KEY_SPACE, 0});
    }
  }
  return keys;
}

void BM_ShapeKeyDown(benchmark::State& state) {
  if (wubi_root().empty()) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  static const std::uint64_t handle = vl_mobile::abi::register_session(open_wubi());
  const std::vector<Key> keys = [] {
    auto registry = vl_mobile::abi::lock();
    const auto& lexicon = registry->find(handle)->session_as<MobileSession>().host().main_session().shape_mixed_lexicon();
    return lexicon ? wubi_script(*lexicon) : std::vector<Key>{};
  }();
  if (keys.empty()) {
    state.SkipWithError("no mixed lexicon");
    return;
  }
  std::vector<std::uint8_t> buffer(1 << 16);
  (void)type_each_iteration(state, handle, keys, buffer);
}

void BM_ShapeReopen(benchmark::State& state) {
  if (wubi_root().empty()) {
    state.SkipWithError("rime-data-wubi is not installed");
    return;
  }
  const bool desktop_lookup = state.range(0) == 1;
  // The first open derives the sentence index and writes the mixed lexicon's
  // cache; the second writes the index's table cache.
  for (int i = 0; i < 2; ++i) (void)open_wubi(desktop_lookup);
  const auto before = vl_engine::probe::entries();
  vl_engine::probe::ENABLED = true;
  for (auto _ : state) benchmark::DoNotOptimize(open_wubi(desktop_lookup));
  vl_engine::probe::ENABLED = false;
  // Milliseconds per open of each timed phase of these opens.
  for (const auto& e : vl_engine::probe::entries()) {
    auto earlier = std::find_if(before.begin(), before.end(), [&](const auto& b) { return b.label == e.label; });
    const auto total = e.total - (earlier == before.end() ? std::chrono::nanoseconds{0} : earlier->total);
    if (total.count() == 0) continue;
    state.counters[std::string(e.label)] =
        std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
  }
}

}  // namespace

BENCHMARK(BM_KeyDown)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FirstPageKeyDown)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_KeyPositions)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LongInput)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DirectKeyDown)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TonedKeyDown)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ShapeKeyDown)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ShapeReopen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
