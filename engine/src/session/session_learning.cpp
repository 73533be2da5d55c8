// Learning from what the user does with candidates: each action becomes one
// or more user-data operations, applied to the in-memory user data at once
// (the next query sees them) and queued for the store.
#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_set>

#include "velto/base/utf8.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_engine::session {
namespace {

// Positions are stored in 32 bits, so larger ones are clamped to this value; a plain cast would
// wrap them round to the front of the list.
constexpr std::uint32_t kMaxPosition = std::numeric_limits<std::uint32_t>::max();
// Candidates of a self-segmenting code that count as visible.
constexpr std::size_t kVisibleListLimit = 60;

std::uint64_t now_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into an enormous
  // time: -1 would become 18446744073709551615. Such a clock reads as 0.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool is_valid(const vl_user_data::UserDataOperation& operation) {
  return vl_user_data::validate_operation(operation).has_value();
}

}  // namespace

// The common route for a single operation: it is validated, applied to the in-memory data and
// queued. When the result is false, neither the data nor the queue has been touched.
bool Session::apply_and_queue(vl_user_data::UserDataOperation operation) {
  changed();
  // An operation the store refuses would fail every later flush of the
  // queue, and all learning after it would be lost with it.
  if (!is_valid(operation)) return false;
  // Applying must come before queueing, because the push moves the operation away.
  user_data_.apply(operation);
  pending_operations_.push_back(std::move(operation));
  return true;
}

// Asks for the exact list of the code with all characters and no plan. A user's own word therefore
// counts as produced, while a lexicon word suppressed under this code does not.
bool Session::code_produces(std::string_view code, std::string_view word) const {
  const auto candidates =
      candidates_for_query_with_order_and_plan(code, code, /*all_characters=*/true, vl_config::ShapeSortOrder::fixed,
                                               nullptr);
  return std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.text == word; });
}

// The self-segmenting lexicon joins the session with shape-code input;
// without it no code offers anything here.
bool Session::self_segmenting_offers(std::string_view code, std::string_view word, bool all_characters) const {
  // What the loose list of the code shows, as the composition would ask it.
  const auto listed = self_segmenting_sentence_candidates(code, all_characters, kVisibleListLimit, /*loose=*/true);
  return std::any_of(listed.begin(), listed.end(), [&](const Candidate& c) { return c.text == word; });
}

// Returns the use count after recording, or nothing when the use was not recorded: learning is off
// for this candidate, the candidate is synthetic, or the operation is invalid.
std::optional<std::uint32_t> Session::record_candidate_use(std::string_view code, const Candidate& candidate) {
  changed();
  // Persistent frequency learns from every text; phrase frequency alone learns only from texts of
  // two or more characters. Length is counted in Unicode scalars, because one Chinese character
  // already takes several bytes.
  const bool learned = settings_.persistent_frequency ||
                       (settings_.phrase_frequency && vl_base::scalar_count(candidate.text) > 1);
  if (!learned || candidate.source == CandidateSource::Synthetic) return std::nullopt;
  if (!apply_and_queue(vl_user_data::RecordCandidateUse{std::string(code), candidate.text, now_unix_seconds()})) {
    return std::nullopt;
  }
  const auto* row = user_data_.candidate_frequency(code, candidate.text);
  return row ? row->count : 0;
}

// The word must be in the exact list of the code, so no position is stored for a word the code
// does not offer. A position beyond 32 bits is clamped and not refused.
bool Session::set_candidate_order(std::string_view code, const Candidate& candidate, std::size_t position) {
  changed();
  if (candidate.source == CandidateSource::Synthetic || !code_produces(code, candidate.text)) return false;
  const auto stored = static_cast<std::uint32_t>(std::min<std::size_t>(position, kMaxPosition));
  return apply_and_queue(vl_user_data::SetCandidateOrder{std::string(code), candidate.text, stored});
}

namespace {

// The SetCandidateOrder operations of a new order, all valid, or none.
std::optional<std::vector<vl_user_data::UserDataOperation>> order_operations(std::string_view code,
                                                                             std::span<const Candidate> candidates) {
  // Everything is built and validated before the caller changes any data, so one invalid word
  // rejects the whole order. Positions count from zero: for A, B, C the operations store 0, 1 and
  // 2.
  std::vector<vl_user_data::UserDataOperation> operations;
  operations.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto position = static_cast<std::uint32_t>(std::min<std::size_t>(i, kMaxPosition));
    vl_user_data::UserDataOperation op = vl_user_data::SetCandidateOrder{std::string(code), candidates[i].text, position};
    if (!is_valid(op)) return std::nullopt;
    operations.push_back(std::move(op));
  }
  return operations;
}

