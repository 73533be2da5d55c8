// Words that the beginning of toned double-pinyin input spells: while the
// user is still typing a sentence, every word of the first one to six typed
// syllables whose characters can be read with the typed syllables and
// tones, longest words first. A depth-first search over the readings of the
// key pairs, bounded in depth, in expansions and in rows per reading.
#include <algorithm>
#include <unordered_set>

#include "direct_auxiliary_words.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/search/direct_auxiliary.hpp"
#include "velto/engine/search/query_code_adapter.hpp"

namespace vl_engine::direct_auxiliary {
namespace {

constexpr std::size_t kMaxSyllables = 6;
constexpr std::size_t kSearchLimit = 40'000;
constexpr std::size_t kSingleLimit = 64;
constexpr std::size_t kWordLimit = 12;

// A spelling of the input's first syllables.
struct Item {
  std::string code;
  std::size_t syllables = 0;
  std::array<std::uint16_t, kMaxSyllables> ends{};
  std::array<ToneMask, kMaxSyllables> masks{};
};

}  // namespace

std::vector<TonedPrefix> toned_prefixes(std::string_view input, const index::Index& index,
                                        const query::QueryCodeAdapter& adapter, bool all_characters,
                                        SoundsCache& cache) {
  if (adapter.toned_keymap() == nullptr) return {};
  if (std::any_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return {};
  const std::size_t m = std::min(input.size() / 2, kMaxSyllables);
  std::vector<std::vector<TonedPrefix>> buckets(m + 1);

  std::vector<Item> stack(1);
  std::vector<index::RowKey> keys;
  std::size_t taken = 0;
  while (!stack.empty()) {
    const Item item = std::move(stack.back());
    stack.pop_back();
    ++taken;
    if (taken > kSearchLimit || item.syllables >= m) continue;
    const std::size_t s = item.syllables;
    const std::size_t limit = s == 0 ? kSingleLimit : kWordLimit;
    const std::vector<Sound>& heard = sounds(input.substr(2 * s, 2), index, adapter, cache);
    for (const Sound& sound : heard) {
      Item extended = item;
      extended.code.append(sound.syllable);
      const index::ExactRun run = index.exact_indexes_with_prefix(extended.code);
      if (extended.code.size() > UINT16_MAX || !run.has_prefix) continue;
      extended.syllables = s + 1;
      extended.ends[s] = static_cast<std::uint16_t>(extended.code.size());
      extended.masks[s] = sound.tones;
      const std::span<const std::uint16_t> ends(extended.ends.data(), s + 1);
      const std::span<const ToneMask> masks(extended.masks.data(), s + 1);
      const query::PinyinQueryPlan plan = query::PinyinQueryPlan::fixed_syllables(
          extended.code, std::vector<std::size_t>(ends.begin(), ends.end()), false);

      std::size_t accepted = 0;
      detail::rank_keys(index, run.rows, keys);
      for (const index::RowKey& key : keys) {
        if (accepted == limit) break;
        if (key.class_byte == index::kClassHidden) continue;
        const index::IndexEntry row = index.entry(key.row);
        if (!index::Index::passes(row, all_characters) || vl_base::scalar_count(row.word) != s + 1) continue;
        if (!index.pinyin_word_matches_plan(row.word, plan, 0, extended.code.size(), false)) continue;
        if (!tones_match(row.word, extended.code, ends, masks)) continue;
        ++accepted;
        buckets[s + 1].push_back(TonedPrefix{std::string(row.word), extended.code, 2 * (s + 1), row.weight});
      }
      stack.push_back(std::move(extended));
    }
  }

  std::vector<TonedPrefix> out;
  for (std::size_t k = m; k >= 1; --k) {
    std::vector<TonedPrefix>& bucket = buckets[k];
    std::stable_sort(bucket.begin(), bucket.end(), [](const TonedPrefix& a, const TonedPrefix& b) {
      if (a.weight != b.weight) return a.weight > b.weight;
      return a.word < b.word;
    });
    const std::size_t keep = k == 1 ? kSingleLimit : kWordLimit;
    std::unordered_set<std::string_view> seen;
    std::size_t kept = 0;
    for (const TonedPrefix& prefix : bucket) {
      if (kept == keep) break;
      if (!seen.insert(prefix.word).second) continue;
      out.push_back(prefix);
      ++kept;
    }
  }
  return out;
}

}  // namespace vl_engine::direct_auxiliary
