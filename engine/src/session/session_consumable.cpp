// Consumable prefixes: words whose code covers only the beginning of the
// typed input, leaving the rest to convert; the user's own words first.
#include <algorithm>

#include "frequency_order.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::session {
namespace {

// The query plan's syllable ends up to `length`, as the plan of a word whose
// code is the first `length` bytes: kept only when they still end exactly
// there on character boundaries.
query::PinyinQueryPlan plan_for_prefix(const query::PinyinQueryPlan& plan, std::string_view code) {
  // With syllable ends 2, 5 and 8 and a code of 5 bytes, the ends 2 and 5 are kept. A plan without
  // syllable ends yields an empty list.
  std::vector<std::size_t> ends;
  if (plan.syllable_ends) {
    for (std::size_t end : *plan.syllable_ends) {
      if (end <= code.size()) ends.push_back(end);
    }
  }
  return query::PinyinQueryPlan::fixed_syllables(std::string(code), std::move(ends), false);
}

}  // namespace

// Each personal entry gives at most one match: by its full code if the query begins with it,
// otherwise by an abbreviation when those are allowed. The matches point at the entries and do not
// copy them, so they are meant for use within the same call.
std::vector<PersonalConsumableMatch> Session::personal_consumable_prefix_matches_for_query(
    std::string_view query, bool abbreviations, const query::PinyinQueryPlan* plan) const {
  return probe::measure(probe::label::personal_prefix_match, [&] {
    std::vector<PersonalConsumableMatch> matches;
    for (const index::PersonalPinyinEntry& entry : personal_pinyin_entries_for(query)) {
      const std::size_t length = entry.code.size();
      // The comparison is strict because a consumable prefix must leave something to convert. For
      // the query "nihaoma" the code "nihao" consumes 5 of 7 bytes; a code equal to the whole
      // query is not a match here.
      if (length < query.size() && query.starts_with(entry.code)) {
        // A full-code prefix is decided here, whatever the plan says.
        if (plan) {
          // When the plan fixes syllable ends, the code has to stop at one of them, or the rest of
          // the query would begin in the middle of a syllable.
          if (plan->syllable_ends && !plan->end_position(length)) continue;
          if (!plan->auxiliary_matches_word(entry.word, 0, length)) continue;
          // The plan describes the whole query, but the word covers only its beginning, so the
          // word is checked against a plan cut down to its own code.
          const auto own = plan_for_prefix(*plan, entry.code);
          if (!index_->pinyin_word_matches_plan(entry.word, own, 0, length, false)) continue;
        }
        matches.push_back({length, &entry});
        continue;
      }
      if (!abbreviations) continue;
      // The lengths are tried from the back, and the first that consumes something but not
      // everything is taken. With lengths 2, 4 and 7 and a query of 7 bytes, 7 is passed over and
      // 4 is used.
      const auto lengths = index_->personal_pinyin_abbreviation_consumable_lengths(query, entry.code, entry.word);
      for (auto it = lengths.rbegin(); it != lengths.rend(); ++it) {
        if (*it > 0 && *it < query.size()) {
          matches.push_back({*it, &entry});
          break;
        }
      }
    }
    // Words with more characters come first, then those consuming more of the query, then byte
    // order of the text, which makes the order independent of how the entries are stored.
    // Characters are counted as Unicode scalars, since byte length would misjudge mixed text.
    std::stable_sort(matches.begin(), matches.end(), [](const PersonalConsumableMatch& a, const PersonalConsumableMatch& b) {
      const std::size_t ca = vl_base::scalar_count(a.entry->word);
      const std::size_t cb = vl_base::scalar_count(b.entry->word);
      if (ca != cb) return ca > cb;
      if (a.consumed != b.consumed) return a.consumed > b.consumed;
      return a.entry->word < b.entry->word;
    });
    return matches;
  });
}