bool has_synthetic(std::span<const Candidate> candidates) {
  return std::any_of(candidates.begin(), candidates.end(),
                     [](const Candidate& c) { return c.source == CandidateSource::Synthetic; });
}

}  // namespace

// Accepts a new order only if every word in it appears in the exact list of the code; one unknown
// word rejects it all. The list may cover just a part of what the code offers.
bool Session::set_candidate_order_sequence(std::string_view code, std::span<const Candidate> candidates) {
  changed();
  if (candidates.empty() || has_synthetic(candidates)) return false;
  const auto fetched = candidates_for_query_with_order_and_plan(code, code, /*all_characters=*/true,
                                                                vl_config::ShapeSortOrder::fixed, nullptr);
  if (fetched.empty()) return false;
  // The set holds views into the strings of the fetched list, so that list has to stay alive and
  // unchanged while the set is in use.
  std::unordered_set<std::string_view> known;
  for (const Candidate& c : fetched) known.insert(c.text);
  for (const Candidate& c : candidates) {
    if (!known.contains(c.text)) return false;
  }
  auto operations = order_operations(code, candidates);
  if (!operations) return false;
  std::vector<std::string> words;
  words.reserve(candidates.size());
  for (const Candidate& c : candidates) words.push_back(c.text);
  // The model takes the whole order at once; the queue gets one operation
  // per word for the store.
  user_data_.set_candidate_order_sequence(code, words);
  // The operations were validated above and the model already has the order, so they go straight
  // to the queue; apply_and_queue would apply each of them a second time.
  for (auto& op : *operations) pending_operations_.push_back(std::move(op));
  return true;
}

// Does not look the words up, unlike set_candidate_order_sequence, because a visible list can hold
// words that the exact list lacks. The caller has to pass what was really shown; only an empty
// code, an empty list, synthetic candidates and invalid operations are refused.
bool Session::set_visible_candidate_order_sequence(std::string_view code, std::span<const Candidate> candidates) {
  changed();
  if (code.empty() || candidates.empty() || has_synthetic(candidates)) return false;
  auto operations = order_operations(code, candidates);
  if (!operations) return false;
  std::vector<std::string> words;
  words.reserve(candidates.size());
  for (const Candidate& c : candidates) words.push_back(c.text);
  user_data_.set_candidate_order_sequence(code, words);
  for (auto& op : *operations) pending_operations_.push_back(std::move(op));
  return true;
}

// Only words that a lexicon holds under this exact code can be promoted; a word known only as a
// user entry or coined phrase is refused.
bool Session::promote_table_candidate(std::string_view code, std::string_view word) {
  changed();
  if (!static_entry(code, word)) return false;
  return apply_and_queue(vl_user_data::SetManualPromotion{std::string(code), std::string(word)});
}

// Flips whether the word counts as common under this code and returns the new state, or nothing if
// the word is unknown or the operation is refused.
std::optional<bool> Session::toggle_table_candidate_common(std::string_view code, std::string_view word) {
  changed();
  bool common = false;
  if (const auto row = static_entry(code, word)) {
    common = row->common();
  } else if (self_segmenting_offers(code, word, /*all_characters=*/true)) {
    // This lexicon is asked by its visible list and not by a row's flag: a word listed with all
    // characters but missing from the restricted list counts as not common.
    common = self_segmenting_offers(code, word, /*all_characters=*/false);
  } else {
    return std::nullopt;
  }
  // An earlier override outweighs the lexicon's flag, which makes repeated calls alternate. For a
  // common row without an override, the first call stores and returns false, the second true.
  const bool current = user_data_.common_override(code, word).value_or(common);
  if (!apply_and_queue(vl_user_data::SetCommonOverride{std::string(code), std::string(word), !current})) {
    return std::nullopt;
  }
  // What a shape lexicon query shows may depend on the common flags.
  drop_shape_query_cache();
  drop_sentence_cache();
  return !current;
}

