// Which toneless syllables, with which tones, two typed keys (or a lone
// last key) stand for: from the layout's toned keymap when it has one,
// otherwise from the layout's own decoding of the pair. Every key press asks
// again for the same few codes, so each answer is kept in the session's
// sounds cache until the layout changes.
#include "velto/engine/index/index.hpp"
#include "velto/engine/search/direct_auxiliary.hpp"
#include "velto/engine/search/query_code_adapter.hpp"
#include "velto/pinyin_learning/double_pinyin_decoder.hpp"

namespace vl_engine::direct_auxiliary {
namespace {

std::vector<Sound> resolve(std::string_view code, const index::Index& index, const query::QueryCodeAdapter& adapter) {
  std::vector<Sound> out;
  if (const vl_pinyin_learning::TonedKeymap* keymap = adapter.toned_keymap()) {
    if (code.size() != 2) return out;
    for (const vl_pinyin_learning::TonedSyllable& toned : keymap->syllables(code)) {
      if (index.is_complete_full_pinyin_syllable(toned.syllable)) out.push_back(Sound{toned.syllable, toned.tones});
    }
    return out;
  }
  query::PinyinQueryPlan plan = adapter.query_plan(code);
  if (plan.syllable_ends && plan.syllable_ends->size() == 1 && !plan.lone_initial &&
      index.is_complete_full_pinyin_syllable(plan.input)) {
    out.push_back(Sound{std::move(plan.input), kAnyTone});
  }
  return out;
}

}  // namespace

const std::vector<Sound>& sounds(std::string_view code, const index::Index& index,
                                 const query::QueryCodeAdapter& adapter, SoundsCache& cache) {
  if (const auto hit = cache.find(code); hit != cache.end()) return hit->second;
  return cache.emplace(std::string(code), resolve(code, index, adapter)).first->second;
}

const std::vector<Sound>& trailing_sounds(char key, const index::Index& index, const query::QueryCodeAdapter& adapter,
                                          SoundsCache& cache) {
  const char lone[2] = {key, '~'};
  if (const auto hit = cache.find(std::string_view(lone, 2)); hit != cache.end()) return hit->second;
  std::vector<Sound> merged;
  for (char second : vl_pinyin_learning::kDoublePinyinKeys) {
    const char pair[2] = {key, second};
    for (const Sound& sound : sounds(std::string_view(pair, 2), index, adapter, cache)) {
      auto same = std::find_if(merged.begin(), merged.end(),
                               [&](const Sound& kept) { return kept.syllable == sound.syllable; });
      if (same == merged.end()) {
        merged.push_back(sound);
      } else {
        same->tones |= sound.tones;
      }
    }
  }
  return cache.emplace(std::string(lone, 2), std::move(merged)).first->second;
}

}  // namespace vl_engine::direct_auxiliary
