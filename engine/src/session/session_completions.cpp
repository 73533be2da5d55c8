// Completions: words whose code is longer than what was typed and begins
// with it, from the main index, the standard-pinyin supplemental lexicons and
// the user's pinyin words; and, as a list of their own, from the
// supplemental lexicons.
#include <algorithm>
#include <limits>

#include "frequency_order.hpp"
#include "plan_fit.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_engine::session {
namespace {

// Each lexicon is asked for eight times the limit, so that enough rows
// survive the filters and the deduplication.
std::size_t fetch_size(std::size_t limit) noexcept {
  // The product saturates instead of wrapping. A limit of 10 asks for 80 rows, while with a 64-bit
  // size a limit of 2^61 times 8 would wrap to 0 and fetch nothing, so it asks for kMax instead.
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  return limit > kMax / 8 ? kMax : limit * 8;
}

// Keeps the source beside the entry, so rows of several lexicons can be sorted and deduplicated as
// one list and still yield the right source at the end.
struct Row {
  index::IndexEntry entry;
  CandidateSource source;
};

// Equal weights count as equivalent, which leaves their order to the stable sort: the main index,
// taken first, stays ahead of the supplemental lexicons.
bool heavier(const Row& a, const Row& b) { return a.entry.weight > b.entry.weight; }

}  // namespace

