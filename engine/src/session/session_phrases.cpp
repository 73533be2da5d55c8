// The session's side of automatic phrases: counting provisional phrases,
// saving them as user entries on request or after enough uses, following the
// longest phrase of a run of commits, withdrawing a save that a longer phrase
// supersedes, undoing the latest save, and session-only promotions. Use
// counts, run records and promotions are never written to the store.
#include <limits>

#include "velto/base/utf8.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_engine::session {

// Success means that the entry exists afterwards, not that it was added now. Callers that need the
// difference must check for the entry before calling.
bool Session::save_temporary_candidate(std::string_view code, std::string_view word) {
  changed();
  if (!coiner_.has_coined(code, word)) return false;
  if (user_data_.has_user_entry(code, word)) return true;
  if (!apply_and_queue(vl_user_data::AddUserEntry{std::string(code), std::string(word)})) return false;
  // The views read by first letter are derived from the user entries, so without a rebuild the new
  // word would be missing from them. A failed save returns earlier and leaves them as they were.
  rebuild_personal_abbreviation_entries();
  return true;
}

bool Session::save_committed_temporary_candidate(std::string_view code, std::string_view word) {
  changed();
  // Must be read before saving, since saving also succeeds for an entry that already existed.
  // Otherwise a later undo would delete an entry that this call did not create.
  const bool was_entry = user_data_.has_user_entry(code, word);
  const bool saved = save_temporary_candidate(code, word);
  if (saved && !was_entry) recent_auto_phrase_ = TextPair(code, word);
  return saved;
}

std::uint32_t Session::record_temporary_candidate_use(std::string_view code, std::string_view word) {
  changed();
  std::uint32_t& count = temporary_uses_[TextPair(code, word)];
  // The first use returns 1. The count stops at its maximum, as wrapping to 0 would put a
  // much-used phrase below the threshold again.
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  return count;
}

void Session::record_observed_auto_phrases(std::span<const phrase::Coined> observed, std::uint32_t threshold) {
  changed();
  if (observation_stopped_ || observed.empty()) return;
  // The longest phrase; the last of equally long ones.
  const phrase::Coined* chosen = &observed.front();
  std::size_t longest = vl_base::scalar_count(chosen->text);
  for (const phrase::Coined& coined : observed.subspan(1)) {
    const std::size_t length = vl_base::scalar_count(coined.text);
    if (length >= longest) {
      chosen = &coined;
      longest = length;
    }
  }
  const TextPair pair(chosen->code, chosen->text);
  // After a phrase of four characters, a different one of three or four ends the watch, while one
  // of five goes on to replace it. Once stopped, observations are ignored until break_run.
  if (observed_phrase_ && observed_phrase_->second != pair.second &&
      vl_base::scalar_count(observed_phrase_->second) >= longest) {
    // The run stopped growing: withdraw its save and watch no further.
    remove_provisional_auto_phrase();
    observed_phrase_.reset();
    observation_stopped_ = true;
    return;
  }
  // A save made for an earlier phrase of the run is withdrawn before the new one is counted.
  // Seeing the same pair again keeps its save.
  if (!provisional_phrase_ || *provisional_phrase_ != pair) remove_provisional_auto_phrase();
  observed_phrase_ = pair;
  const std::uint32_t count = record_temporary_candidate_use(pair.first, pair.second);
  const bool was_entry = user_data_.has_user_entry(pair.first, pair.second);
  // An entry that was there before is never marked provisional, because that mark allows the run
  // to delete it later.
  if (count >= threshold && save_temporary_candidate(pair.first, pair.second) && !was_entry) {
    provisional_phrase_ = pair;
    recent_auto_phrase_ = pair;
  }
}

void Session::remove_provisional_auto_phrase() {
  changed();
  if (!provisional_phrase_) return;
  // The pair is taken out first because the member is reset before the entry is removed and the
  // pair is still needed for that.
  const TextPair pair = std::move(*provisional_phrase_);
  provisional_phrase_.reset();
  if (recent_auto_phrase_ == pair) recent_auto_phrase_.reset();
  if (user_data_.has_user_entry(pair.first, pair.second) &&
      apply_and_queue(vl_user_data::RemoveUserEntry{pair.first, pair.second})) {
    rebuild_personal_abbreviation_entries();
  }
}

std::optional<std::string> Session::reject_recent_auto_phrase() {
  changed();
  if (!recent_auto_phrase_) return std::nullopt;
  const TextPair pair = std::move(*recent_auto_phrase_);
  recent_auto_phrase_.reset();
  // The same save may also be the run's provisional one; clearing both keeps the run from
  // withdrawing it a second time.
  if (provisional_phrase_ == pair) provisional_phrase_.reset();
  if (user_data_.has_user_entry(pair.first, pair.second) &&
      apply_and_queue(vl_user_data::RemoveUserEntry{pair.first, pair.second})) {
    rebuild_personal_abbreviation_entries();
  }
  if (pair.second.empty()) return std::nullopt;
  // The last character of the word.
  std::size_t last = 0;
  for (auto it = vl_base::Scalars(pair.second).begin(), end = vl_base::Scalars(pair.second).end(); it != end; ++it) {
    last = it.offset();
  }
  // The offset is in bytes and marks where the last scalar starts, so 输入法 yields 法. The character
  // is returned even if the entry was already gone.
  return pair.second.substr(last);
}

// Accepts only words of two or more characters that can be confirmed under this code: a
// provisional phrase must have been coined, and other sources need a static entry or a
// self-segmenting offer. User entries and synthetic candidates are refused.
bool Session::auto_promote_phrase_candidate(std::string_view code, const Candidate& candidate) {
  changed();
  const std::string& word = candidate.text;
  if (vl_base::scalar_count(word) < 2) return false;
  switch (candidate.source) {
    case CandidateSource::UserEntry:
    case CandidateSource::Synthetic:
      return false;
    case CandidateSource::ProvisionalPhrase:
      if (!coiner_.has_coined(code, word)) return false;
      break;
    default:
      if (!static_entry(code, word) && !self_segmenting_offers(code, word, true)) return false;
      break;
  }
  // Each code holds one promotion, so a newer word replaces the older one.
  auto it = auto_promotions_.find(code);
  if (it == auto_promotions_.end()) {
    auto_promotions_.emplace(std::string(code), word);
  } else {
    it->second = word;
  }
  return true;
}

// Forgetting the provisional phrase does not delete its entry: a save that survives to the end of
// the run stays. The latest save is not cleared here, so reject_recent_auto_phrase can still undo
// it, and use counts carry over into the next run.
void Session::break_run() {
  changed();
  coiner_.recent.clear();
  observed_phrase_.reset();
  provisional_phrase_.reset();
  observation_stopped_ = false;
  run_evidence_ = false;
}

}  // namespace vl_engine::session