// User words take the first places and index words fill what remains of the limit. Suppression and
// the common-character scope are tested on index rows only; the learned order likewise moves index
// rows among themselves and never past a user word.
std::vector<Candidate> Session::consumable_prefix_candidates_for_query(std::string_view query, bool all_characters,
                                                                       std::size_t limit, bool abbreviations,
                                                                       const query::PinyinQueryPlan* plan) const {
  std::vector<Candidate> out;
  if (limit == 0) return out;
  // The set is shared scratch space of the session, so texts left by an earlier query would
  // wrongly hide index words here.
  seen_texts_.clear();
  for (const PersonalConsumableMatch& match : personal_consumable_prefix_matches_for_query(query, abbreviations, plan)) {
    out.push_back(Candidate{match.entry->word, CandidateSource::UserEntry});
    seen_texts_.insert(match.entry->word);
  }
  // When the user's words alone fill the list, the index is not searched at all.
  if (out.size() >= limit) {
    out.resize(limit);
    return out;
  }
  std::vector<index::IndexEntry> rows;
  for (const index::IndexEntry& row : index_->consumable_prefix_entries_for_query(query, all_characters, limit, plan,
                                                                                          &prefix_ranges_)) {
    if (in_scope(row.code, row, all_characters) && !user_data_.is_suppressed(row.code, row.word)) rows.push_back(row);
  }
  if (settings_.persistent_frequency && !user_data_.candidate_frequencies.empty()) {
    std::vector<std::pair<std::optional<FrequencyKey>, index::IndexEntry>> keyed;
    keyed.reserve(rows.size());
    for (const index::IndexEntry& row : rows) {
      // A single character gets no key, so its use count cannot move it ahead; only longer words
      // are looked up in the learned frequencies.
      keyed.emplace_back(is_multi_character(row.word) ? frequency_key(row.code, row.word) : std::nullopt, row);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return learned_before(a.first, b.first); });
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
  }
  // The index gives each word once, so only the user's words can repeat one.
  const bool check = !out.empty();
  for (const index::IndexEntry& row : rows) {
    // The limit is tested before each row because the user's words already occupy places: with a
    // limit of 5 and 2 user words, at most 3 index words are added.
    if (out.size() >= limit) break;
    if (check && seen_texts_.contains(row.word)) continue;
    out.push_back(Candidate{std::string(row.word), CandidateSource::MainIndex});
  }
  return out;
}

// Draws on the main index alone, without user words or learned order, so the characters stay in
// the order the index gives.
std::vector<Candidate> Session::consumable_prefix_single_character_candidates_for_query(
    std::string_view query, bool all_characters, std::size_t limit, const query::PinyinQueryPlan* plan) const {
  std::vector<Candidate> out;
  for (const index::IndexEntry& row :
       index_->consumable_prefix_single_character_entries_for_query(query, all_characters, limit, plan,
                                                                    &prefix_ranges_)) {
    if (in_scope(row.code, row, all_characters) && !user_data_.is_suppressed(row.code, row.word)) {
      out.push_back(Candidate{std::string(row.word), CandidateSource::MainIndex});
    }
  }
  return out;
}

// Walks the matches in the same order as the candidate list, so a word stored under several codes
// reports the consumed length and code of its first match there. The code is returned as an owned
// string and stays valid after the entries change.
std::optional<std::pair<std::size_t, std::string>> Session::personal_consumable_prefix_match_for_query(
    std::string_view query, std::string_view word, bool abbreviations, const query::PinyinQueryPlan* plan) const {
  for (const PersonalConsumableMatch& match : personal_consumable_prefix_matches_for_query(query, abbreviations, plan)) {
    if (match.entry->word == word) return std::pair{match.consumed, match.entry->code};
  }
  return std::nullopt;
}

// The user's words are asked before the index, as in the candidate list, so the code belongs to
// the entry that supplied the candidate shown.
std::optional<std::string> Session::consumable_prefix_candidate_code_for_query(std::string_view query,
                                                                               std::string_view word,
                                                                               bool all_characters, bool abbreviations,
                                                                               const query::PinyinQueryPlan* plan) const {
  if (auto match = personal_consumable_prefix_match_for_query(query, word, abbreviations, plan)) {
    return std::move(match->second);
  }
  if (auto code = index_->consumable_prefix_code_for_query(query, word, all_characters, plan)) return std::string(*code);
  return std::nullopt;
}

}  // namespace vl_engine::session
