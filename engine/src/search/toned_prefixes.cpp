// Words that the beginning of toned double-pinyin input spells: while the
// user is still typing a sentence, every word of the first one to six typed
// syllables whose characters can be read with the typed syllables and
// tones, longest words first. A depth-first search over the readings of the
// key pairs, bounded in depth, in expansions and in rows per reading.
//
// Expanding a reading (its next syllable's sounds, the index rows they
// spell) depends only on the reading and the next key pair, so the search
// tree is kept between calls: a key that leaves the first key pairs as they
// were walks the kept tree and only expands readings it has not expanded
// yet. The walk visits and counts the readings in the same order as a
// search from scratch, so the answer, bounds included, is the same.
#include <algorithm>
#include <unordered_set>

#include "direct_auxiliary_words.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/search/direct_auxiliary.hpp"
#include "velto/engine/search/query_code_adapter.hpp"

namespace vl_engine::direct_auxiliary {
namespace {

constexpr std::size_t kSearchLimit = 40'000;
constexpr std::size_t kSingleLimit = 64;
constexpr std::size_t kWordLimit = 12;

using Node = TonedPrefixWorkspace::Node;

// The readings one more key pair gives `item`, with the words each spells,
// appended to `level` (the next depth's nodes).
void expand(const Node& item, std::string_view pair, const index::Index& index,
            const query::QueryCodeAdapter& adapter, bool all_characters, SoundsCache& cache,
            std::vector<index::RowKey>& keys, std::vector<Node>& level) {
  const std::size_t s = item.syllables;
  const std::size_t limit = s == 0 ? kSingleLimit : kWordLimit;
  for (const Sound& sound : sounds(pair, index, adapter, cache)) {
    Node extended;
    extended.code.reserve(item.code.size() + sound.syllable.size());
    extended.code.append(item.code).append(sound.syllable);
    const index::ExactRun run = index.exact_indexes_with_prefix(extended.code);
    if (extended.code.size() > UINT16_MAX || !run.has_prefix) continue;
    extended.syllables = s + 1;
    extended.ends = item.ends;
    extended.masks = item.masks;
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
      extended.words.push_back(TonedPrefix{std::string(row.word), extended.code, 2 * (s + 1), row.weight});
    }
    level.push_back(std::move(extended));
  }
}

// Keeps the readings whose expansions read only the first `shared` bytes.
void keep_shared(TonedPrefixWorkspace& workspace, std::size_t shared) {
  // A reading of d syllables expands with bytes 2d and 2d + 1.
  const std::size_t depth = shared / 2;
  if (workspace.levels.size() <= depth) return;
  for (Node& node : workspace.levels[depth]) node.expanded = false;
  workspace.levels.resize(depth + 1);
}

}  // namespace

std::vector<TonedPrefix> toned_prefixes(std::string_view input, const index::Index& index,
                                        const query::QueryCodeAdapter& adapter, bool all_characters,
                                        SoundsCache& cache) {
  TonedPrefixWorkspace workspace;
  return toned_prefixes(input, index, adapter, all_characters, cache, workspace);
}

std::vector<TonedPrefix> toned_prefixes(std::string_view input, const index::Index& index,
                                        const query::QueryCodeAdapter& adapter, bool all_characters,
                                        SoundsCache& cache, TonedPrefixWorkspace& workspace) {
  if (adapter.toned_keymap() == nullptr) return {};
  if (std::any_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return {};
  const std::size_t m = std::min(input.size() / 2, kTonedPrefixSyllables);

  if (workspace.all_characters != all_characters) workspace.clear();
  workspace.all_characters = all_characters;
  const std::size_t shared = static_cast<std::size_t>(
      std::mismatch(input.begin(), input.end(), workspace.input.begin(), workspace.input.end()).first - input.begin());
  keep_shared(workspace, shared);
  workspace.input.assign(input.substr(0, 2 * m));
  if (workspace.levels.empty()) workspace.levels.emplace_back(1);

  // The walk: a stack of (depth, position in its level), popped in the
  // order a search from scratch pops its readings.
  std::vector<std::vector<TonedPrefix>> buckets(m + 1);
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 0}};
  std::vector<index::RowKey> keys;
  std::size_t taken = 0;
  while (!stack.empty()) {
    const auto [depth, at] = stack.back();
    stack.pop_back();
    ++taken;
    if (taken > kSearchLimit || depth >= m) continue;
    if (workspace.levels.size() <= depth + 1) workspace.levels.emplace_back();
    Node& node = workspace.levels[depth][at];
    if (!node.expanded) {
      std::vector<Node>& next = workspace.levels[depth + 1];
      node.first_child = next.size();
      expand(node, input.substr(2 * depth, 2), index, adapter, all_characters, cache, keys, next);
      // `node` may have moved only if it lived in `next`, which it does not.
      node.child_count = next.size() - node.first_child;
      node.expanded = true;
    }
    const std::vector<Node>& next = workspace.levels[depth + 1];
    for (std::size_t i = node.first_child; i < node.first_child + node.child_count; ++i) {
      buckets[depth + 1].insert(buckets[depth + 1].end(), next[i].words.begin(), next[i].words.end());
      stack.emplace_back(depth + 1, i);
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
