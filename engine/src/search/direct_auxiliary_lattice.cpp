// The lattice of direct auxiliary input: word arcs joined into sentences
// scored by the grammar, the best kPathsPerPosition kept at each input
// position. The full decode runs it over every position; the incremental
// decode computes one position at a time with incoming_paths, under the
// same rules, so that both give the same sentences.
#include <algorithm>
#include <optional>

#include "direct_auxiliary_lattice.hpp"
#include "velto/engine/shape/fast_hash.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::direct_auxiliary {

std::string DirectPath::grouped(std::string_view input) const {
  std::string out;
  out.reserve(input.size() + input_ends.size());
  std::size_t cut = 0;
  for (std::size_t end : input_ends) {
    if (end <= cut || end > input.size()) continue;
    if (cut > 0) out.push_back(' ');
    out.append(input.substr(cut, end - cut));
    cut = end;
  }
  return out;
}

namespace detail {
namespace {

// head + tail against whole, as std::string::compare would order them.
int compare_joined(std::string_view head, std::string_view tail, std::string_view whole) {
  const std::size_t shared = std::min(head.size(), whole.size());
  if (const int c = head.substr(0, shared).compare(whole.substr(0, shared)); c != 0) return c;
  if (whole.size() < head.size()) return 1;
  return tail.compare(whole.substr(head.size()));
}

}  // namespace

grammar::PreparedGrammarContext left_context(const DirectPath& path, const grammar::Grammar& grammar) {
  std::optional<std::string_view> previous;
  if (!path.last_word.empty()) previous = path.last_word;
  return grammar.prepare_context(previous, path.text);
}

std::uint64_t PathBucket::word_key(std::string_view last_word) noexcept { return fast_hash::hash_bytes(last_word); }

void PathBucket::offer(const DirectPath& path, const ArcWord& arc, std::uint64_t word_key, std::int64_t score) {
  if (order_.size() >= kPathsPerPosition && slots_[order_.back()].score > score) return;
  // Most offers lose to what the bucket holds, so the joined path is
  // compared in its two pieces, after its last word's key, and built only
  // when it goes in.
  const std::size_t text_size = path.text.size() + arc.word.size();
  const std::size_t code_size = path.code.size() + arc.code.size();
  std::size_t same = order_.size();
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const DirectPath& kept = slots_[order_[i]];
    if (keys_[order_[i]] == word_key && kept.text.size() == text_size && kept.code.size() == code_size &&
        kept.last_word == arc.word && compare_joined(path.text, arc.word, kept.text) == 0 &&
        compare_joined(path.code, arc.code, kept.code) == 0) {
      same = i;
      break;
    }
  }
  // Bucket order: score descending, then text, then code; the joined path
  // goes after every path that sorts before or equal to it.
  const auto sorts_after = [&](std::uint32_t slot) {
    const DirectPath& kept = slots_[slot];
    if (kept.score != score) return kept.score > score;
    if (const int c = compare_joined(path.text, arc.word, kept.text); c != 0) return c > 0;
    return compare_joined(path.code, arc.code, kept.code) >= 0;
  };
  const auto at = std::partition_point(order_.begin(), order_.end(), sorts_after) - order_.begin();
  // The path that makes room lends its slot, buffers included.
  std::uint32_t slot = 0;
  if (same != order_.size()) {
    if (slots_[order_[same]].score >= score) return;
    // It scored lower, so it sorts after the joined path: `at` stands.
    slot = order_[same];
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(same));
  } else if (order_.size() >= kPathsPerPosition) {
    // Full: the last path leaves, and a joined path that would sort after
    // it leaves at once.
    if (static_cast<std::size_t>(at) >= order_.size()) return;
    slot = order_.back();
    order_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    if (slots_.empty()) slots_.reserve(kPathsPerPosition);
    slots_.emplace_back();
    keys_.push_back(0);
  }
  DirectPath& joined = slots_[slot];
  joined.text.assign(path.text).append(arc.word);
  joined.code.assign(path.code).append(arc.code);
  joined.input_ends.assign(path.input_ends.begin(), path.input_ends.end());
  joined.input_ends.insert(joined.input_ends.end(), arc.input_ends.begin(), arc.input_ends.end());
  joined.last_word.assign(arc.word);
  joined.score = score;
  keys_[slot] = word_key;
  order_.insert(order_.begin() + at, slot);
}

std::vector<DirectPath> PathBucket::take() {
  std::vector<DirectPath> out;
  out.reserve(order_.size());
  for (std::uint32_t slot : order_) out.push_back(std::move(slots_[slot]));
  slots_.clear();
  keys_.clear();
  order_.clear();
  return out;
}

void offer(std::vector<DirectPath>& bucket, const DirectPath& path, const ArcWord& arc, std::int64_t score) {
  PathBucket held(std::move(bucket));
  held.offer(path, arc, PathBucket::word_key(arc.word), score);
  bucket = held.take();
}

PathBucket::PathBucket(std::vector<DirectPath> paths) : slots_(std::move(paths)) {
  keys_.reserve(slots_.size());
  order_.reserve(slots_.size());
  for (const DirectPath& kept : slots_) {
    order_.push_back(static_cast<std::uint32_t>(keys_.size()));
    keys_.push_back(word_key(kept.last_word));
  }
}

