// Two-word sentences made by cutting the query once into two complete codes.
#include <algorithm>
#include <unordered_set>

#include "small_stable_sort.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/search/pinyin_tables.hpp"

namespace vl_engine::index {
namespace {

constexpr std::size_t kRowsPerSide = 8;
constexpr std::size_t kPerLeftWord = 3;
constexpr std::int64_t kJoinBase = -4000;

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::vector<SentenceCandidate> Index::lexical_join_sentence_candidates_for_query(
    std::string_view query, bool all_characters, const grammar::Grammar& grammar,
    const query::PinyinQueryPlan* plan) const {
  std::vector<SentenceCandidate> result;
  std::vector<std::size_t> cuts;
  for (std::size_t p = 1; p < query.size(); ++p) {
    if (is_continuation(query[p])) continue;
    if (plan && plan->syllable_ends && !plan->end_position(p)) continue;
    cuts.push_back(p);
  }

  const auto side = [&](std::size_t from, std::size_t to) {
    std::vector<RowId> rows;
    for (RowId row : exact_indexes_with_prefix(query.substr(from, to - from)).rows) {
      const IndexEntry e = entry(row);
      if (!passes(e, all_characters)) continue;
      if (plan && !pinyin_word_matches_plan(e.word, *plan, from, to, false)) continue;
      rows.push_back(row);
    }
    small_stable_sort(rows.begin(), rows.end(),
                      [this](RowId a, RowId b) { return sentence_arc_precedes(a, b) == std::strong_ordering::less; });
    if (rows.size() > kRowsPerSide) rows.resize(kRowsPerSide);
    return rows;
  };
  const auto precedes = [](const SentenceCandidate& a, const SentenceCandidate& b) {
    return compare_sentence_candidates(a, b) == std::strong_ordering::less;
  };

  std::unordered_set<std::string> seen;
  std::vector<SentenceCandidate> at_cut;
  std::vector<SentenceCandidate> group;
  for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
    const std::vector<RowId> left = side(0, *cut);
    if (left.empty()) continue;
    const std::vector<RowId> right = side(*cut, query.size());
    if (right.empty()) continue;
    at_cut.clear();
    for (RowId l : left) {
      const IndexEntry le = entry(l);
      const std::size_t lc = vl_base::scalar_count(le.word);
      const std::int64_t g1 = grammar.segment_score_with_text(std::nullopt, "", le.word);
      group.clear();
      for (RowId r : right) {
        const IndexEntry re = entry(r);
        const std::size_t rc = vl_base::scalar_count(re.word);
        if (lc < 2 && rc < 2) continue;
        const std::int64_t g2 = grammar.segment_score_with_text(le.word, le.word, re.word);
        const auto c2 = static_cast<std::int64_t>(lc * lc + rc * rc);
        SentenceCandidate candidate;
        candidate.text.reserve(le.word.size() + re.word.size());
        candidate.text.append(le.word).append(re.word);
        candidate.code = std::string(query);
        candidate.last_word = std::string(re.word);
        candidate.score = g1 + g2 + 64 * search::weight_level(le.weight) + 64 * search::weight_level(re.weight) +
                          96 * c2 + kJoinBase;
        candidate.word_count = 2;
        candidate.abbreviation_count = 0;
        group.push_back(std::move(candidate));
      }
      small_stable_sort(group.begin(), group.end(), precedes);
      if (group.size() > kPerLeftWord) group.resize(kPerLeftWord);
      for (auto& c : group) at_cut.push_back(std::move(c));
    }
    at_cut.erase(std::unique(at_cut.begin(), at_cut.end(),
                             [](const SentenceCandidate& a, const SentenceCandidate& b) { return a.text == b.text; }),
                 at_cut.end());
    for (auto& c : at_cut) {
      if (seen.insert(c.text).second) result.push_back(std::move(c));
    }
  }
  return result;
}

}  // namespace vl_engine::index
