// The direct auxiliary decoder on the default pinyin index and grammar, as a
// session asks for it on every key: each iteration types the first L keys
// of an everyday sentence one key at a time through one workspace and
// sounds cache, as a session keeps them.
//   BM_DirectKeyByKey/L/0: natural double pinyin with the built-in Wubi
//     table, the first Wubi letter typed after every third syllable;
//   BM_DirectKeyByKey/L/1: zrlong, each syllable with the tone the tone
//     table gives its character.
// Counters: per-key median, 99th percentile and mean in microseconds of the
// wall clock, the median and 99th percentile of the thread's processor time
// (which a busy machine disturbs less), and how many decodes fell back to
// the full decode.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

#include "../tests/default_data.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/search/auxiliary_code_table.hpp"
#include "velto/engine/search/direct_auxiliary.hpp"
#include "velto/engine/search/query_code_adapter.hpp"
#include "velto/pinyin_learning/double_pinyin_decoder.hpp"

namespace da = vl_engine::direct_auxiliary;
using vl_engine::query::QueryCodeAdapter;

namespace {

using default_data::grammar_or_empty;
using default_data::pinyin_index;

double thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double percentile(std::vector<double>& sorted, std::size_t percent) {
  return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

struct Sentence {
  const char* text;
  const char* pinyin;  // one syllable per character, spaces between
};

const std::vector<Sentence> kSentences = {
    {"今天天气很好我们一起去公园散步", "jin tian tian qi hen hao wo men yi qi qu gong yuan san bu"},
    {"然后再回家吃饭晚上看一部电影", "ran hou zai hui jia chi fan wan shang kan yi bu dian ying"},
    {"这个世界上有很多有趣的事情", "zhe ge shi jie shang you hen duo you qu de shi qing"},
    {"学习一门语言需要长期坚持", "xue xi yi men yu yan xu yao chang qi jian chi"},
    {"现代科技发展很快人工智能已经进入千家万户", "xian dai ke ji fa zhan hen kuai ren gong zhi neng yi jing jin ru qian jia wan hu"},
    {"中国是一个有着五千年历史文化的国家", "zhong guo shi yi ge you zhe wu qian nian li shi wen hua de guo jia"},
    {"明天我要去图书馆借一些书", "ming tian wo yao qu tu shu guan jie yi xie shu"},
    {"城市化进程不断加快经济发展迅速", "cheng shi hua jin cheng bu duan jia kuai jing ji fa zhan xun su"},
};

std::shared_ptr<const QueryCodeAdapter> adapter_of(vl_pinyin_learning::PinyinLearningMapper mapper) {
  return std::make_shared<const QueryCodeAdapter>(
      std::make_shared<const vl_pinyin_learning::PinyinLearningMapper>(std::move(mapper)));
}

const std::shared_ptr<const QueryCodeAdapter>& natural() {
  static const auto adapter = adapter_of(vl_pinyin_learning::PinyinLearningMapper::for_scheme("morla-double-natural.vlx"));
  return adapter;
}

const std::shared_ptr<const QueryCodeAdapter>& zrlong() {
  static const auto adapter = adapter_of(vl_pinyin_learning::PinyinLearningMapper::for_decoder(
      vl_pinyin_learning::DoublePinyinDecoder::toned("zrlong", vl_pinyin_learning::TonedSource::builtin(false))));
  return adapter;
}

const std::shared_ptr<const vl_pinyin_learning::AuxiliaryTable>& wubi() {
  static const auto table =
      vl_pinyin_learning::pinyin_auxiliary::builtin_table(vl_config::PinyinAuxiliaryTable::wubi_first_two).value();
  return table;
}

// The two keys that type a syllable (with the character's first tone on a
// toned layout); empty when the layout has none.
std::string keys_for(std::string_view syllable, char32_t character, bool toned) {
  const std::string_view keys = vl_pinyin_learning::kDoublePinyinKeys.substr(0, 26);
  std::optional<std::uint8_t> tone;
  if (toned) tone = vl_pinyin_learning::ToneTable::builtin().tones(syllable, character);
  for (char first : keys) {
    for (char second : keys) {
      const char code[2] = {first, second};
      if (toned) {
        for (const auto& entry : zrlong()->toned_keymap()->syllables(std::string_view(code, 2))) {
          if (entry.syllable == syllable && (!tone || (entry.tones & *tone) != 0)) return std::string(code, 2);
        }
      } else if (natural()->mapper().decoder()->table_entry(std::string_view(code, 2)) == syllable) {
        return std::string(code, 2);
      }
    }
  }
  return {};
}

std::string typed(const Sentence& sentence, bool toned) {
  std::string out;
  std::istringstream syllables(sentence.pinyin);
  std::string syllable;
  std::size_t i = 0;
  for (char32_t character : vl_base::Scalars(sentence.text)) {
    if (!(syllables >> syllable)) break;
    out += keys_for(syllable, character, toned);
    if (!toned && i % 3 == 2) {
      const auto codes = wubi()->codes_for(character);
      if (!codes.empty()) out += codes.front().substr(0, 1);
    }
    ++i;
  }
  return out;
}

// The keys typed from each sentence on, computed once per layout.
const std::string& text_from(std::size_t sentence, bool toned) {
  static const auto texts = [] {
    std::array<std::vector<std::string>, 2> out;
    for (int t = 0; t < 2; ++t) {
      for (std::size_t s = 0; s < kSentences.size(); ++s) {
        std::string text;
        for (std::size_t i = 0; i < kSentences.size(); ++i) text += typed(kSentences[(s + i) % kSentences.size()], t);
        out[t].push_back(std::move(text));
      }
    }
    return out;
  }();
  return texts[toned ? 1 : 0][sentence];
}

void BM_DirectKeyByKey(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const bool toned = state.range(1) != 0;
  const auto& adapter = toned ? zrlong() : natural();
  std::shared_ptr<const vl_engine::query::AuxiliaryMatcher> table;
  if (!toned) table = vl_engine::query::auxiliary_code_table(wubi());
  da::SoundsCache sounds;
  da::DirectWorkspace workspace;
  const da::DecodeContext context{pinyin_index(), *adapter, table, da::PersonalLexicon(), grammar_or_empty(),
                                  false, sounds};
  text_from(0, toned);

  std::vector<double> per_key;
  std::vector<double> cpu_per_key;
  std::uint64_t decodes = 0;
  std::size_t iteration = 0;
  for (auto _ : state) {
    const std::string input = text_from(iteration++ % kSentences.size(), toned).substr(0, length);
    for (std::size_t k = 1; k <= input.size(); ++k) {
      const double cpu_start = thread_cpu_us();
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(da::decode(std::string_view(input).substr(0, k), context, workspace));
      per_key.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      cpu_per_key.push_back(thread_cpu_us() - cpu_start);
      ++decodes;
    }
  }
  std::sort(per_key.begin(), per_key.end());
  std::sort(cpu_per_key.begin(), cpu_per_key.end());
  double sum = 0;
  for (double t : per_key) sum += t;
  state.counters["median_us"] = percentile(per_key, 50);
  state.counters["p99_us"] = percentile(per_key, 99);
  state.counters["mean_us"] = sum / static_cast<double>(per_key.size());
  state.counters["cpu_median_us"] = percentile(cpu_per_key, 50);
  state.counters["cpu_p99_us"] = percentile(cpu_per_key, 99);
  state.counters["fallbacks"] = static_cast<double>(workspace.counters.fallbacks);
  state.counters["decodes"] = static_cast<double>(decodes);
}

}  // namespace

BENCHMARK(BM_DirectKeyByKey)
    ->ArgsProduct({{8, 16, 24}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