// Gathers filtered rows from the lexicons, ranks them by weight, drops repeated words, lets
// learned use reorder them, and only then puts the user's words in front. The limit is applied
// last, so user words count towards it and can push lexicon words out. A limit of zero answers
// before any lookup.
std::vector<Candidate> Session::prefix_candidates_for_query(std::string_view prefix, bool all_characters,
                                                            std::size_t limit, const query::PinyinQueryPlan* plan,
                                                            std::optional<std::size_t> syllable_count) const {
  if (limit == 0) return {};
  const std::size_t fetch = fetch_size(limit);
  std::vector<Row> rows;
  const auto take = [&](const index::Index& lexicon, CandidateSource source) {
    // The auxiliary lookup needs the plan itself, so it is used only when a plan exists and is
    // marked auxiliary. Otherwise the plain lookup runs, and a plan, if given, still filters its
    // rows below.
    const auto found = plan && plan->auxiliary
                           ? lexicon.auxiliary_completion_entries(prefix, all_characters, fetch, *plan, false)
                           : lexicon.completion_entries(prefix, all_characters, fetch);
    for (const index::IndexEntry& row : found) {
      if (!in_scope(row.code, row, all_characters)) continue;
      // The main index judges the fit even for rows of a supplemental lexicon, so each source is
      // held to the same reading of the plan.
      if (plan && !completion_fits_plan(*index_, *plan, row.code, row.word)) continue;
      if (!candidate_matches_query_syllables(row.word, syllable_count)) continue;
      if (user_data_.is_suppressed(row.code, row.word)) continue;
      rows.push_back({row, source});
    }
  };
  take(*index_, CandidateSource::MainIndex);
  for (const IndexPtr& standard : standard_pinyin_supplemental_indexes_) take(*standard, CandidateSource::Supplemental);

  // Sorting must come before the deduplication, because the first row of a word is the one kept. A
  // word with weight 5 in the main index and 9 in a supplemental lexicon survives as the
  // supplemental row.
  std::stable_sort(rows.begin(), rows.end(), heavier);
  // This set is a member that other queries also fill, so it has to be emptied before use. Its
  // insert answers false for a text it already holds, and that row is erased.
  seen_texts_.clear();
  std::erase_if(rows, [&](const Row& row) { return !seen_texts_.insert(row.entry.word); });
  if (settings_.persistent_frequency && !user_data_.candidate_frequencies.empty()) {
    std::vector<std::pair<std::optional<FrequencyKey>, Row>> keyed;
    keyed.reserve(rows.size());
    for (const Row& row : rows) {
      // A single character never moves ahead by its use count.
      keyed.emplace_back(is_multi_character(row.entry.word) ? frequency_key(row.entry.code, row.entry.word)
                                                            : std::nullopt,
                         row);
    }
    // The sort is stable, so rows that the learned order does not separate keep their order by
    // weight.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return learned_before(a.first, b.first); });
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
  }

  std::vector<Candidate> out;
  out.reserve(rows.size());
  for (const Row& row : rows) out.push_back(Candidate{std::string(row.entry.word), row.source});
  for (const index::PersonalPinyinEntry* entry : personal_completion_matches(prefix)) {
    if (plan && !completion_fits_plan(*index_, *plan, entry->code, entry->word)) continue;
    // A word already in the list keeps its place and source, and a user word stored under two
    // codes enters only once.
    if (std::any_of(out.begin(), out.end(), [&](const Candidate& c) { return c.text == entry->word; })) continue;
    out.insert(out.begin(), Candidate{entry->word, CandidateSource::UserEntry});
  }
  apply_supplemental_postposition(out);
  // Cutting comes after the postposition pass, so the limit applies to the final order and not to
  // the one before it.
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Passes the limit to the index unchanged and keeps the order of its answer. Rows refused by the
// filters are not replaced, so the result can be shorter than what the index returned.
std::vector<Candidate> Session::prefix_single_character_candidates_for_query(
    std::string_view prefix, bool all_characters, std::size_t limit, const query::PinyinQueryPlan* plan) const {
  const auto found = plan && plan->auxiliary
                         ? index_->auxiliary_completion_entries(prefix, all_characters, limit, *plan, true)
                         : index_->completion_single_character_entries(prefix, all_characters, limit);
  std::vector<Candidate> out;
  for (const index::IndexEntry& row : found) {
    if (!in_scope(row.code, row, all_characters) || user_data_.is_suppressed(row.code, row.word)) continue;
    if (plan) {
      // Single characters complete one syllable only.
      if (plan->syllable_ends && plan->syllable_ends->size() != 1) continue;
      if (!completion_fits_plan(*index_, *plan, row.code, row.word)) continue;
    }
    out.push_back(Candidate{std::string(row.word), CandidateSource::MainIndex});
  }
  return out;
}

// The result holds pointers to the personal entries and not copies, so it must not be kept across
// a rebuild of those entries.
std::vector<const index::PersonalPinyinEntry*> Session::personal_completion_matches(std::string_view prefix) const {
  std::vector<const index::PersonalPinyinEntry*> out;
  for (const index::PersonalPinyinEntry& entry : personal_pinyin_entries_for(prefix)) {
    // The code must be strictly longer than the prefix: for "ni", an entry with code "nihao" is a
    // completion, while one with code "ni" is an exact match and is left out.
    if (entry.code.size() > prefix.size() && entry.code.starts_with(prefix)) out.push_back(&entry);
  }
  // Shorter codes come first, as they need the fewest further keys; codes of equal length go in
  // byte order.
  std::stable_sort(out.begin(), out.end(), [](const index::PersonalPinyinEntry* a, const index::PersonalPinyinEntry* b) {
    if (a->code.size() != b->code.size()) return a->code.size() < b->code.size();
    return a->code < b->code;
  });
  return out;
}

// Finds the code behind a completion by its text. The first lexicon that knows the word decides,
// in the order main index, supplemental, standard pinyin, so a word held by several gets the code
// of the earliest.
std::optional<std::string_view> Session::prefix_candidate_code(std::string_view prefix, std::string_view word,
                                                               bool all_characters) const {
  if (auto code = index_->completion_code_for(prefix, word, all_characters)) return code;
  for (const auto* list : {&supplemental_indexes_, &standard_pinyin_supplemental_indexes_}) {
    for (const IndexPtr& lexicon : *list) {
      if (auto code = lexicon->completion_code_for(prefix, word, all_characters)) return code;
    }
  }
  return std::nullopt;
}

// Applies the same plan test as the candidate list, so a word stored under several codes does not
// answer with one the plan rules out. Among those that fit, the shortest code wins.
std::optional<std::string_view> Session::personal_completion_candidate_code(std::string_view prefix,
                                                                            std::string_view word,
                                                                            const query::PinyinQueryPlan* plan) const {
  for (const index::PersonalPinyinEntry* entry : personal_completion_matches(prefix)) {
    if (entry->word != word) continue;
    if (plan && !completion_fits_plan(*index_, *plan, entry->code, entry->word)) continue;
    return entry->code;
  }
  return std::nullopt;
}

// Codes under three bytes get no answer. Unlike the main completion list, this one takes no plan
// and lets single characters move by their use count too.
std::vector<Candidate> Session::supplemental_prefix_candidates(std::string_view code, bool all_characters,
                                                               std::size_t limit) const {
  if (code.size() < 3 || limit == 0) return {};
  const std::size_t fetch = fetch_size(limit);
  std::vector<index::IndexEntry> rows;
  for (const IndexPtr& lexicon : supplemental_indexes_) {
    for (const index::IndexEntry& row : lexicon->completion_entries(code, all_characters, fetch)) {
      if (in_scope(row.code, row, all_characters) && !user_data_.is_suppressed(row.code, row.word)) rows.push_back(row);
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const index::IndexEntry& a, const index::IndexEntry& b) { return a.weight > b.weight; });
  seen_texts_.clear();
  std::erase_if(rows, [&](const index::IndexEntry& row) { return !seen_texts_.insert(row.word); });
  if (settings_.persistent_frequency && !user_data_.candidate_frequencies.empty()) {
    std::vector<std::pair<std::optional<FrequencyKey>, index::IndexEntry>> keyed;
    keyed.reserve(rows.size());
    for (const index::IndexEntry& row : rows) keyed.emplace_back(frequency_key(row.code, row.word), row);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return learned_before(a.first, b.first); });
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
  }
  // The cut waits until the learned order is applied, so a light word the user picks often can
  // still make the list.
  if (rows.size() > limit) rows.resize(limit);
  std::vector<Candidate> out;
  out.reserve(rows.size());
  for (const index::IndexEntry& row : rows) out.push_back(Candidate{std::string(row.word), CandidateSource::Supplemental});
  return out;
}

}  // namespace vl_engine::session
