// Two-word sentences made by cutting the query once into two complete codes.
#include <algorithm>

#include "../index/ranked_list.hpp"
#include "lexical_join.hpp"
#include "small_stable_sort.hpp"
#include "velto/engine/text_set.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/search/pinyin_tables.hpp"
#include "velto/engine/index/position_tables.hpp"

namespace vl_engine::index {
namespace {

constexpr std::size_t kRowsPerSide = 8;
constexpr std::size_t kPerLeftWord = 3;
constexpr std::int64_t kJoinBase = -4000;

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

}  // namespace vl_engine::index

namespace vl_engine::index::join {

void JoinMemory::reset(const Index& index, const grammar::Grammar& grammar, std::string_view query,
                       bool all_characters) {
  std::size_t agree = 0;
  const bool same_rows = index_.is(index) && all_characters_ == all_characters;
  if (same_rows) {
    while (agree < query_.size() && agree < query.size() && query_[agree] == query[agree]) ++agree;
  }
  const bool same_joins = same_rows && grammar_ == &grammar && agree == query_.size() && agree == query.size();
  index_.set(index);
  grammar_ = &grammar;
  all_characters_ = all_characters;
  if (same_joins) return;
  query_.assign(query);
  resize_positions(left_, query.size() + 1);
  for (std::size_t cut = agree + 1; cut < left_.size(); ++cut) left_[cut].reset();
  if (joins_.size() < query.size() + 1) resize_positions(joins_, query.size() + 1);
  joins_known_.assign(query.size() + 1, 0);
}

const std::vector<SentenceCandidate>& JoinMemory::remember_joins(std::size_t cut,
                                                                 std::vector<SentenceCandidate>& joins) {
  auto& slot = joins_[cut];
  slot.swap(joins);
  joins.clear();
  joins_known_[cut] = 1;
  return slot;
}

void append_joins(const Index& index, std::string_view query, bool all_characters, const grammar::Grammar& grammar,
                  const query::PinyinQueryPlan* plan, JoinMemory* memory, PrefixRanges* prefixes,
                  std::vector<SentenceCandidate>& result, std::size_t limit) {
  if (result.size() >= limit) return;
  if (memory) memory->reset(index, grammar, query, all_characters);
  // The places a word can end and the next begin; counted first, and
  // walked from the last, without a list built on every search.
  const auto is_cut = [&](std::size_t p) {
    return !is_continuation(query[p]) && !(plan && plan->syllable_ends && !plan->end_position(p));
  };
  std::size_t cut_count = 0;
  for (std::size_t p = 1; p < query.size(); ++p) cut_count += is_cut(p) ? 1 : 0;

  // The 8 strongest rows whose code is the part, by sentence_arc_precedes,
  // into `rows`; `ranked` is scratch shared by every cut.
  std::vector<WeightedRow> ranked;
  const auto side = [&](std::size_t from, std::size_t to, std::vector<RowId>& rows) {
    const ExactRun run =
        prefixes ? prefixes->exact(index, query, from, to) : index.exact_indexes_with_prefix(query.substr(from, to - from));
    best_rows_of_run(index, run.rows, all_characters,
                     kRowsPerSide, [&](RowId row) {
                       return !plan || index.pinyin_word_matches_plan(index.entry(row).word, *plan, from, to, false);
                     }, ranked);
    rows.clear();
    for (const auto& r : ranked) rows.push_back(r.row);
  };

  // The set borrows the texts of `result`, which must not move: it holds
  // at most every join of every cut more than now.
  result.reserve(std::min(limit, result.size() + cut_count * kRowsPerSide * kPerLeftWord));
  TextSet seen;
  for (const auto& c : result) seen.insert(c.text);
  std::vector<SentenceCandidate> at_cut;
  // The right words of a cut, looked up once for all its left words.
  struct Right {
    std::string_view word;
    std::size_t characters = 0;
    std::int64_t level = 0;
  };
  std::vector<Right> rights;
  // A left word's joins before their texts are built: most are cut.
  struct Scored {
    std::int64_t score = 0;
    std::size_t right = 0;
  };
  std::vector<Scored> group;
  std::vector<RowId> left_scratch;
  std::vector<RowId> right;
  // The joins at one cut, in order, without repeated texts.
  const auto joins_at = [&](std::size_t cut, std::vector<SentenceCandidate>& at_cut) {
    at_cut.clear();
    const std::vector<RowId>* left = &left_scratch;
    if (memory) {
      if (!memory->left_at(cut)) {
        std::vector<RowId> rows;
        side(0, cut, rows);
        memory->remember_left(cut, std::move(rows));
      }
      left = &*memory->left_at(cut);
    } else {
      side(0, cut, left_scratch);
    }
    const std::vector<RowId>& left_rows = *left;
    if (left_rows.empty()) return;
    side(cut, query.size(), right);
    if (right.empty()) return;
    rights.clear();
    for (RowId r : right) {
      const IndexEntry re = index.entry(r);
      rights.push_back({re.word, vl_base::scalar_count(re.word), 64 * search::weight_level(re.weight)});
    }
    for (RowId l : left_rows) {
      const IndexEntry le = index.entry(l);
      const std::size_t lc = vl_base::scalar_count(le.word);
      const std::int64_t g1 = grammar.segment_score_with_text(std::nullopt, "", le.word);
      group.clear();
      for (std::size_t j = 0; j < rights.size(); ++j) {
        const Right& re = rights[j];
        const std::size_t rc = re.characters;
        if (lc < 2 && rc < 2) continue;
        const std::int64_t g2 = grammar.segment_score_with_text(le.word, le.word, re.word);
        const auto c2 = static_cast<std::int64_t>(lc * lc + rc * rc);
        group.push_back({g1 + g2 + 64 * search::weight_level(le.weight) + re.level + 96 * c2 + kJoinBase, j});
      }
      // The order of the built candidates: they share the left word, the
      // code and their counts, so score and then the right word decide.
      small_stable_sort(group.begin(), group.end(), [&](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        return rights[a.right].word < rights[b.right].word;
      });
      if (group.size() > kPerLeftWord) group.resize(kPerLeftWord);
      for (const Scored& g : group) {
        const std::string_view right_word = rights[g.right].word;
        SentenceCandidate candidate;
        candidate.text.reserve(le.word.size() + right_word.size());
        candidate.text.append(le.word).append(right_word);
        candidate.code = std::string(query);
        candidate.last_word = std::string(right_word);
        candidate.score = g.score;
        candidate.word_count = 2;
        candidate.abbreviation_count = 0;
        at_cut.push_back(std::move(candidate));
      }
    }
    at_cut.erase(std::unique(at_cut.begin(), at_cut.end(),
                             [](const SentenceCandidate& a, const SentenceCandidate& b) { return a.text == b.text; }),
                 at_cut.end());
  };

  for (std::size_t cut = query.size(); cut-- > 1;) {
    if (!is_cut(cut)) continue;
    if (memory) {
      const std::vector<SentenceCandidate>* joins = memory->joins_at(cut);
      if (joins == nullptr) {
        joins_at(cut, at_cut);
        joins = &memory->remember_joins(cut, at_cut);
      }
      for (const auto& c : *joins) {
        if (seen.contains(c.text)) continue;
        result.push_back(c);
        seen.insert(result.back().text);
        if (result.size() >= limit) return;
      }
    } else {
      joins_at(cut, at_cut);
      for (auto& c : at_cut) {
        if (seen.contains(c.text)) continue;
        result.push_back(std::move(c));
        seen.insert(result.back().text);
        if (result.size() >= limit) return;
      }
    }
  }
}

}  // namespace vl_engine::index::join

namespace vl_engine::index {

std::vector<SentenceCandidate> Index::lexical_join_sentence_candidates_for_query(
    std::string_view query, bool all_characters, const grammar::Grammar& grammar,
    const query::PinyinQueryPlan* plan) const {
  std::vector<SentenceCandidate> out;
  join::append_joins(*this, query, all_characters, grammar, plan, nullptr, nullptr, out, SIZE_MAX);
  return out;
}

}  // namespace vl_engine::index