std::vector<DirectPath> distinct_texts(std::vector<DirectPath> paths) {
  std::vector<DirectPath> out;
  out.reserve(paths.size());
  for (DirectPath& path : paths) {
    const bool repeated = std::any_of(out.begin(), out.end(), [&](const DirectPath& kept) { return kept.text == path.text; });
    if (!repeated) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace detail

namespace {

// Prepares the distinct left contexts of the paths at one position.
void prepare(ContextScores& memo, const std::vector<DirectPath>& paths, const grammar::Grammar& grammar) {
  memo.contexts.clear();
  memo.context_of.clear();
  memo.words.clear();
  for (const DirectPath& path : paths) {
    const grammar::PreparedGrammarContext context = detail::left_context(path, grammar);
    const auto same = std::find(memo.contexts.begin(), memo.contexts.end(), context);
    memo.context_of.push_back(static_cast<std::uint32_t>(same - memo.contexts.begin()));
    if (same == memo.contexts.end()) memo.contexts.push_back(context);
  }
  memo.prepared = true;
}

// The scores of an arc's word after each distinct context.
const std::vector<std::int64_t>& word_scores(ContextScores& memo, const IncomingArc& arc,
                                             const grammar::Grammar& grammar, std::vector<std::int64_t>& scratch) {
  const auto fill = [&](std::vector<std::int64_t>& values) {
    values.clear();
    for (const grammar::PreparedGrammarContext& context : memo.contexts) {
      values.push_back(grammar.score_prepared_context(context, arc.word, arc.segment));
    }
  };
  auto known = memo.words.find(std::string_view(arc.word));
  if (known == memo.words.end()) {
    known = memo.words.emplace(arc.word, ContextScores::Scores{arc.segment, {}}).first;
    fill(known->second.values);
  } else if (known->second.segment != arc.segment) {
    // Arcs prepare their segment from their word, so this is only a word
    // brought with another segment by hand: scored, never kept.
    fill(scratch);
    return scratch;
  }
  return known->second.values;
}

}  // namespace

std::vector<DirectPath> incoming_paths(std::span<const IncomingArc> arcs, std::span<const std::vector<DirectPath>> paths,
                                       const grammar::Grammar& grammar) {
  std::vector<ContextScores> scores(paths.size());
  return incoming_paths(arcs, paths, grammar, scores);
}

std::vector<DirectPath> incoming_paths(std::span<const IncomingArc> arcs, std::span<const std::vector<DirectPath>> paths,
                                       const grammar::Grammar& grammar, std::span<ContextScores> scores) {
  // The grammar sees only a path's last two characters and a last word it
  // knows, so the paths at a position share few contexts; a word's scores
  // after them are computed once and kept for later keys whose arcs bring
  // the word again from that position.
  detail::PathBucket out;
  std::vector<std::int64_t> scratch;
  for (const IncomingArc& arc : arcs) {
    if (arc.start >= paths.size() || arc.start >= scores.size()) continue;
    const std::vector<DirectPath>& before = paths[arc.start];
    ContextScores& memo = scores[arc.start];
    if (!memo.prepared) prepare(memo, before, grammar);
    const std::vector<std::int64_t>& values = word_scores(memo, arc, grammar, scratch);
    const std::uint64_t word_key = detail::PathBucket::word_key(arc.word);
    for (std::size_t i = 0; i < before.size(); ++i) {
      out.offer(before[i], arc, word_key, before[i].score + arc.score + values[memo.context_of[i]]);
    }
  }
  return out.take();
}

std::vector<DirectPath> decode_uncached(std::string_view input, const DecodeContext& context) {
  const std::size_t n = input.size();
  std::vector<std::vector<ArcWord>> arcs =
      probe::measure(probe::label::direct_aux_word_arcs, [&] { return word_arcs(input, context); });

  // Arcs that read a lone last key stay only when the input cannot be
  // covered without them.
  std::vector<bool> reached(n + 1, false);
  reached[0] = true;
  for (std::size_t p = 0; p < n; ++p) {
    if (!reached[p]) continue;
    for (const ArcWord& arc : arcs[p]) {
      if (!arc.last_key) reached[arc.end] = true;
    }
  }
  if (reached[n]) {
    for (auto& list : arcs) std::erase_if(list, [](const ArcWord& arc) { return arc.last_key; });
  }

  std::vector<DirectPath> finished = probe::measure(probe::label::direct_aux_lattice, [&] {
    std::vector<detail::PathBucket> buckets(n + 1);
    buckets[0] = detail::PathBucket(std::vector<DirectPath>(1));
    std::vector<grammar::PreparedGrammarContext> contexts;
    for (std::size_t p = 0; p < n; ++p) {
      const std::vector<DirectPath> taken = buckets[p].take();
      if (taken.empty() || arcs[p].empty()) continue;
      contexts.clear();
      for (const DirectPath& path : taken) contexts.push_back(detail::left_context(path, context.grammar));
      for (const ArcWord& arc : arcs[p]) {
        const std::uint64_t word_key = detail::PathBucket::word_key(arc.word);
        for (std::size_t i = 0; i < taken.size(); ++i) {
          const std::int64_t score =
              taken[i].score + arc.score + context.grammar.score_prepared_context(contexts[i], arc.word, arc.segment);
          buckets[arc.end].offer(taken[i], arc, word_key, score);
        }
      }
    }
    return buckets[n].take();
  });
  return detail::distinct_texts(std::move(finished));
}

}  // namespace vl_engine::direct_auxiliary