bool Session::add_user_entry(std::string_view code, std::string_view word) {
  changed();
  if (code.empty() || word.empty()) return false;
  // The code is checked by Unicode character, not by byte, against what the main index accepts, so
  // an entry cannot be stored under a code with characters the index does not allow.
  for (char32_t c : vl_base::Scalars(code)) {
    if (!index_->allows_code_char(c)) return false;
  }
  if (!apply_and_queue(vl_user_data::AddUserEntry{std::string(code), std::string(word)})) return false;
  // The abbreviation entries derive from the user entries, so they are rebuilt after the new entry
  // has been applied; before that they would lack it.
  rebuild_personal_abbreviation_entries();
  return true;
}

// What happens depends on where the word came from: a lexicon word is suppressed, a coined phrase
// is hidden for the session, and a user entry is both removed and suppressed. The caller says
// whether the candidate was visible, which can stand in for finding it in a lexicon.
bool Session::suppress_candidate_with_visible_evidence(std::string_view code, const Candidate& candidate,
                                                       bool visible) {
  changed();
  const std::string_view word = candidate.text;
  if (candidate.source == CandidateSource::Synthetic) return false;
  // A visible word that is also a user entry takes the removal path whatever its source says,
  // since the merge may have shown the lexicon's copy in its place.
  bool user_entry_path = visible && user_data_.has_user_entry(code, word);
  if (!user_entry_path) {
    switch (candidate.source) {
      case CandidateSource::MainIndex:
      case CandidateSource::Supplemental:
      case CandidateSource::StandardPinyinSupplemental: {
        const bool shown = visible && !code.empty();
        // A word shown under a non-empty code needs no further proof. Otherwise a lexicon must
        // hold it or the self-segmenting list must offer it, so that no suppression is stored for
        // an unrelated pair.
        if (!shown && !static_entry(code, word) && !self_segmenting_offers(code, word, true)) return false;
        if (!apply_and_queue(vl_user_data::SuppressCandidate{std::string(code), std::string(word)})) return false;
        break;
      }
      case CandidateSource::ProvisionalPhrase:
        if (!coiner_.has_coined(code, word)) return false;
        // Nothing is queued for the store here. The phrase stays hidden until
        // clear_temporary_suppressions empties the set.
        temporary_suppressions_.emplace(std::string(code), std::string(word));
        break;
      default:  // a user entry
        if (!user_data_.has_user_entry(code, word)) return false;
        user_entry_path = true;
        break;
    }
  }
  if (user_entry_path) {
    vl_user_data::UserDataOperation remove = vl_user_data::RemoveUserEntry{std::string(code), std::string(word)};
    vl_user_data::UserDataOperation suppress = vl_user_data::SuppressCandidate{std::string(code), std::string(word)};
    // Both operations are validated before either is applied, so the entry cannot be removed while
    // its suppression is refused.
    if (!is_valid(remove) || !is_valid(suppress)) return false;
    apply_and_queue(std::move(remove));
    rebuild_personal_abbreviation_entries();
    // Both steps are needed: the exact list does not test user entries for suppression, so the
    // entry has to go, and a lexicon row with the same code and word would reappear without the
    // suppression.
    apply_and_queue(std::move(suppress));
  }
  // Cached answers may still contain the word, so they are dropped on each path that succeeded.
  drop_shape_query_cache();
  drop_sentence_cache();
  return true;
}

void Session::clear_temporary_suppressions() {
  changed();
  temporary_suppressions_.clear();
}

// Hands the queue to the caller and leaves an empty one behind. If storing fails, the caller can
// return the operations through restore_user_data_operations.
std::vector<vl_user_data::UserDataOperation> Session::take_pending_operations() noexcept {
  return std::exchange(pending_operations_, {});
}

void Session::restore_user_data_operations(std::vector<vl_user_data::UserDataOperation> operations) {
  if (operations.empty()) return;
  // The returned operations are older than those queued since, so they go in front: A and B
  // returned while C waits gives A, B, C. In the other order an old value could overwrite a newer
  // one. The in-memory data is left alone, as it took these operations when they were queued.
  operations.insert(operations.end(), std::make_move_iterator(pending_operations_.begin()),
                    std::make_move_iterator(pending_operations_.end()));
  pending_operations_ = std::move(operations);
}

}  // namespace vl_engine::session
