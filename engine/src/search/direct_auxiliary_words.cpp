// Word arcs of direct auxiliary input: every word of the index, or of the
// user's own words, that can cover a stretch of the typed keys, with its
// score. Each syllable takes two keys and then zero, one or two shape
// letters; every split is tried, and only the prefix test (some code still
// begins with the syllables read) and the per-word tests prune them.
#include <algorithm>
#include <bit>

#include "direct_auxiliary_words.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::direct_auxiliary {

// ---- the user's own words --------------------------------------------------------

std::vector<std::uint32_t> personal_order(std::span<const vl_user_data::CandidateKey> entries) {
  std::vector<std::uint32_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto& x = entries[a];
    const auto& y = entries[b];
    if (const int c = x.code.compare(y.code); c != 0) return c < 0;
    return x.word < y.word;
  });
  return order;
}

std::size_t PersonalLexicon::partition_point(std::string_view code) const noexcept {
  std::size_t low = 0;
  std::size_t high = order_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (std::string_view(at(middle).code) < code) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

bool PersonalLexicon::contains(std::string_view code, std::string_view word) const noexcept {
  for (std::size_t i = partition_point(code); i < size() && at(i).code == code; ++i) {
    if (at(i).word == word) return true;
  }
  return false;
}

// ---- rows and tones -----------------------------------------------------------------

std::vector<index::IndexEntry> ranked_entries(const index::Index& index, std::string_view code, bool all_characters) {
  std::vector<index::RowKey> keys;
  detail::rank_keys(index, index.exact_indexes_with_prefix(code).rows, keys);
  std::vector<index::IndexEntry> rows;
  rows.reserve(keys.size());
  for (const index::RowKey& key : keys) {
    const index::IndexEntry entry = index.entry(key.row);
    if (index::Index::passes(entry, all_characters)) rows.push_back(entry);
  }
  return rows;
}

bool tones_match(std::string_view word, std::string_view code, std::span<const std::uint16_t> syllable_ends,
                 std::span<const ToneMask> tone_masks) {
  if (std::all_of(tone_masks.begin(), tone_masks.end(), [](ToneMask m) { return m == kAnyTone; })) return true;
  const auto& table = vl_pinyin_learning::ToneTable::builtin();
  const std::size_t count = std::min(syllable_ends.size(), tone_masks.size());
  std::size_t j = 0;
  std::size_t previous = 0;
  for (char32_t character : vl_base::Scalars(word)) {
    if (j >= count) break;
    const std::size_t end = syllable_ends[j];
    if (end < previous || end > code.size()) break;
    if (tone_masks[j] != kAnyTone) {
      const auto known = table.tones(code.substr(previous, end - previous), character);
      if (known && (*known & tone_masks[j]) == 0) return false;
    }
    previous = end;
    ++j;
  }
  return true;
}

namespace detail {

void rank_keys(const index::Index& index, const index::EntryIndexes& run, std::vector<index::RowKey>& out) {
  out.clear();
  for (std::size_t position = run.start(); position < run.end_position(); ++position) {
    out.push_back(index.row_key_at(position));
  }
  const auto heavier = [](const index::RowKey& a, const index::RowKey& b) { return a.weight > b.weight; };
  if (!std::is_sorted(out.begin(), out.end(), heavier)) std::stable_sort(out.begin(), out.end(), heavier);
}

unsigned weight_level(std::uint32_t weight) noexcept {
  return static_cast<unsigned>(std::bit_width(std::max<std::uint32_t>(weight, 1))) - 1;
}

std::int64_t index_arc_score(std::size_t syllables, unsigned level, bool last_key) noexcept {
  const auto n = static_cast<std::int64_t>(syllables);
  return (96 * n - 1024) * n + 64 * static_cast<std::int64_t>(level) - 2000 - (last_key ? 600 : 0);
}

std::int64_t personal_arc_score(std::size_t syllables, bool last_key) noexcept {
  const auto n = static_cast<std::int64_t>(syllables);
  return (96 * n - 1024) * n - 784 - (last_key ? 600 : 0);
}

bool lower_letters(std::string_view letters) noexcept {
  return std::all_of(letters.begin(), letters.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool extend(const State& state, const Sound& sound, std::size_t end, std::string_view letters, State& out) {
  const std::size_t length = state.code.size() + sound.syllable.size();
  if (state.syllables >= kMaxWordSyllables || length > UINT16_MAX || end > kMaxInputBytes || letters.size() > 2) {
    return false;
  }
  out.code.reserve(length);
  out.code.assign(state.code);
  out.code.append(sound.syllable);
  out.position = end;
  out.syllables = state.syllables + 1;
  out.syllable_ends = state.syllable_ends;
  out.tone_masks = state.tone_masks;
  out.input_ends = state.input_ends;
  out.auxiliary_letters = state.auxiliary_letters;
  out.auxiliary_lengths = state.auxiliary_lengths;
  const std::size_t i = state.syllables;
  out.syllable_ends[i] = static_cast<std::uint16_t>(length);
  out.tone_masks[i] = sound.tones;
  out.input_ends[i] = static_cast<std::uint8_t>(end);
  out.auxiliary_letters[i] = {};
  std::copy(letters.begin(), letters.end(), out.auxiliary_letters[i].begin());
  out.auxiliary_lengths[i] = static_cast<std::uint8_t>(letters.size());
  return true;
}

bool WordReader::look_up(std::string_view code) {
  // The exact run's search also tells whether a longer code begins with it.
  const index::ExactRun run = context_.index.exact_indexes_with_prefix(code);
  bool begins = run.has_prefix;
  if (!begins) {
    const PersonalLexicon& personal = context_.personal;
    const std::size_t at = personal.partition_point(code);
    begins = at < personal.size() && std::string_view(personal.at(at).code).starts_with(code);
  }
  if (begins) {
    rank_keys(context_.index, run.rows, rows_);
    ranked_ = rows_;
  }
  return begins;
}

bool WordReader::look_up(State& successor, const State& parent) {
  const index::Index& index = context_.index;
  // Duze Z override codes sit outside the code order.
  if (index.is_ling_z()) return look_up(successor.code);
  const CodeRows* found = nullptr;
  CodeRows computed;
  CodeRowsCache* cache = context_.code_rows;
  if (cache) {
    if (const auto hit = cache->codes.find(std::string_view(successor.code)); hit != cache->codes.end()) {
      found = &hit->second;
    }
  }
  if (!found) {
    // The codes that begin with the successor's begin with the parent's.
    const index::PrefixRange within{parent.prefix_start, std::min(parent.prefix_end, index.row_count())};
    const index::PrefixRange range = index.prefix_range_within(successor.code, within);
    computed.has_prefix = range.start < range.end;
    computed.prefix_start = range.start;
    computed.prefix_end = range.end;
    if (computed.has_prefix) {
      const std::size_t end = index.exact_run_end(successor.code, range);
      rank_keys(index, index::EntryIndexes(&index, range.start, end), computed.rows);
    }
    if (cache) {
      if (cache->codes.size() >= CodeRowsCache::kMaxCodes) cache->clear();
      found = &cache->codes.emplace(successor.code, std::move(computed)).first->second;
    } else {
      found = &computed;
    }
  }
  successor.prefix_start = found->prefix_start;
  successor.prefix_end = found->prefix_end;
  bool begins = found->has_prefix;
  if (!begins) {
    const PersonalLexicon& personal = context_.personal;
    const std::size_t at = personal.partition_point(successor.code);
    begins = at < personal.size() && std::string_view(personal.at(at).code).starts_with(successor.code);
  }
  if (!begins) return false;
  if (found == &computed) {
    rows_ = std::move(computed.rows);
    ranked_ = rows_;
  } else {
    ranked_ = found->rows;
  }
  return true;
}

void WordReader::build_plan(const State& successor) {
  plan_input_.assign(successor.code);
  plan_ends_.assign(successor.syllable_end_list().begin(), successor.syllable_end_list().end());
  plan_ = query::PinyinQueryPlan::fixed_syllables(std::move(plan_input_), std::move(plan_ends_), false);
  if (!context_.auxiliary) return;
  plan_codes_.resize(successor.syllables);
  for (std::size_t i = 0; i < successor.syllables; ++i) plan_codes_[i].assign(successor.auxiliary_code(i));
  plan_ = query::PinyinQueryPlan::with_auxiliary(std::move(plan_), std::move(plan_codes_), context_.auxiliary);
}

bool WordReader::fits(std::string_view word, const State& successor) const {
  if (vl_base::scalar_count(word) != successor.syllables) return false;
  // Typed tones refuse most rows of a toned code and cost less to check than
  // the readings; untoned input passes them at once.
  if (!tones_match(word, successor.code, successor.syllable_end_list(), successor.tone_mask_list())) return false;
  return context_.index.pinyin_word_matches_plan(word, plan_, 0, successor.code.size(), false);
}

ArcWord WordReader::arc(std::string_view word, const State& successor, std::size_t start, std::int64_t score,
                        bool last_key) const {
  ArcWord out;
  out.word.assign(word);
  out.code = successor.code;
  out.input_ends.assign(successor.input_end_list().begin(), successor.input_end_list().end());
  out.segment = context_.grammar.prepare_segment(word);
  out.start = start;
  out.end = successor.position;
  out.score = score;
  out.last_key = last_key;
  return out;
}

void ArcBound::add(std::size_t start, std::string_view word, std::int64_t score) {
  Start& s = starts_[start];
  const std::uint64_t hash = fast_hash::hash_bytes(word);
  std::size_t at = s.size;
  for (std::size_t i = 0; i < s.size; ++i) {
    if (s.words[i] == hash) {
      at = i;
      break;
    }
  }
  if (at < s.size) {
    if (score <= s.scores[at]) return;
    s.scores[at] = score;
  } else if (s.size < kArcsPerStart) {
    s.words[s.size] = hash;
    s.scores[s.size] = score;
    ++s.size;
  } else {
    if (score <= s.lowest) return;
    // The word of the lowest score makes room.
    const auto lowest = std::min_element(s.scores.begin(), s.scores.end()) - s.scores.begin();
    s.words[lowest] = hash;
    s.scores[lowest] = score;
  }
  if (s.size == kArcsPerStart) s.lowest = *std::min_element(s.scores.begin(), s.scores.end());
}

void WordReader::complete(const State& successor, std::size_t start, bool last_key, std::vector<ArcWord>& out,
                          ArcBound* bound) {
  const PersonalLexicon& personal = context_.personal;
  const std::size_t first_personal = personal.partition_point(successor.code);
  const bool has_personal = first_personal < personal.size() && personal.at(first_personal).code == successor.code;
  if (ranked_.empty() && !has_personal) return;
  build_plan(successor);

  accepted_.clear();
  std::optional<unsigned> threshold;
  for (const index::RowKey& key : ranked_) {
    // Once the threshold is set, a lighter row ends the walk whether or not
    // the all-characters flag would have ranked it: every later row is as
    // light.
    const unsigned level = weight_level(key.weight);
    if (threshold && level < *threshold) {
      ++rows_seen_;
      break;
    }
    // Hidden rows count as common: ranked, looked at, never taken.
    if (key.class_byte == index::kClassHidden) {
      ++rows_seen_;
      continue;
    }
    const std::int64_t score = index_arc_score(successor.syllables, level, last_key);
    // Later rows are no heavier: none of them is admitted either.
    if (bound && !bound->admits(start, score)) break;
    const index::IndexEntry row = context_.index.entry(key.row);
    if (!index::Index::passes(row, context_.all_characters)) continue;
    ++rows_seen_;
    if (!fits(row.word, successor)) continue;
    out.push_back(arc(row.word, successor, start, score, last_key));
    if (bound) bound->add(start, row.word, score);
    if (std::find(accepted_.begin(), accepted_.end(), row.word) == accepted_.end()) {
      accepted_.push_back(row.word);
      if (accepted_.size() == kArcsPerStart) threshold = level;
    }
  }
  for (std::size_t i = first_personal; i < personal.size() && personal.at(i).code == successor.code; ++i) {
    const std::string& word = personal.at(i).word;
    const std::int64_t score = personal_arc_score(successor.syllables, last_key);
    if (bound && !bound->admits(start, score)) break;
    if (!fits(word, successor)) continue;
    out.push_back(arc(word, successor, start, score, last_key));
    if (bound) bound->add(start, word, score);
  }

  // Hand the buffers back for the next plan.
  plan_input_ = std::move(plan_.input);
  if (plan_.syllable_ends) plan_ends_ = std::move(*plan_.syllable_ends);
  if (plan_.auxiliary) plan_codes_ = std::move(plan_.auxiliary->codes);
}

namespace {

int compare_ends(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const auto c = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Score descending, then word, code and input ends ascending.
int compare_ranked(const ArcWord& a, const ArcWord& b) {
  if (a.score != b.score) return a.score > b.score ? -1 : 1;
  if (const int c = a.word.compare(b.word); c != 0) return c;
  if (const int c = a.code.compare(b.code); c != 0) return c;
  return compare_ends(a.input_ends, b.input_ends);
}

bool same_reading(const ArcWord& a, const ArcWord& b) {
  return a.word == b.word && a.code == b.code && a.input_ends == b.input_ends;
}

// The arcs' numbers in a stable sort under `less`: arcs are heavy to move,
// so they are sorted by number and moved once, into the kept list.
template <class Less>
std::vector<std::uint32_t> sorted_order(const std::vector<ArcWord>& arcs, Less less) {
  std::vector<std::uint32_t> order(arcs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) { return less(arcs[x], arcs[y]); });
  return order;
}

// Keeps the arcs in `order`: an arc that `repeats` the arc sorted just
// before it is dropped, and at most kArcsPerStart of each run of arcs in
// `one_group` are kept. Every arc is compared before any is moved: an arc
// already moved into the kept list would compare as empty and let its
// repeat through, to take a place a distinct word should have.
template <class Repeats, class OneGroup>
void keep_in_order(std::vector<ArcWord>& arcs, const std::vector<std::uint32_t>& order, Repeats repeats,
                   OneGroup one_group) {
  std::vector<std::uint32_t> taken;
  taken.reserve(order.size());
  std::size_t in_group = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const ArcWord& arc = arcs[order[i]];
    if (i > 0 && repeats(arc, arcs[order[i - 1]])) continue;
    if (taken.empty() || !one_group(arcs[taken.back()], arc)) in_group = 0;
    if (in_group == kArcsPerStart) continue;
    ++in_group;
    taken.push_back(order[i]);
  }
  std::vector<ArcWord> kept;
  kept.reserve(taken.size());
  for (std::uint32_t i : taken) kept.push_back(std::move(arcs[i]));
  arcs = std::move(kept);
}

// The arcs of one start position: by end, plain before last-key, then
// ranked; an arc equal to the one before it in end and reading dropped; at
// most kArcsPerStart per (end, last-key flag).
void finish_start(std::vector<ArcWord>& arcs) {
  const std::vector<std::uint32_t> order = sorted_order(arcs, [](const ArcWord& a, const ArcWord& b) {
    if (a.end != b.end) return a.end < b.end;
    if (a.last_key != b.last_key) return !a.last_key;
    return compare_ranked(a, b) < 0;
  });
  keep_in_order(
      arcs, order, [](const ArcWord& a, const ArcWord& b) { return a.end == b.end && same_reading(a, b); },
      [](const ArcWord& a, const ArcWord& b) { return a.end == b.end && a.last_key == b.last_key; });
}

}  // namespace

void select_incoming(std::vector<ArcWord>& arcs) {
  const std::vector<std::uint32_t> order = sorted_order(arcs, [](const ArcWord& a, const ArcWord& b) {
    if (a.start != b.start) return a.start < b.start;
    return compare_ranked(a, b) < 0;
  });
  keep_in_order(
      arcs, order, [](const ArcWord& a, const ArcWord& b) { return a.start == b.start && same_reading(a, b); },
      [](const ArcWord& a, const ArcWord& b) { return a.start == b.start; });
}

}  // namespace detail

std::vector<std::vector<ArcWord>> word_arcs(std::string_view input, const DecodeContext& context) {
  const std::size_t n = input.size();
  std::vector<std::vector<ArcWord>> arcs(n);
  detail::WordReader reader(context);
  std::size_t popped = 0;
  bool truncated = false;
  std::vector<State> stack;
  State successor;
  for (std::size_t start = 0; start < n && !truncated; ++start) {
    stack.clear();
    stack.emplace_back().position = start;
    while (!stack.empty()) {
      if (popped == kStateLimit) {
        truncated = true;
        break;
      }
      ++popped;
      const State state = std::move(stack.back());
      stack.pop_back();
      if (state.position >= n || state.syllables >= kMaxWordSyllables) continue;
      const bool last_key = state.position + 1 == n;
      const std::vector<Sound>& heard =
          last_key ? trailing_sounds(input[state.position], context.index, context.adapter, context.sounds)
                   : sounds(input.substr(state.position, 2), context.index, context.adapter, context.sounds);
      const std::size_t next = std::min(state.position + 2, n);
      const std::size_t most_letters = last_key || !context.auxiliary ? 0 : std::min<std::size_t>(n - next, 2);
      for (const Sound& sound : heard) {
        const std::string code = state.code + sound.syllable;
        if (!reader.look_up(code)) continue;
        for (std::size_t k = 0; k <= most_letters; ++k) {
          const std::string_view letters = input.substr(next, k);
          if (!detail::lower_letters(letters)) continue;
          if (!detail::extend(state, sound, next + k, letters, successor)) continue;
          reader.complete(successor, start, last_key, arcs[start]);
          if (!last_key && next + k != n) stack.push_back(successor);
        }
      }
    }
    detail::finish_start(arcs[start]);
  }
  if (probe::ENABLED) {
    probe::add(probe::label::direct_aux_rows, reader.rows_seen());
    probe::add(probe::label::direct_aux_states, popped);
    probe::add(probe::label::direct_aux_truncations, truncated ? 1 : 0);
  }
  return arcs;
}

}  // namespace vl_engine::direct_auxiliary
