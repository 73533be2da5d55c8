// The exact list of a code: words whose code is exactly the typed code, from
// every source, filtered by the user's data, merged without duplicates and
// ordered by the exact-path passes.
#include <algorithm>

#include "velto/engine/session/session.hpp"

namespace vl_engine::session {
namespace {

// Compares the text only, so the same word from two sources counts as a duplicate.
bool contains_text(const std::vector<Candidate>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(), [&](const Candidate& c) { return c.text == text; });
}

}  // namespace

// The user's override for this code and word beats the flag stored in the row, in both directions:
// it can hide a common row or show an uncommon one. With all characters requested, neither is
// consulted.
bool Session::in_scope(std::string_view code, const index::IndexEntry& row, bool all_characters) const {
  if (all_characters) return true;
  if (const auto common = user_data_.common_override(code, row.word)) return *common;
  return row.common();
}

// Collects index words and the user's words in two separate lists, merges them in the order the
// settings ask for, and then runs the ordering passes over the merged list.
std::vector<Candidate> Session::candidates_for_query_with_order_and_plan(std::string_view query,
                                                                         std::string_view raw_code,
                                                                         bool all_characters,
                                                                         vl_config::ShapeSortOrder order,
                                                                         const query::PinyinQueryPlan* plan) const {
  // The syllable count comes from the plan if it has syllable ends, else from the adapter reading
  // the raw code. With neither, it stays empty.
  std::optional<std::size_t> syllables;
  if (plan && plan->syllable_ends) {
    syllables = plan->syllable_ends->size();
  } else if (query_code_adapter_) {
    syllables = query_code_adapter_->query_syllable_count(raw_code);
  }
  // The main index judges every word against the plan, whichever index
  // holds it.
  auto fits = [&](std::string_view word) {
    if (!candidate_matches_query_syllables(word, syllables)) return false;
    return plan == nullptr || index_->pinyin_word_matches_plan(word, *plan, 0, plan->input.size(), false);
  };

  // Index words (sources 0, 1, 2); their texts live as long as the indexes.
  std::vector<Candidate> indexed;
  seen_texts_.clear();
  // The filters run before the insert, so a row refused from one source does not block the same
  // word from a later one. The code passed in is the one the source was searched by, and scope and
  // suppression are looked up under that code.
  auto take_row = [&](std::string_view code, const index::IndexEntry& row, CandidateSource source) {
    if (!in_scope(code, row, all_characters) || !fits(row.word) || user_data_.is_suppressed(code, row.word)) return;
    if (seen_texts_.insert(row.word)) indexed.push_back(Candidate{std::string(row.word), source});
  };
  for (const index::IndexEntry& row : index_->candidates_with_order(query, true, order)) {
    // Hidden rows take part only when tolerant codes are enabled; otherwise they are dropped
    // before they can claim their text in the seen set.
    if (row.class_byte == index::kClassHidden && !settings_.tolerant_codes) continue;
    take_row(query, row, CandidateSource::MainIndex);
  }
  for (const IndexPtr& supplemental : supplemental_indexes_) {
    for (index::RowId r : supplemental->exact_indexes_with_prefix(raw_code).rows) {
      take_row(raw_code, supplemental->entry(r), CandidateSource::Supplemental);
    }
  }
  for (const IndexPtr& standard : standard_pinyin_supplemental_indexes_) {
    for (index::RowId r : standard->exact_indexes_with_prefix(query).rows) {
      take_row(query, standard->entry(r), CandidateSource::StandardPinyinSupplemental);
    }
  }

  // The user's words (sources 3, 4); short, so duplicates are scanned for.
  std::vector<Candidate> personal;
  // User entries have to fit the plan but are not tested for scope or suppression, which is why
  // deleting one means removing the entry itself.
  for (const vl_user_data::CandidateKey& entry : user_data_.user_entries_for(query)) {
    if (fits(entry.word) && !contains_text(personal, entry.word)) {
      personal.push_back(Candidate{entry.word, CandidateSource::UserEntry});
    }
  }
  // Coined phrases come after the user's entries, so a text in both keeps the UserEntry source.
  // They are checked against the session's temporary suppressions and not against the stored ones.
  if (const auto* coined = coiner_.coined_for(query)) {
    for (const phrase::Coined& phrase : *coined) {
      if (!fits(phrase.text) || contains_text(personal, phrase.text) ||
          temporary_suppressions_.contains(TextPair(query, phrase.text))) {
        continue;
      }
      personal.push_back(Candidate{phrase.text, CandidateSource::ProvisionalPhrase});
    }
  }

  std::vector<Candidate> merged;
  // Take personal words A, B and index words B, C. With the setting on, the result is A, B, C and
  // B is a user entry; with it off, the result is B, C, A and B keeps its index source.
  if (settings_.pinyin_user_entries) {
    merged = std::move(personal);
    merged.reserve(merged.size() + indexed.size());
    for (Candidate& c : indexed) {
      if (!contains_text(merged, c.text)) merged.push_back(std::move(c));
    }
  } else {
    for (Candidate& c : personal) {
      // This test relies on the seen set still holding exactly the index words, so the set may be
      // cleared only after the merge.
      if (!seen_texts_.contains(c.text)) indexed.push_back(std::move(c));
    }
    merged = std::move(indexed);
  }
  seen_texts_.clear();

  // The order of these passes matters, as each one rearranges what the previous left. The manual
  // promotion runs after the automatic one, and the explicit order comes last so that nothing
  // overrides the positions the user set.
  apply_shape_static_order(order, merged);
  apply_persistent_frequency(query, merged);
  if (const auto it = auto_promotions_.find(query); it != auto_promotions_.end()) apply_promotion(merged, it->second);
  apply_promotion(merged, user_data_.manual_promotion(query));
  apply_supplemental_postposition(merged);
  apply_explicit_order(query, merged);
  return merged;
}

// Runs only the passes that rest on the user's own data, in the same relative order as the full
// list, and applies no plan, scope or suppression.
std::vector<Candidate> Session::exact_personal_candidates(std::string_view code) const {
  std::vector<Candidate> out;
  for (const vl_user_data::CandidateKey& entry : user_data_.user_entries_for(code)) {
    out.push_back(Candidate{entry.word, CandidateSource::UserEntry});
  }
  apply_persistent_frequency(code, out);
  apply_promotion(out, user_data_.manual_promotion(code));
  apply_explicit_order(code, out);
  return out;
}

bool Session::has_exact_personal_candidate(std::string_view code, std::string_view word) const {
  return user_data_.has_user_entry(code, word);
}

// Looks for the word under exactly this code in the main index, then the supplemental lexicons,
// then the standard pinyin ones, and returns the first row found. Scope and suppression are
// ignored, so a suppressed word is still found.
std::optional<index::IndexEntry> Session::static_entry(std::string_view code, std::string_view word) const {
  auto find_in = [&](const index::Index& index) -> std::optional<index::IndexEntry> {
    for (index::RowId r : index.exact_indexes_with_prefix(code).rows) {
      const index::IndexEntry e = index.entry(r);
      if (e.word == word) return e;
    }
    return std::nullopt;
  };
  if (auto e = find_in(*index_)) return e;
  for (const IndexPtr& supplemental : supplemental_indexes_) {
    if (auto e = find_in(*supplemental)) return e;
  }
  for (const IndexPtr& standard : standard_pinyin_supplemental_indexes_) {
    if (auto e = find_in(*standard)) return e;
  }
  return std::nullopt;
}

}  // namespace vl_engine::session
