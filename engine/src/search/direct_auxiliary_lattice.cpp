// The lattice of direct auxiliary input: word arcs joined into sentences
// scored by the grammar, the best kPathsPerPosition kept at each input
// position. The full decode runs it over every position; the incremental
// decode computes one position at a time with incoming_paths, under the
// same rules, so that both give the same sentences.
#include <algorithm>
#include <optional>

#include "direct_auxiliary_lattice.hpp"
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

// Bucket order: score descending, then text, then code.
bool before(const DirectPath& a, const DirectPath& b) {
  if (a.score != b.score) return a.score > b.score;
  if (const int c = a.text.compare(b.text); c != 0) return c < 0;
  return a.code < b.code;
}

}  // namespace

grammar::PreparedGrammarContext left_context(const DirectPath& path, const grammar::Grammar& grammar) {
  std::optional<std::string_view> previous;
  if (!path.last_word.empty()) previous = path.last_word;
  return grammar.prepare_context(previous, path.text);
}

void offer(std::vector<DirectPath>& bucket, const DirectPath& path, const ArcWord& arc, std::int64_t score) {
  if (bucket.size() >= kPathsPerPosition && bucket.back().score > score) return;
  DirectPath joined;
  joined.text.reserve(path.text.size() + arc.word.size());
  joined.text.append(path.text).append(arc.word);
  joined.code.reserve(path.code.size() + arc.code.size());
  joined.code.append(path.code).append(arc.code);
  joined.input_ends.reserve(path.input_ends.size() + arc.input_ends.size());
  joined.input_ends = path.input_ends;
  joined.input_ends.insert(joined.input_ends.end(), arc.input_ends.begin(), arc.input_ends.end());
  joined.last_word = arc.word;
  joined.score = score;
  const auto same = std::find_if(bucket.begin(), bucket.end(), [&](const DirectPath& kept) {
    return kept.text == joined.text && kept.code == joined.code && kept.last_word == joined.last_word;
  });
  if (same != bucket.end()) {
    if (same->score >= score) return;
    bucket.erase(same);
  }
  bucket.insert(std::upper_bound(bucket.begin(), bucket.end(), joined, before), std::move(joined));
  if (bucket.size() > kPathsPerPosition) bucket.resize(kPathsPerPosition);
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

std::vector<DirectPath> incoming_paths(std::span<const IncomingArc> arcs, std::span<const std::vector<DirectPath>> paths,
                                       const grammar::Grammar& grammar) {
  std::vector<DirectPath> out;
  // The left contexts of the paths at one start, prepared once for all its
  // arcs (the arcs come sorted by start).
  std::vector<grammar::PreparedGrammarContext> contexts;
  std::optional<std::size_t> prepared_start;
  for (const IncomingArc& arc : arcs) {
    if (arc.start >= paths.size()) continue;
    const std::vector<DirectPath>& before = paths[arc.start];
    if (prepared_start != arc.start) {
      contexts.clear();
      for (const DirectPath& path : before) contexts.push_back(detail::left_context(path, grammar));
      prepared_start = arc.start;
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
      const std::int64_t score =
          before[i].score + arc.score + grammar.score_prepared_context(contexts[i], arc.word, arc.segment);
      detail::offer(out, before[i], arc, score);
    }
  }
  return out;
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
    std::vector<std::vector<DirectPath>> buckets(n + 1);
    buckets[0].emplace_back();
    std::vector<grammar::PreparedGrammarContext> contexts;
    for (std::size_t p = 0; p < n; ++p) {
      const std::vector<DirectPath> taken = std::move(buckets[p]);
      buckets[p] = {};
      if (taken.empty() || arcs[p].empty()) continue;
      contexts.clear();
      for (const DirectPath& path : taken) contexts.push_back(detail::left_context(path, context.grammar));
      for (const ArcWord& arc : arcs[p]) {
        for (std::size_t i = 0; i < taken.size(); ++i) {
          const std::int64_t score =
              taken[i].score + arc.score + context.grammar.score_prepared_context(contexts[i], arc.word, arc.segment);
          detail::offer(buckets[arc.end], taken[i], arc, score);
        }
      }
    }
    return std::move(buckets[n]);
  });
  return detail::distinct_texts(std::move(finished));
}

}  // namespace vl_engine::direct_auxiliary
